import { describe, expect, it } from 'vitest';
import { build_srt_entries, build_txt, format_created_at, format_duration, page_count, type HistoryRecord } from './history_format';

const rec = (id: number, text: string, duration_ms: number): HistoryRecord => ({
  id,
  text,
  duration_ms,
  created_at: '2026-12-17T10:00:00',
});

describe('format_duration', () => {
  it.each([
    [0, '0ms'],
    [850, '850ms'],
    [999, '999ms'],
    [1000, '1s'],
    [1499, '1s'],
    [1500, '2s'],
    [59499, '59s'],
    [59500, '1m0s'],
    [61000, '1m1s'],
    [65000, '1m5s'],
    [3600000, '60m0s'],
  ])('%d ms reads %s', (ms, want) => expect(format_duration(ms)).toBe(want));
});

describe('format_created_at', () => {
  it('reads the stored time as UTC and shows it in the local form', () => {
    expect(format_created_at('2026-12-17T10:00:00')).toBe(new Date(Date.UTC(2026, 11, 17, 10)).toLocaleString());
  });
});

describe('page_count', () => {
  it.each([
    [0, 1],
    [1, 1],
    [50, 1],
    [51, 2],
    [100, 2],
    [101, 3],
  ])('%d records make %d pages', (total, want) => expect(page_count(total)).toBe(want));
});

describe('exports', () => {
  // As the history commands give them: newest first.
  const list = [rec(3, 'C', 500), rec(2, 'B', 2000), rec(1, 'A', 1500)];

  it('TXT joins the texts newest first with one empty line between them', () => {
    expect(build_txt(list)).toBe('C\n\nB\n\nA');
    expect(build_txt([rec(1, 'only', 1)])).toBe('only');
    expect(build_txt([])).toBe('');
  });

  it('SRT lays the cues oldest first, back to back by their lengths', () => {
    expect(build_srt_entries(list)).toEqual([
      { index: 1, start_ms: 0, end_ms: 1500, text: 'A' },
      { index: 2, start_ms: 1500, end_ms: 3500, text: 'B' },
      { index: 3, start_ms: 3500, end_ms: 4000, text: 'C' },
    ]);
    expect(Object.keys(build_srt_entries(list)[0])).toEqual(['index', 'start_ms', 'end_ms', 'text']);
    expect(list.map((r) => r.text)).toEqual(['C', 'B', 'A']);
    expect(build_srt_entries([])).toEqual([]);
  });
});

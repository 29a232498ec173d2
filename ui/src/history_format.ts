// Pure helpers of the history page: how records are shown and what the two exports contain.

/** A stored transcript as the history commands return it. */
export interface HistoryRecord {
  id: number;
  text: string;
  duration_ms: number;
  /** UTC, "YYYY-MM-DDTHH:MM:SS" without a zone. */
  created_at: string;
}

/** One subtitle cue as export_srt reads it; the key order is the one the command documents. */
export interface SrtEntry {
  index: number;
  start_ms: number;
  end_ms: number;
  text: string;
}

export const PAGE_SIZE = 50;

/** The number of pages for a count: at least one, so the page text never reads "1 / 0". */
export function page_count(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

/** The stored UTC time in the user's time zone and locale form. */
export function format_created_at(created_at: string): string {
  return new Date(`${created_at}Z`).toLocaleString();
}

/** 850ms, 2s, 1m5s; whole seconds rounded half up, minutes without an hour part (60m0s). */
export function format_duration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  const s = Math.floor(ms / 1000 + 0.5);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m${s % 60}s`;
}

/** The TXT export: the texts in the given order (newest first), two line feeds between them. */
export function build_txt(records: readonly HistoryRecord[]): string {
  return records.map((r) => r.text).join('\n\n');
}

/**
 * The SRT export's cues, oldest first, laid one after another without gaps: a timeline of the utterances by
 * their lengths, not their wall-clock times. `records` comes newest first, as the history commands give it.
 */
export function build_srt_entries(records: readonly HistoryRecord[]): SrtEntry[] {
  let start = 0;
  return [...records].reverse().map((r, i) => {
    const entry: SrtEntry = { index: i + 1, start_ms: start, end_ms: start + r.duration_ms, text: r.text };
    start = entry.end_ms;
    return entry;
  });
}

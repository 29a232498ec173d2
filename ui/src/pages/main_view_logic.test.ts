import { describe, expect, it } from 'vitest';
import type { Quota } from '../store';
import { bar_color } from '../account';
import {
  hotkey_hint,
  next_theme,
  quota_percent,
  reset_date_text,
  status_label,
  theme_label,
  usage_pill_text,
  usage_pill_tooltip,
} from './main_view_logic';

const quota = (over: Partial<Quota>): Quota => ({
  plan: 'free',
  minutes_used: 0,
  minutes_quota: 30,
  period_resets_at: '2026-12-31T00:00:00Z',
  ...over,
});

describe('status line', () => {
  it.each([
    ['idle', 'Ready', 'idle'],
    ['recording', 'Recording...', 'recording'],
    ['recognizing', 'Recognizing...', 'recognizing'],
    ['done', 'Done', 'done'],
    ['paused', 'Ready', 'idle'],
    [undefined, 'Ready', 'idle'],
    ['toString', 'Ready', 'idle'],
  ])('%s reads %s', (state, label, tone) => {
    expect(status_label(state)).toEqual({ label, tone });
  });
});

describe('usage', () => {
  it.each([
    [{ minutes_used: 27, minutes_quota: 30 }, 90, 'amber'],
    [{ minutes_used: 22.5, minutes_quota: 30 }, 75, 'blue'],
    [{ minutes_used: 75.5, minutes_quota: 100 }, 76, 'amber'],
    [{ minutes_used: 91, minutes_quota: 100 }, 91, 'red'],
    [{ minutes_used: 45, minutes_quota: 30 }, 100, 'red'],
    [{ minutes_used: 0, minutes_quota: 30 }, 0, 'blue'],
  ])('%o is %i%% in %s', (over, percent, tone) => {
    expect(quota_percent(quota(over))).toBe(percent);
    expect(bar_color(percent)).toBe(tone);
  });

  it('has no percentage without a quota or with a quota of 0 minutes', () => {
    expect(quota_percent(null)).toBeNull();
    expect(quota_percent(quota({ minutes_used: 3, minutes_quota: 0 }))).toBeNull();
  });

  it('writes the pill as the plan in capitals and whole used minutes', () => {
    expect(usage_pill_text(quota({ minutes_used: 0, minutes_quota: 0 }))).toBe('FREE · 0 / 0 min');
    expect(usage_pill_text(quota({ plan: 'Pro', minutes_used: 12.6, minutes_quota: 300 }))).toBe('PRO · 13 / 300 min');
  });

  it('gives the reset date in local form, and the service text when it cannot be read', () => {
    const at = '2026-12-31T12:00:00Z';
    expect(usage_pill_tooltip(quota({ period_resets_at: at }))).toBe(`Resets ${new Date(at).toLocaleDateString()}`);
    expect(usage_pill_tooltip(quota({ period_resets_at: 'next month' }))).toBe('Resets next month');
    expect(usage_pill_tooltip(quota({ period_resets_at: '' }))).toBe('Resets');
    expect(reset_date_text(null)).toBe('');
  });
});

describe('theme button', () => {
  it('cycles Auto, Light, Dark and back to Auto', () => {
    const seen: string[] = [];
    let theme = 'system';
    for (let i = 0; i < 3; i++) {
      seen.push(theme_label(theme));
      theme = next_theme(theme);
    }
    expect(seen).toEqual(['Auto', 'Light', 'Dark']);
    expect(theme).toBe('system');
    expect(theme_label('anything')).toBe('Dark');
    expect(next_theme('anything')).toBe('system');
  });
});

describe('hotkey hint', () => {
  it.each([
    ['capslock', 'hold', 'Hold Caps Lock to start · Release to stop · Esc to cancel'],
    ['shift', 'hold', 'Hold Shift to start · Release to stop · Esc to cancel'],
    ['control', 'toggle', 'Double-tap Control to start/stop · Esc to cancel'],
    ['f13', 'hold', 'Hold Control to start · Release to stop · Esc to cancel'],
    ['shift', 'other', 'Double-tap Shift to start/stop · Esc to cancel'],
  ])('%s / %s', (hotkey_key, recording_mode, want) => {
    expect(hotkey_hint({ hotkey_key, recording_mode } as never)).toBe(want);
  });
});

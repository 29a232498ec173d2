// What the main view shows for the store's values: status line, usage pill and bar, theme button, hotkey hint.
import { usage_percent } from '../account';
import { HOTKEY_LABELS, type AppSettings, type Theme } from '../constants';
import type { Quota } from '../store';

export type StatusTone = 'idle' | 'recording' | 'recognizing' | 'done';

export interface StatusLabel {
  label: string;
  tone: StatusTone;
}

export const STATUS_LABELS: Readonly<Record<StatusTone, StatusLabel>> = Object.freeze({
  idle: { label: 'Ready', tone: 'idle' },
  recording: { label: 'Recording...', tone: 'recording' },
  recognizing: { label: 'Recognizing...', tone: 'recognizing' },
  done: { label: 'Done', tone: 'done' },
});

/** How long "Recognizing..." stands before it turns into "Almost done...". */
export const ALMOST_DONE_MS = 1800;
export const ALMOST_DONE_LABEL = 'Almost done...';

/** The status line's row for a state; anything unknown (a malformed event included) reads as idle. */
export function status_label(state: unknown): StatusLabel {
  return typeof state === 'string' && Object.hasOwn(STATUS_LABELS, state)
    ? STATUS_LABELS[state as StatusTone]
    : STATUS_LABELS.idle;
}

/** Used share of the quota in whole percent (halves up), capped at 100; null when there is nothing to measure. */
export function quota_percent(quota: Quota | null): number | null {
  if (!quota) return null;
  const { minutes_used: used, minutes_quota: total } = quota;
  if (typeof used !== 'number' || typeof total !== 'number' || !(total > 0) || !Number.isFinite(used)) return null;
  return usage_percent(used, total);
}

/** "FREE · 12 / 30 min": the plan in capitals, the used minutes without decimals. */
export function usage_pill_text(quota: Quota): string {
  const plan = typeof quota.plan === 'string' ? quota.plan.toUpperCase() : '';
  const used = typeof quota.minutes_used === 'number' ? quota.minutes_used.toFixed(0) : '0';
  return `${plan} · ${used} / ${String(quota.minutes_quota)} min`;
}

/** The reset date in local form; a text the page cannot read as a date is shown as the service sent it. */
export function reset_date_text(raw: unknown): string {
  if (typeof raw !== 'string' || raw.trim() === '') return '';
  const at = new Date(raw);
  return Number.isNaN(at.getTime()) ? raw : at.toLocaleDateString();
}

export function usage_pill_tooltip(quota: Quota): string {
  return `Resets ${reset_date_text(quota.period_resets_at)}`.trimEnd();
}

export function theme_label(theme: string): string {
  if (theme === 'system') return 'Auto';
  if (theme === 'light') return 'Light';
  return 'Dark';
}

export function next_theme(theme: string): Theme {
  if (theme === 'system') return 'light';
  if (theme === 'light') return 'dark';
  return 'system';
}

export function hotkey_hint(settings: Pick<AppSettings, 'hotkey_key' | 'recording_mode'>): string {
  const key = Object.hasOwn(HOTKEY_LABELS, settings.hotkey_key) ? HOTKEY_LABELS[settings.hotkey_key] : 'Control';
  return settings.recording_mode === 'hold'
    ? `Hold ${key} to start · Release to stop · Esc to cancel`
    : `Double-tap ${key} to start/stop · Esc to cancel`;
}

import { describe, expect, it } from 'vitest';
import { bar_color, plan_text, reset_text, upgrade_block, usage_percent, type Period } from './account';
import type { Quota, UpgradeUrls } from './store';

const quota = (plan: string, upgrade_urls: UpgradeUrls | null = null): Quota => ({
  plan,
  minutes_used: 1,
  minutes_quota: 30,
  period_resets_at: '2026-12-31T00:00:00Z',
  upgrade_urls,
});

describe('usage', () => {
  it.each([
    [45, 50, 90, 'amber'],
    [46, 50, 92, 'red'],
    [38, 50, 76, 'amber'],
    [75, 100, 75, 'blue'],
    [130, 120, 100, 'red'],
    [1, 200, 1, 'blue'],
    [5, 0, 0, 'blue'],
    [0, 30, 0, 'blue'],
  ])('%d of %d minutes is %d%%, %s', (used, total, percent, color) => {
    expect(usage_percent(used, total)).toBe(percent);
    expect(bar_color(usage_percent(used, total))).toBe(color);
  });

  it('the plan in capitals, a dash without one', () => {
    expect(plan_text(quota('free'))).toBe('FREE');
    expect(plan_text(quota('Pro'))).toBe('PRO');
    expect(plan_text(quota(''))).toBe('—');
    expect(plan_text(null)).toBe('—');
  });

  it('the reset time in local form; a dash without one; an unreadable text as sent', () => {
    expect(reset_text('2026-12-31T00:00:00Z')).toBe(new Date(Date.UTC(2026, 11, 31)).toLocaleString());
    expect(reset_text('')).toBe('—');
    expect(reset_text(undefined)).toBe('—');
    expect(reset_text('next month')).toBe('next month');
  });
});

describe('upgrade_block', () => {
  const links = (plan: 'pro' | 'max', monthly: string | null, annual: string | null) => ({
    [plan]: { monthly, annual },
  });
  const both: UpgradeUrls = { ...links('pro', 'https://p/pm', 'https://p/pa'), ...links('max', 'https://p/mm', 'https://p/ma') };
  const labels = (q: Quota | null, period: Period) => upgrade_block(q, period)?.buttons.map((b) => [b.label, b.url, b.wide]);

  it('FREE offers Pro and Max at the chosen period', () => {
    expect(labels(quota('free', both), 'monthly')).toEqual([
      ['Pro — $9.99/mo', 'https://p/pm', false],
      ['Max — $14.99/mo', 'https://p/mm', false],
    ]);
    expect(labels(quota('FREE', both), 'annual')).toEqual([
      ['Pro — $99/yr', 'https://p/pa', false],
      ['Max — $149/yr', 'https://p/ma', false],
    ]);
  });

  it('FREE with only a max offer shows Max alone; with neither, no block', () => {
    expect(labels(quota('Free', links('max', 'https://p/mm', null)), 'monthly')).toEqual([
      ['Max — $14.99/mo', 'https://p/mm', false],
    ]);
    expect(upgrade_block(quota('free', { pro: null, max: null }), 'monthly')).toBeNull();
    expect(upgrade_block(quota('free'), 'monthly')).toBeNull();
  });

  it('a pro offer without a monthly link keeps the block (the toggle) but no Pro button until Annual', () => {
    const q = quota('free', links('pro', '', 'https://p/pa'));
    expect(upgrade_block(q, 'monthly')).toEqual({ buttons: [] });
    expect(labels(q, 'annual')).toEqual([['Pro — $99/yr', 'https://p/pa', false]]);
  });

  it('PRO offers only the wide Upgrade to Max; MAX and unknown plans offer nothing', () => {
    expect(labels(quota('pro', both), 'annual')).toEqual([['Upgrade to Max — $149/yr', 'https://p/ma', true]]);
    expect(upgrade_block(quota('pro', links('pro', 'a', 'b')), 'monthly')).toBeNull();
    expect(upgrade_block(quota('max', both), 'monthly')).toBeNull();
    expect(upgrade_block(quota('team', both), 'monthly')).toBeNull();
    expect(upgrade_block(null, 'monthly')).toBeNull();
  });
});

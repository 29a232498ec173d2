// What the account page works out from the store's quota on every draw.
import { UPGRADE_PRICES } from './constants';
import type { Quota, UpgradePeriods } from './store';

export type Period = 'monthly' | 'annual';

/** The plan in capitals; "—" without a quota or with an empty plan. */
export function plan_text(quota: Quota | null): string {
  const plan = typeof quota?.plan === 'string' ? quota.plan : '';
  return plan === '' ? '—' : plan.toUpperCase();
}

/** Used over total as a whole percent, halves up, at most 100; 0 when the total is 0. */
export function usage_percent(used: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((used / total) * 100 + 0.5));
}

/** The usage bar's fill: red above 90 %, amber above 75 %, else blue. */
export function bar_color(percent: number): 'red' | 'amber' | 'blue' {
  if (percent > 90) return 'red';
  if (percent > 75) return 'amber';
  return 'blue';
}

/**
 * The reset time in the user's time zone and locale form; "—" when there is none. A text that is not a readable
 * date and time is shown as the service sent it.
 */
export function reset_text(period_resets_at: string | null | undefined): string {
  if (typeof period_resets_at !== 'string' || period_resets_at === '') return '—';
  const when = new Date(period_resets_at);
  return Number.isNaN(when.getTime()) ? period_resets_at : when.toLocaleString();
}

/** One offer's link for the period; an absent offer or an empty link counts as missing (null). */
export function offer_link(offer: UpgradePeriods | null | undefined, period: Period): string | null {
  const link = offer?.[period];
  return typeof link === 'string' && link !== '' ? link : null;
}

export interface UpgradeButton {
  plan: 'pro' | 'max';
  label: string;
  url: string;
  /** The full-width "Upgrade to Max" of a Pro user. */
  wide: boolean;
}

export interface UpgradeBlock {
  buttons: UpgradeButton[];
}

/**
 * The upgrade block for a plan text, or null when none applies: FREE with a pro or max offer, PRO with a max
 * offer. Whether it applies depends on the offers, not on the period; the buttons list only the links that the
 * chosen period has.
 */
export function upgrade_block(quota: Quota | null, period: Period): UpgradeBlock | null {
  const plan = plan_text(quota);
  const pro = quota?.upgrade_urls?.pro ?? null;
  const max = quota?.upgrade_urls?.max ?? null;
  const pro_link = offer_link(pro, period);
  const max_link = offer_link(max, period);
  if (plan === 'FREE' && (pro || max)) {
    const buttons: UpgradeButton[] = [];
    if (pro_link) buttons.push({ plan: 'pro', label: `Pro — ${UPGRADE_PRICES.pro[period]}`, url: pro_link, wide: false });
    if (max_link) buttons.push({ plan: 'max', label: `Max — ${UPGRADE_PRICES.max[period]}`, url: max_link, wide: false });
    return { buttons };
  }
  if (plan === 'PRO' && max) {
    const buttons: UpgradeButton[] = max_link
      ? [{ plan: 'max', label: `Upgrade to Max — ${UPGRADE_PRICES.max[period]}`, url: max_link, wide: true }]
      : [];
    return { buttons };
  }
  return null;
}

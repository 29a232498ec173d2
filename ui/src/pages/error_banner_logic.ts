// The error banner's record: a sentence and up to two buttons for the last failure. Every action comes from this
// fixed table; of the failure itself only the code, the message and a few details are read, and the only links
// are the upgrade links of the account's quota, which open through the native side's allow-list.
import { UPGRADE_PRICES, type PageKey } from '../constants';
import type { ErrorRecord, Quota, UpgradePeriods } from '../store';
import { offer_link, reset_text, type Period } from '../account';

export type BillingPeriod = Period;

export type BannerAction =
  | { kind: 'navigate'; page: PageKey }
  | { kind: 'open_url'; url: string }
  | { kind: 'invoke'; command: 'open_system_settings'; args: { pane: 'microphone' } };

export interface BannerButton {
  label: string;
  action: BannerAction;
}

export interface BannerRecord {
  message: string;
  billingToggle?: boolean;
  primary?: BannerButton;
  secondary?: BannerButton;
}

const OPEN_SETTINGS_PAGE: BannerButton = { label: 'Open Settings', action: { kind: 'navigate', page: 'settings' } };

function record_of(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/** When a used-up quota comes back: the reset time in local form, or "the next cycle" when the service sent none. */
function reset_when(raw: unknown): string {
  return typeof raw === 'string' && raw.trim() !== '' ? reset_text(raw) : 'the next cycle';
}

export function map_error_to_banner(
  error: ErrorRecord,
  quota: Quota | null,
  period: BillingPeriod,
  platform: string,
): BannerRecord {
  const details = record_of(error.details);
  const upgrade_path = details.upgrade_path;
  const urls = record_of(record_of(quota).upgrade_urls);
  const pro_links = urls.pro as UpgradePeriods | null | undefined;
  const max_links = urls.max as UpgradePeriods | null | undefined;

  const has_monthly = offer_link(pro_links, 'monthly') !== null || offer_link(max_links, 'monthly') !== null;
  const has_annual = offer_link(pro_links, 'annual') !== null || offer_link(max_links, 'annual') !== null;
  const toggle = has_monthly && has_annual;
  const chosen: BillingPeriod = toggle ? period : has_monthly ? 'monthly' : 'annual';
  const pro_link = offer_link(pro_links, chosen);
  const max_link = offer_link(max_links, chosen);
  const pro_button = (url: string): BannerButton => ({
    label: `Pro — ${UPGRADE_PRICES.pro[chosen]}`,
    action: { kind: 'open_url', url },
  });
  const max_button = (url: string): BannerButton => ({
    label: `Max — ${UPGRADE_PRICES.max[chosen]}`,
    action: { kind: 'open_url', url },
  });
  const own_message = typeof error.message === 'string' ? error.message : '';

  switch (error.code) {
    case 'no_microphone':
      return { message: 'No microphone detected. Check your audio device connection.' };
    case 'mic_permission_denied':
      return platform
        ? {
            message: own_message,
            primary: {
              label: 'Open Settings',
              action: { kind: 'invoke', command: 'open_system_settings', args: { pane: 'microphone' } },
            },
          }
        : { message: 'Microphone access not granted. Use the banner above to grant access.' };
    case 'audio_error':
      return { message: 'Audio device error. Try a different input device in Settings.', primary: OPEN_SETTINGS_PAGE };
    case 'audio_pack_error':
      return { message: own_message };
    case 'hotkey_conflict':
      return { message: 'Hotkey is taken by another app. Change it in Settings.', primary: OPEN_SETTINGS_PAGE };
    case 'network_error':
      return { message: 'Network error. Please check your connection.' };
    case 'bad_response':
      return { message: 'Server returned an unexpected response. Try again.' };
    case 'unauthorized':
      return {
        message: 'Your session expired. Please sign in again.',
        primary: { label: 'Sign in', action: { kind: 'navigate', page: 'login' } },
      };
    case 'payment_required': {
      const primary = pro_link ? pro_button(pro_link) : max_link ? max_button(max_link) : undefined;
      const secondary =
        upgrade_path === 'pro_or_max' && pro_link && max_link ? max_button(max_link) : undefined;
      return { message: 'Free quota exhausted. Upgrade to keep transcribing.', billingToggle: toggle, primary, secondary };
    }
    case 'quota_exceeded':
      if (upgrade_path === 'max' && max_link) {
        return { message: 'Pro quota exhausted. Upgrade to Max for more.', billingToggle: toggle, primary: max_button(max_link) };
      }
      return { message: `Max quota exhausted. Resets ${reset_when(details.period_resets_at)}.` };
    case 'rate_limited':
      return {
        message:
          error.retryAfterSeconds != null && error.retryAfterSeconds !== 0
            ? `Too many requests. Try again in ${error.retryAfterSeconds}s.`
            : 'Too many requests. Slow down and try again.',
      };
    case 'audio_too_long':
      return { message: 'Recording was too long (max 5 minutes). Try a shorter clip.' };
    case 'audio_empty':
      return { message: 'No audio captured. Try again — speak after the pill appears.' };
    case 'asr_upstream_error':
    case 'asr_timeout':
      return { message: 'Transcription service hiccup. Please try again.' };
    case 'upgrade_required':
      return { message: 'Your app version is too old. Please update Zeru Zavuz from the website.' };
    default:
      return { message: own_message };
  }
}

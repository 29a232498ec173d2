import { describe, expect, it } from 'vitest';
import type { ErrorRecord, Quota, UpgradeUrls } from '../store';
import { map_error_to_banner, type BillingPeriod } from './error_banner_logic';

const err = (code: string, over: Partial<ErrorRecord> = {}): ErrorRecord => ({
  code,
  message: 'own message',
  details: null,
  retryAfterSeconds: null,
  ...over,
});

const with_urls = (upgrade_urls: UpgradeUrls | null): Quota => ({
  plan: 'free',
  minutes_used: 30,
  minutes_quota: 30,
  period_resets_at: '',
  upgrade_urls,
});

const ALL = with_urls({
  pro: { monthly: 'https://p/payment/pro-m', annual: 'https://p/payment/pro-a' },
  max: { monthly: 'https://p/payment/max-m', annual: 'https://p/payment/max-a' },
});

describe('fixed sentences and actions', () => {
  it.each([
    ['no_microphone', 'No microphone detected. Check your audio device connection.', undefined],
    ['audio_error', 'Audio device error. Try a different input device in Settings.', ['Open Settings', { kind: 'navigate', page: 'settings' }]],
    ['audio_pack_error', 'own message', undefined],
    ['hotkey_conflict', 'Hotkey is taken by another app. Change it in Settings.', ['Open Settings', { kind: 'navigate', page: 'settings' }]],
    ['network_error', 'Network error. Please check your connection.', undefined],
    ['bad_response', 'Server returned an unexpected response. Try again.', undefined],
    ['unauthorized', 'Your session expired. Please sign in again.', ['Sign in', { kind: 'navigate', page: 'login' }]],
    ['audio_too_long', 'Recording was too long (max 5 minutes). Try a shorter clip.', undefined],
    ['audio_empty', 'No audio captured. Try again — speak after the pill appears.', undefined],
    ['asr_upstream_error', 'Transcription service hiccup. Please try again.', undefined],
    ['asr_timeout', 'Transcription service hiccup. Please try again.', undefined],
    ['upgrade_required', 'Your app version is too old. Please update Zeru Zavuz from the website.', undefined],
    ['forbidden', 'own message', undefined],
    ['internal_error', 'own message', undefined],
  ] as const)('%s', (code, message, primary) => {
    const banner = map_error_to_banner(err(code), ALL, 'monthly', 'windows');
    expect(banner.message).toBe(message);
    expect(banner.primary && [banner.primary.label, banner.primary.action]).toEqual(primary);
    expect(banner.secondary).toBeUndefined();
    expect(banner.billingToggle ?? false).toBe(false);
  });

  it('an unknown code with an empty message gives an empty banner', () => {
    expect(map_error_to_banner(err('teapot', { message: '' }), null, 'monthly', '')).toEqual({ message: '' });
  });

  it('the microphone refusal waits for the platform before it offers the system settings', () => {
    const denied = err('mic_permission_denied', { message: 'Windows is blocking microphone access.' });
    expect(map_error_to_banner(denied, null, 'monthly', '')).toEqual({
      message: 'Microphone access not granted. Use the banner above to grant access.',
    });
    expect(map_error_to_banner(denied, null, 'monthly', 'windows')).toEqual({
      message: 'Windows is blocking microphone access.',
      primary: {
        label: 'Open Settings',
        action: { kind: 'invoke', command: 'open_system_settings', args: { pane: 'microphone' } },
      },
    });
  });

  it.each([
    [null, 'Too many requests. Slow down and try again.'],
    [0, 'Too many requests. Slow down and try again.'],
    [42, 'Too many requests. Try again in 42s.'],
  ])('rate_limited with a retry of %s s', (retryAfterSeconds, message) => {
    expect(map_error_to_banner(err('rate_limited', { retryAfterSeconds }), null, 'monthly', '').message).toBe(message);
  });
});

describe('upgrade offers', () => {
  const labels = (code: string, quota: Quota | null, period: BillingPeriod, details: unknown = null) => {
    const b = map_error_to_banner(err(code, { details }), quota, period, 'windows');
    return {
      toggle: b.billingToggle ?? false,
      primary: b.primary && [b.primary.label, b.primary.action],
      secondary: b.secondary && [b.secondary.label, b.secondary.action],
    };
  };
  const link = (url: string) => ({ kind: 'open_url', url });

  it('payment_required with every link: toggle, Pro filled then Max for "pro_or_max", following the period', () => {
    expect(labels('payment_required', ALL, 'monthly', { upgrade_path: 'pro_or_max' })).toEqual({
      toggle: true,
      primary: ['Pro — $9.99/mo', link('https://p/payment/pro-m')],
      secondary: ['Max — $14.99/mo', link('https://p/payment/max-m')],
    });
    expect(labels('payment_required', ALL, 'annual', { upgrade_path: 'pro_or_max' })).toEqual({
      toggle: true,
      primary: ['Pro — $99/yr', link('https://p/payment/pro-a')],
      secondary: ['Max — $149/yr', link('https://p/payment/max-a')],
    });
    expect(labels('payment_required', ALL, 'monthly').secondary).toBeUndefined();
  });

  it('only one period of links: no toggle, and that period whatever was chosen', () => {
    const annual_only = with_urls({ pro: { annual: 'https://p/payment/pro-a', monthly: '' }, max: null });
    expect(labels('payment_required', annual_only, 'monthly')).toEqual({
      toggle: false,
      primary: ['Pro — $99/yr', link('https://p/payment/pro-a')],
      secondary: undefined,
    });
    const monthly_only = with_urls({ pro: { monthly: 'https://p/payment/pro-m' } });
    expect(labels('payment_required', monthly_only, 'annual').primary).toEqual(['Pro — $9.99/mo', link('https://p/payment/pro-m')]);
  });

  it('pro monthly and max annual: the toggle picks one button each', () => {
    const split = with_urls({ pro: { monthly: 'https://p/payment/pro-m' }, max: { annual: 'https://p/payment/max-a' } });
    const details = { upgrade_path: 'pro_or_max' };
    expect(labels('payment_required', split, 'monthly', details)).toEqual({
      toggle: true,
      primary: ['Pro — $9.99/mo', link('https://p/payment/pro-m')],
      secondary: undefined,
    });
    expect(labels('payment_required', split, 'annual', details)).toEqual({
      toggle: true,
      primary: ['Max — $149/yr', link('https://p/payment/max-a')],
      secondary: undefined,
    });
  });

  it('payment_required without links shows only its sentence', () => {
    for (const quota of [null, with_urls(null), with_urls({ pro: null, max: { monthly: null } })]) {
      expect(map_error_to_banner(err('payment_required'), quota, 'monthly', '')).toEqual({
        message: 'Free quota exhausted. Upgrade to keep transcribing.',
        billingToggle: false,
        primary: undefined,
        secondary: undefined,
      });
    }
  });

  it('quota_exceeded offers Max on the "max" path with a link, else tells when the quota resets', () => {
    const pro = map_error_to_banner(err('quota_exceeded', { details: { upgrade_path: 'max' } }), ALL, 'annual', '');
    expect(pro.message).toBe('Pro quota exhausted. Upgrade to Max for more.');
    expect(pro.billingToggle).toBe(true);
    expect(pro.primary).toEqual({ label: 'Max — $149/yr', action: link('https://p/payment/max-a') });

    const no_max_link = with_urls({ pro: { monthly: 'https://p/payment/pro-m' } });
    const at = '2027-01-01T00:00:00Z';
    const max = map_error_to_banner(
      err('quota_exceeded', { details: { upgrade_path: 'max', period_resets_at: at } }),
      no_max_link,
      'monthly',
      '',
    );
    expect(max).toEqual({ message: `Max quota exhausted. Resets ${new Date(at).toLocaleString()}.` });
    expect(map_error_to_banner(err('quota_exceeded'), null, 'monthly', '').message).toBe(
      'Max quota exhausted. Resets the next cycle.',
    );
    const unreadable = err('quota_exceeded', { details: { period_resets_at: 'soon' } });
    expect(map_error_to_banner(unreadable, null, 'monthly', '').message).toBe('Max quota exhausted. Resets soon.');
  });

  it('details that are not a record count as none', () => {
    expect(map_error_to_banner(err('quota_exceeded', { details: 'max' }), ALL, 'monthly', '').message).toBe(
      'Max quota exhausted. Resets the next cycle.',
    );
  });
});

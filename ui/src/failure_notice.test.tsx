import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MainView } from './pages/MainView';
import { subscribe_root_events } from './root_events';
import { StoreContext, create_app_store, type Quota } from './store';
import { fake_bridge, flush, memory_storage } from './test/fake';

const NOTIFY = 'plugin:notification|notify';
const SIGNED_IN = { state: 'signed_in', user: { id: 'u1', email: 'a@b.c', name: '' } } as const;
// Links for both periods and both plans, so every upgrade branch of the banner is reachable.
const QUOTA: Quota = {
  plan: 'free',
  minutes_used: 30,
  minutes_quota: 30,
  period_resets_at: '',
  upgrade_urls: {
    pro: { monthly: 'https://pay.test/payment/pro-m', annual: 'https://pay.test/payment/pro-a' },
    max: { monthly: 'https://pay.test/payment/max-m', annual: null },
  },
};

// Every code the banner knows, its variants, and codes it does not know: [code, payload extras].
const CASES: [string, Record<string, unknown>][] = [
  ['no_microphone', {}],
  ['mic_permission_denied', { message: 'Windows is blocking microphone access for Zeru Zavuz.' }],
  ['audio_error', {}],
  ['audio_pack_error', { message: 'AudioPack("wav write failed")' }],
  ['hotkey_conflict', {}],
  ['network_error', { details: { raw: 'Could not connect' } }],
  ['bad_response', {}],
  ['unauthorized', { message: 'Please sign in to start recording.' }],
  ['payment_required', { details: { upgrade_path: 'pro_or_max' } }],
  ['quota_exceeded', { details: { upgrade_path: 'max' } }],
  ['quota_exceeded', { details: { upgrade_path: 'max', period_resets_at: '2031-02-03T04:05:06Z' } }],
  ['quota_exceeded', { details: {} }],
  ['rate_limited', { retry_after_seconds: 30 }],
  ['rate_limited', { retry_after_seconds: 0 }],
  ['audio_too_long', {}],
  ['audio_empty', {}],
  ['asr_upstream_error', {}],
  ['asr_timeout', {}],
  ['upgrade_required', {}],
  ['forbidden', { message: 'Forbidden <b>&</b> "quoted"' }],
  ['internal_error', { message: 'Server said no' }],
];

afterEach(cleanup);

async function mount_main_view() {
  const fake = fake_bridge({
    replies: {
      get_settings: { ok: {} },
      check_permissions: { ok: { microphone: true, accessibility: true, platform: 'windows' } },
      get_quota: { ok: QUOTA },
      [NOTIFY]: { ok: null },
    },
  });
  const store = create_app_store(memory_storage());
  store.getState().setSession(SIGNED_IN);
  const stop = subscribe_root_events(store, 'main');
  render(
    <StoreContext.Provider value={store}>
      <MainView />
    </StoreContext.Provider>,
  );
  await act(() => flush());
  return { fake, store, stop };
}

describe('the notification of a failure', () => {
  it('carries exactly the sentence the banner shows, for every code', async () => {
    const { fake, stop } = await mount_main_view();
    for (const [code, extra] of CASES) {
      const before = fake.calls_of(NOTIFY).length;
      act(() => void fake.emit('transcription:error', { code, message: 'own words', ...extra }));
      await act(() => flush());
      const shown = screen.getByTestId('error-banner').querySelector('.error-banner-message')!.textContent;
      const sent = fake.calls_of(NOTIFY);
      expect(sent.length, code).toBe(before + 1);
      expect(sent[sent.length - 1], `${code} ${JSON.stringify(extra)}`).toEqual({ body: shown });
    }
    stop();
  });

  it('is not asked for when the banner would hold no sentence', async () => {
    const { fake, stop } = await mount_main_view();
    act(() => void fake.emit('transcription:error', { code: 'teapot', message: '' }));
    await act(() => flush());
    expect(fake.calls_of(NOTIFY)).toEqual([]);
    stop();
  });

  it('a refused notification changes nothing for the page', async () => {
    const fake = fake_bridge({ replies: { [NOTIFY]: { err: 'Command plugin:notification|notify not allowed by ACL' } } });
    const store = create_app_store(memory_storage());
    const stop = subscribe_root_events(store, 'main');
    await flush();
    fake.emit('transcription:error', { code: 'network_error', message: 'x' });
    await flush();
    expect(fake.calls_of(NOTIFY)).toEqual([{ body: 'Network error. Please check your connection.' }]);
    expect(store.getState().error?.code).toBe('network_error');
    stop();
  });
});

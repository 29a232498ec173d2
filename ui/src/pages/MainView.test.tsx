import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribe_root_events } from '../root_events';
import { StoreContext, create_app_store, type AppStore, type Quota } from '../store';
import { fake_bridge, flush, memory_storage, type FakeReply } from '../test/fake';
import { MainView } from './MainView';

const SIGNED_IN = { state: 'signed_in', user: { id: 'u1', email: 'a@b.c', name: '' } } as const;
const QUOTA: Quota = { plan: 'free', minutes_used: 12, minutes_quota: 30, period_resets_at: '', upgrade_urls: null };
const PERMISSIONS = { ok: { microphone: true, mic_status: 'authorized', accessibility: true, platform: 'windows' } };

const stops: (() => void)[] = [];

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  cleanup();
  vi.useRealTimers();
});

async function mount(replies: Record<string, FakeReply> = {}) {
  const fake = fake_bridge({
    replies: {
      get_settings: { ok: { hotkey_key: 'shift', recording_mode: 'toggle' } },
      check_permissions: PERMISSIONS,
      get_quota: { ok: QUOTA },
      open_url: { ok: null },
      open_system_settings: { ok: null },
      ...replies,
    },
  });
  const store: AppStore = create_app_store(memory_storage());
  store.getState().setSession(SIGNED_IN);
  // The root view keeps the store's recording state, as in the page.
  const stop_root_events = subscribe_root_events(store, 'main');
  const view = render(
    <StoreContext.Provider value={store}>
      <MainView />
    </StoreContext.Provider>,
  );
  await act(() => flush());
  stops.push(stop_root_events);
  return { fake, store, view };
}

const status = () => screen.getByTestId('status').textContent;

describe('main view', () => {
  it('asks for the quota and shows the usage pill, bar and Upgrade; the hint follows the loaded settings', async () => {
    const { fake, store } = await mount();
    expect(fake.calls_of('get_quota')).toHaveLength(1);
    expect(store.getState().quota).toEqual(QUOTA);
    expect(screen.getByTestId('usage-pill').textContent).toBe('FREE · 12 / 30 min');
    expect(screen.getByTestId('usage-bar').querySelector<HTMLElement>('.usage-fill')!.style.width).toBe('40%');
    expect(screen.getByRole('button', { name: 'Upgrade' })).toBeTruthy();
    expect(screen.getByTestId('hotkey-hint').textContent).toBe('Double-tap Shift to start/stop · Esc to cancel');
    fireEvent.click(screen.getByRole('button', { name: 'Upgrade' }));
    expect(store.getState().page).toBe('account');
  });

  it('keeps the previous quota when get_quota fails, and asks again when the session signs in anew', async () => {
    const { fake, store } = await mount({ get_quota: { err: 'network error: down' } });
    expect(store.getState().quota).toBeNull();
    expect(screen.queryByTestId('usage-pill')).toBeNull();
    expect(screen.queryByTestId('usage-bar')).toBeNull();
    fake.set_reply('get_quota', { ok: { ...QUOTA, plan: 'pro' } });
    act(() => store.getState().setSession({ state: 'signed_out' }));
    act(() => store.getState().setSession(SIGNED_IN));
    await act(() => flush());
    expect(fake.calls_of('get_quota')).toHaveLength(2);
    expect(screen.getByTestId('usage-pill').textContent).toBe('PRO · 12 / 30 min');
    expect(screen.queryByRole('button', { name: 'Upgrade' })).toBeNull();
  });

  it('follows recording:state; "recording" clears the error, and "recognizing" becomes "Almost done..." after 1800 ms', async () => {
    const { fake, store } = await mount();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    expect(status()).toBe('Ready');
    act(() => store.getState().setError({ code: 'audio_empty', message: '', details: null, retryAfterSeconds: null }));
    expect(screen.getByTestId('error-banner').textContent).toContain('No audio captured.');
    act(() => void fake.emit('recording:state', { state: 'recording' }));
    expect(status()).toBe('Recording...');
    expect(store.getState().error).toBeNull();
    expect(screen.queryByTestId('error-banner')).toBeNull();

    act(() => void fake.emit('recording:state', { state: 'recognizing' }));
    expect(status()).toBe('Recognizing...');
    act(() => void vi.advanceTimersByTime(1799));
    expect(status()).toBe('Recognizing...');
    act(() => void vi.advanceTimersByTime(1));
    expect(status()).toBe('Almost done...');
    // Every new "recognizing" waits its own 1800 ms.
    act(() => void fake.emit('recording:state', { state: 'done' }));
    expect(status()).toBe('Done');
    act(() => void fake.emit('recording:state', { state: 'recognizing' }));
    act(() => void vi.advanceTimersByTime(1000));
    expect(status()).toBe('Recognizing...');
    act(() => void fake.emit('recording:state', { state: 'bogus' }));
    expect(status()).toBe('Ready');
  });

  it('polls check_permissions every 2000 ms, starts over when a dismissal changes, and stops when left', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, store, view } = await mount();
    expect(fake.calls_of('check_permissions')).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(4000));
    expect(fake.calls_of('check_permissions')).toHaveLength(3);
    act(() => void vi.advanceTimersByTime(1000));
    act(() => store.getState().undismissPermWarning('microphone'));
    expect(fake.calls_of('check_permissions')).toHaveLength(4);
    act(() => void vi.advanceTimersByTime(1999));
    expect(fake.calls_of('check_permissions')).toHaveLength(4);
    act(() => void vi.advanceTimersByTime(1));
    expect(fake.calls_of('check_permissions')).toHaveLength(5);
    view.unmount();
    act(() => void vi.advanceTimersByTime(10000));
    expect(fake.calls_of('check_permissions')).toHaveLength(5);
  });

  it('pauses the poll while the window is hidden and checks at once when it is shown again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const set_hidden = (value: boolean) => {
      hidden = value;
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
    };
    try {
      const { fake, view } = await mount();
      act(() => void vi.advanceTimersByTime(2000));
      expect(fake.calls_of('check_permissions')).toHaveLength(2);
      set_hidden(true);
      act(() => void vi.advanceTimersByTime(60000));
      expect(fake.calls_of('check_permissions')).toHaveLength(2);
      set_hidden(false);
      expect(fake.calls_of('check_permissions')).toHaveLength(3);
      act(() => void vi.advanceTimersByTime(2000));
      expect(fake.calls_of('check_permissions')).toHaveLength(4);
      // A page that loads hidden (started at login) learns the platform once, then waits to be shown.
      view.unmount();
      hidden = true;
      const again = await mount();
      expect(again.fake.calls_of('check_permissions')).toHaveLength(1);
      act(() => void vi.advanceTimersByTime(60000));
      expect(again.fake.calls_of('check_permissions')).toHaveLength(1);
      set_hidden(false);
      expect(again.fake.calls_of('check_permissions')).toHaveLength(2);
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it('the microphone refusal gets its button once the platform is known; the button opens the system settings', async () => {
    const { fake, store } = await mount({ check_permissions: { hold: true } });
    act(() =>
      store.getState().setError({
        code: 'mic_permission_denied',
        message: 'Windows is blocking microphone access for Zeru Zavuz.',
        details: null,
        retryAfterSeconds: null,
      }),
    );
    const banner = () => screen.getByTestId('error-banner');
    expect(banner().textContent).toContain('Microphone access not granted. Use the banner above to grant access.');
    await act(async () => {
      fake.release('check_permissions', PERMISSIONS);
      await flush();
    });
    expect(banner().textContent).toContain('Windows is blocking microphone access for Zeru Zavuz.');
    fireEvent.click(screen.getByRole('button', { name: 'Open Settings' }));
    expect(store.getState().error).toBeNull();
    expect(fake.calls_of('open_system_settings')).toEqual([{ pane: 'microphone' }]);
  });

  it('upgrade buttons follow the billing toggle and open their link through open_url', async () => {
    const quota: Quota = {
      ...QUOTA,
      upgrade_urls: {
        pro: { monthly: 'https://pay/payment/pm', annual: 'https://pay/payment/pa' },
        max: { monthly: 'https://pay/payment/mm', annual: 'https://pay/payment/ma' },
      },
    };
    const { fake, store } = await mount({ get_quota: { ok: quota } });
    act(() =>
      store.getState().setError({ code: 'payment_required', message: '', details: null, retryAfterSeconds: null }),
    );
    expect(screen.getByRole('button', { name: 'Pro — $9.99/mo' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Annual/ }));
    expect(screen.getByRole('button', { name: /Annual/ }).getAttribute('aria-pressed')).toBe('true');
    // The chosen period outlives the banner while the view is shown.
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('error-banner')).toBeNull();
    act(() =>
      store.getState().setError({ code: 'payment_required', message: '', details: null, retryAfterSeconds: null }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Pro — $99/yr' }));
    expect(store.getState().error).toBeNull();
    expect(fake.calls_of('open_url')).toEqual([{ url: 'https://pay/payment/pa' }]);
  });

  it('"Sign in" clears the error and goes to the sign-in page; Clear empties the Scratchpad and is disabled when empty', async () => {
    const { store } = await mount();
    const clear = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Clear' });
    expect(clear().disabled).toBe(true);
    act(() => store.getState().addFinalText('note'));
    expect(clear().disabled).toBe(false);
    fireEvent.click(clear());
    expect(store.getState().history).toEqual([]);

    act(() =>
      store.getState().setError({ code: 'unauthorized', message: '', details: null, retryAfterSeconds: null }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(store.getState().error).toBeNull();
    expect(store.getState().page).toBe('login');
  });

  it('the theme button cycles the store theme only', async () => {
    const { fake, store } = await mount();
    for (const [label, next] of [['Auto', 'light'], ['Light', 'dark'], ['Dark', 'system']] as const) {
      fireEvent.click(screen.getByRole('button', { name: label }));
      expect(store.getState().theme).toBe(next);
    }
    expect(fake.calls_of('save_settings')).toEqual([]);
  });
});

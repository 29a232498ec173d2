import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RootView } from './root_view';
import type { PageKey } from './constants';
import { StoreContext, create_app_store, type AppStore } from './store';
import { fake_bridge, flush, memory_storage, type FakeReply } from './test/fake';
import { fake_color_scheme } from './test/media';

const SIGNED_IN = { state: 'signed_in', user: { id: 'u1', email: 'a@b.c', name: '' } };

afterEach(() => {
  cleanup();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  document.body.removeAttribute('style');
});

async function mount(opts: {
  label?: string;
  replies?: Record<string, FakeReply>;
  storage?: Record<string, string>;
  dark?: boolean;
}) {
  const scheme = fake_color_scheme(opts.dark ?? false);
  const fake = fake_bridge({
    label: opts.label ?? 'main',
    replies: opts.replies ?? {
      get_settings: { ok: { has_completed_onboarding: true } },
      auth_get_session: { ok: SIGNED_IN },
    },
  });
  const store: AppStore = create_app_store(memory_storage(opts.storage));
  render(
    <StoreContext.Provider value={store}>
      <RootView />
    </StoreContext.Provider>,
  );
  await act(() => flush());
  return { fake, store, scheme };
}

const shown = () => document.querySelector('[data-page]')?.getAttribute('data-page') ?? null;

describe('what a window shows', () => {
  it('the pill window shows the pill at once and invokes nothing but subscriptions', async () => {
    const { fake, store } = await mount({ label: 'floating', replies: {} });
    expect(shown()).toBe('pill');
    expect(fake.calls.every((c) => c.cmd.startsWith('plugin:event|'))).toBe(true);
    expect(fake.calls_of('plugin:event|listen').map((a) => a.event).sort()).toEqual(['audio:volume', 'navigate', 'recording:state']);
    act(() => {
      fake.emit('auth:state', { state: 'signed_out' });
      fake.emit('transcription:error', { code: 'x', message: 'y' });
      fake.emit('navigate', { page: 'settings' });
    });
    expect(store.getState().error).toBeNull();
    expect(store.getState().page).toBe('settings');
    expect(shown()).toBe('pill');
    expect(document.body.style.background).toContain('transparent');
  });

  it('the main window shows the blank screen until both start-up calls settle', async () => {
    const { fake } = await mount({ replies: { get_settings: { hold: true }, auth_get_session: { ok: SIGNED_IN } } });
    expect(screen.getByTestId('startup-screen')).toBeTruthy();
    await act(async () => {
      fake.release('get_settings', { ok: { has_completed_onboarding: true } });
      await flush();
    });
    expect(shown()).toBe('main');
  });

  it.each([
    ['main', 'signed_in', 'main'],
    ['settings', 'signed_in', 'settings'],
    ['history', 'signed_in', 'history'],
    ['account', 'signed_in', 'account'],
    ['unknown', 'signed_in', 'main'],
    ['login', 'signed_in', 'login'],
    ['onboarding', 'signed_out', 'onboarding'],
    ['settings', 'signed_out', 'login'],
    ['main', 'signed_out', 'login'],
  ])('page %s with session %s shows %s', async (page, session, want) => {
    const { store } = await mount({});
    act(() => {
      store.getState().setSession(session === 'signed_in' ? (SIGNED_IN as never) : { state: 'signed_out' });
      store.getState().setPage(page as PageKey);
    });
    expect(shown()).toBe(want);
    expect(store.getState().page).toBe(page);
  });

  it('a malformed session reply shows the sign-in page', async () => {
    await mount({ replies: { get_settings: { ok: { has_completed_onboarding: true } }, auth_get_session: { ok: null } } });
    expect(shown()).toBe('login');
  });

  it('follows navigate and auth:state in the main window', async () => {
    const { fake, store } = await mount({});
    expect(shown()).toBe('main');
    act(() => void fake.emit('navigate', { page: 'settings' }));
    expect(shown()).toBe('settings');
    act(() => void fake.emit('auth:state', { state: 'signed_out' }));
    expect(shown()).toBe('login');
    expect(store.getState().page).toBe('login');
  });

  // A session loaded after the start (its keyring unlocked late) while the sign-in page waits: at its first step
  // as the start-up left it, or at the code step with a sign-in's stale failure.
  it.each([
    ['the first step', false],
    ['the code step with a failed sign-in', true],
  ])('a late load on %s shows the main view with that account, errors cleared', async (_name, code_step) => {
    const user = { id: 'u9', email: 'late@example.org', name: 'Late' };
    const { fake, store } = await mount({
      replies: {
        get_settings: { ok: { has_completed_onboarding: true } },
        auth_get_session: { ok: { state: 'signed_out' } },
        auth_send_otp: { ok: null },
        auth_verify_otp: { err: "failed to save session token: the keyring's unlock dialog got no answer within 120 s" },
        get_quota: { hold: true },
        check_permissions: { ok: {} },
      },
    });
    expect(shown()).toBe('login');
    act(() => store.getState().setError({ code: 'unauthorized', message: 'Please sign in', details: null, retryAfterSeconds: null }));
    if (code_step) {
      fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'me@example.org' } });
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Send code' }));
        await flush();
      });
      fireEvent.change(screen.getByLabelText('Code'), { target: { value: '123456' } });
      await act(async () => {
        fireEvent.submit(screen.getByLabelText('Code').closest('form')!);
        await flush();
      });
      expect(screen.getByText('Check your email')).toBeTruthy();
      expect(screen.getByRole('alert').textContent).toContain('no answer within 120 s');
    }
    act(() => void fake.emit('auth:state', { late: true, state: 'signed_in', user }));
    expect(shown()).toBe('main');
    expect(store.getState().page).toBe('main');
    expect(store.getState().session).toEqual({ state: 'signed_in', user });
    expect(store.getState().error).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.calls_of('get_quota')).toHaveLength(1);
  });

  it('a late load during the onboarding leaves it there', async () => {
    const { fake, store } = await mount({
      replies: {
        get_settings: { ok: { has_completed_onboarding: false } },
        auth_get_session: { ok: { state: 'signed_out' } },
        check_permissions: { ok: {} },
      },
    });
    expect(shown()).toBe('onboarding');
    act(() => void fake.emit('auth:state', { late: true, ...SIGNED_IN }));
    expect(shown()).toBe('onboarding');
    expect(store.getState().session).toEqual(SIGNED_IN);
  });

  it('the onboarding page pauses its permission poll while the window is hidden', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    try {
      const { fake } = await mount({
        replies: {
          get_settings: { ok: { has_completed_onboarding: false } },
          auth_get_session: { ok: { state: 'signed_out' } },
          check_permissions: { ok: {} },
        },
      });
      expect(shown()).toBe('onboarding');
      const polls = () => fake.calls_of('check_permissions').length;
      const before = polls();
      hidden = true;
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
      act(() => void vi.advanceTimersByTime(60000));
      expect(polls()).toBe(before);
      hidden = false;
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
      expect(polls()).toBe(before + 1);
      act(() => void vi.advanceTimersByTime(1500));
      expect(polls()).toBe(before + 2);
    } finally {
      vi.useRealTimers();
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  // A 401 while recognising: "recognizing", the session ends (sign-in page), "idle"; signing in again must not
  // bring back a status stuck at "Almost done...". Settings and History likewise follow while shown.
  type Leave = (fake: ReturnType<typeof fake_bridge>, store: AppStore) => void;
  it.each<[string, Leave]>([
    ['login', (fake) => void fake.emit('auth:state', { state: 'signed_out' })],
    ['settings', (fake) => void fake.emit('navigate', { page: 'settings' })],
    ['history', (_fake, store) => store.getState().setPage('history')],
  ])('the status follows recording:state while the %s page is shown', async (page, leave) => {
    const { fake, store } = await mount({
      replies: {
        get_settings: { ok: { has_completed_onboarding: true } },
        auth_get_session: { ok: SIGNED_IN },
        get_audio_devices: { ok: [] },
        get_history: { ok: [] },
        get_history_count: { ok: 0 },
      },
    });
    act(() => void fake.emit('recording:state', { state: 'recognizing' }));
    expect(screen.getByTestId('status').textContent).toBe('Recognizing...');
    act(() => store.getState().setError({ code: 'audio_empty', message: '', details: null, retryAfterSeconds: null }));
    act(() => leave(fake, store));
    expect(shown()).toBe(page);
    for (const state of ['idle', 'recording', 'recognizing', 'done'] as const) {
      act(() => void fake.emit('recording:state', { state }));
      expect(store.getState().recordingState).toBe(state);
    }
    // The banner is cleared by a new recording only while the main view is shown.
    expect(store.getState().error?.code).toBe('audio_empty');
    act(() => void fake.emit('recording:state', { state: 'idle' }));
    act(() => {
      if (page === 'login') fake.emit('auth:state', SIGNED_IN);
      store.getState().setPage('main');
    });
    expect(shown()).toBe('main');
    expect(screen.getByTestId('status').textContent).toBe('Ready');
  });

  it('renders outside texts as text, never as markup', async () => {
    const { fake } = await mount({});
    const text = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    act(() => void fake.emit('transcription:result', { text, quota: null }));
    expect(screen.getByTestId('scratchpad').textContent).toBe(text);
    expect(document.querySelector('[data-testid="scratchpad"] img')).toBeNull();
  });
});

describe('theme', () => {
  it.each([
    ['light', false, false],
    ['dark', false, true],
    ['system', true, true],
    ['system', false, false],
  ])('theme %s with a dark system %s: dark %s', async (theme, system_dark, want) => {
    await mount({ storage: { 'voice-assistant-theme': theme }, dark: system_dark });
    expect(document.documentElement.classList.contains('dark')).toBe(want);
  });

  it('follows the system while "system" and stops following after a change to light', async () => {
    const { store, scheme } = await mount({});
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    act(() => scheme.set(true));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    act(() => store.getState().setTheme('light'));
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    act(() => scheme.set(false));
    act(() => scheme.set(true));
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(scheme.listeners.size).toBe(0);
  });
});

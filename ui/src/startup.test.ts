import { describe, expect, it, vi } from 'vitest';
import { run_startup } from './startup';
import { create_app_store, type AuthState } from './store';
import { fake_bridge, flush, memory_storage, type FakeReply } from './test/fake';

const SIGNED_IN = { state: 'signed_in', user: { id: 'u1', email: 'a@b.c', name: '' } };
const SIGNED_OUT = { state: 'signed_out' };
const FAIL: FakeReply = { err: 'lock error: poisoned' };

describe('start-up flow of the main window', () => {
  it.each([
    ['onboarding not done, signed in', { ok: { has_completed_onboarding: false } }, { ok: SIGNED_IN }, SIGNED_IN, 'onboarding'],
    ['onboarding key missing, signed out', { ok: { theme: 'dark' } }, { ok: SIGNED_OUT }, SIGNED_OUT, 'onboarding'],
    ['onboarding not done, session failed', { ok: {} }, FAIL, SIGNED_OUT, 'onboarding'],
    ['onboarding done, signed in', { ok: { has_completed_onboarding: true } }, { ok: SIGNED_IN }, SIGNED_IN, 'main'],
    ['settings failed, signed in', FAIL, { ok: SIGNED_IN }, SIGNED_IN, 'main'],
    ['onboarding done, signed out', { ok: { has_completed_onboarding: true } }, { ok: SIGNED_OUT }, SIGNED_OUT, 'login'],
    ['settings failed, signed out', FAIL, { ok: SIGNED_OUT }, SIGNED_OUT, 'login'],
    ['both failed', FAIL, FAIL, SIGNED_OUT, 'main'],
  ] as [string, FakeReply, FakeReply, unknown, string][])('%s', async (_name, settings, session, want_session, want_page) => {
    fake_bridge({ replies: { get_settings: settings, auth_get_session: session } });
    const store = create_app_store(memory_storage());
    const settled = vi.fn();
    await run_startup(store, settled);
    expect(store.getState().session).toEqual(want_session);
    expect(store.getState().page).toBe(want_page);
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it('sends both calls together, settings first, and waits for both before changing anything', async () => {
    const fake = fake_bridge({
      replies: { get_settings: { hold: true }, auth_get_session: { hold: true } },
    });
    const store = create_app_store(memory_storage());
    const listener = vi.fn();
    store.subscribe(listener);
    const settled = vi.fn();
    const done = run_startup(store, settled);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_settings', 'auth_get_session']);
    fake.release('auth_get_session', { ok: SIGNED_OUT });
    await flush();
    expect(listener).not.toHaveBeenCalled();
    expect(settled).not.toHaveBeenCalled();
    fake.release('get_settings', { ok: { has_completed_onboarding: true } });
    await done;
    expect(store.getState().page).toBe('login');
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it('a navigate during start-up survives only when neither onboarding nor sign-in is chosen', async () => {
    for (const [session, want] of [
      [SIGNED_IN, 'settings'],
      [SIGNED_OUT, 'login'],
    ] as const) {
      const fake = fake_bridge({
        replies: { get_settings: { hold: true }, auth_get_session: { ok: session } },
      });
      const store = create_app_store(memory_storage());
      const done = run_startup(store);
      store.getState().setPage('settings');
      fake.release('get_settings', { ok: { has_completed_onboarding: true } });
      await done;
      expect(store.getState().page).toBe(want);
    }
  });

  it('a session announced while the start-up waited is not undone by the older reply', async () => {
    const fake = fake_bridge({
      replies: { get_settings: { hold: true }, auth_get_session: { ok: SIGNED_OUT } },
    });
    const store = create_app_store(memory_storage());
    const done = run_startup(store);
    await flush();
    store.getState().setSession(SIGNED_IN as AuthState); // "auth:state" of a late load
    fake.release('get_settings', { ok: { has_completed_onboarding: true } });
    await done;
    expect(store.getState().session).toEqual(SIGNED_IN);
    expect(store.getState().page).toBe('main');
  });
});

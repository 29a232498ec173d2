import { describe, expect, it } from 'vitest';
import { root_event_handlers, subscribe_root_events } from './root_events';
import { create_app_store } from './store';
import { fake_bridge, flush, memory_storage } from './test/fake';

function setup() {
  const store = create_app_store(memory_storage());
  return { store, h: root_event_handlers(store) };
}

describe('events the root view handles', () => {
  it('navigate sets the page unchecked', () => {
    const { store, h } = setup();
    h.navigate({ page: 'settings' });
    expect(store.getState().page).toBe('settings');
    h.navigate({ page: 'nowhere' });
    expect(store.getState().page).toBe('nowhere');
  });

  it('auth:state signed_in replaces the session and keeps the page; signed_out goes to login', () => {
    const { store, h } = setup();
    store.getState().setPage('settings');
    const user = { id: '1', email: 'e@x.io', name: 'E' };
    h['auth:state']({ state: 'signed_in', user });
    expect(store.getState().session).toEqual({ state: 'signed_in', user });
    expect(store.getState().page).toBe('settings');
    h['auth:state']({ state: 'signed_out' });
    expect(store.getState().session).toEqual({ state: 'signed_out' });
    expect(store.getState().page).toBe('login');
  });

  it('a late signed_in leaves the sign-in page for the main view and clears the error, except in onboarding', () => {
    const user = { id: '1', email: 'e@x.io', name: 'E' };
    const error = { code: 'unauthorized', message: 'Please sign in first', details: null, retryAfterSeconds: null };
    // [page before, page after, error cleared]
    const cases = [
      ['login', 'main', true], // the sign-in page as the start-up left it
      ['main', 'main', true], // signed out on the main page key: the sign-in page showed
      ['settings', 'settings', true],
      ['onboarding', 'onboarding', false], // the onboarding finishes on its own
    ] as const;
    for (const [before, after, cleared] of cases) {
      const { store, h } = setup();
      store.getState().setPage(before);
      store.getState().setError(error);
      h['auth:state']({ late: true, state: 'signed_in', user });
      expect(store.getState().session).toEqual({ state: 'signed_in', user });
      expect(store.getState().page).toBe(after);
      expect(store.getState().error).toEqual(cleared ? null : error);
    }
  });

  it('an ordinary signed_in keeps the sign-in page and the error', () => {
    const { store, h } = setup();
    const error = { code: 'x', message: 'y', details: null, retryAfterSeconds: null };
    store.getState().setPage('login');
    store.getState().setError(error);
    h['auth:state']({ state: 'signed_in', user: { id: '1', email: 'e@x.io', name: 'E' } });
    expect(store.getState().page).toBe('login');
    expect(store.getState().error).toEqual(error);
  });

  it('transcription:result appends non-empty text, sets the quota and clears the error', () => {
    const { store, h } = setup();
    const quota = { plan: 'free', minutes_used: 3, minutes_quota: 30, period_resets_at: 'x', upgrade_urls: null };
    store.getState().setError({ code: 'x', message: 'y', details: null, retryAfterSeconds: null });
    h['transcription:result']({ text: '', quota });
    expect(store.getState().history).toEqual([]);
    expect(store.getState().quota).toEqual(quota);
    expect(store.getState().error).toBeNull();
    h['transcription:result']({ text: 'hello' });
    expect(store.getState().history).toEqual(['hello']);
    expect(store.getState().quota).toEqual(quota);
  });

  it('transcription:error records the failure; mic_permission_denied also undismisses the notice', () => {
    const { store, h } = setup();
    h['transcription:error']({ code: 'rate_limited', message: 'slow', details: { a: 1 }, retry_after_seconds: 5 });
    expect(store.getState().error).toEqual({
      code: 'rate_limited',
      message: 'slow',
      details: { a: 1 },
      retryAfterSeconds: 5,
    });
    const before = store.getState().permWarningDismissed;
    h['transcription:error']({ code: 'mic_permission_denied', message: 'blocked' });
    expect(store.getState().error).toEqual({
      code: 'mic_permission_denied',
      message: 'blocked',
      details: null,
      retryAfterSeconds: null,
    });
    expect(store.getState().permWarningDismissed).not.toBe(before);
  });
});

describe('subscriptions of the root view', () => {
  it('the main window follows five events in order, the pill only navigate', async () => {
    for (const [label, events] of [
      ['main', ['navigate', 'recording:state', 'auth:state', 'transcription:result', 'transcription:error']],
      ['floating', ['navigate']],
    ] as const) {
      const fake = fake_bridge({ label });
      const store = create_app_store(memory_storage());
      const stop = subscribe_root_events(store, label);
      await flush();
      expect(fake.calls_of('plugin:event|listen').map((a) => a.event)).toEqual(events);
      fake.emit('auth:state', { state: 'signed_out' });
      fake.emit('transcription:result', { text: 'x' });
      expect(store.getState().page).toBe(label === 'main' ? 'login' : 'main');
      expect(store.getState().history).toEqual(label === 'main' ? ['x'] : []);
      stop();
      expect(fake.calls_of('plugin:event|unlisten')).toHaveLength(events.length);
    }
  });

  it('ending before the listens complete ends each as soon as it completes', async () => {
    const fake = fake_bridge({ label: 'main' });
    fake.hold_listens = true;
    const stop = subscribe_root_events(create_app_store(memory_storage()), 'main');
    stop();
    fake.release_listens();
    await flush();
    expect(fake.calls_of('plugin:event|unlisten')).toHaveLength(5);
    expect(fake.subscriptions('navigate')).toBe(0);
  });
});

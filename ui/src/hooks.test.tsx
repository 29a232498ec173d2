import { act, cleanup, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS, type AppSettings } from './constants';
import { useEvent, usePollWhileShown, useSettings, type SettingsHelper } from './hooks';
import { fake_bridge, flush } from './test/fake';

afterEach(cleanup);

describe('useEvent', () => {
  function Listener(props: { handler: (p: unknown) => void }) {
    useEvent('audio:volume', props.handler);
    return null;
  }

  it('delivers payloads to the latest handler without renewing the subscription', async () => {
    const fake = fake_bridge();
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Listener handler={first} />);
    await act(() => flush());
    view.rerender(<Listener handler={second} />);
    await act(() => flush());
    fake.emit('audio:volume', { level: 0.3 });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ level: 0.3 });
    expect(fake.calls_of('plugin:event|listen')).toHaveLength(1);
    view.unmount();
    expect(fake.calls_of('plugin:event|unlisten')).toHaveLength(1);
    fake.emit('audio:volume', { level: 0.9 });
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('a component removed before listen completes is unsubscribed when it completes, and hears nothing', async () => {
    const fake = fake_bridge();
    fake.hold_listens = true;
    const handler = vi.fn();
    const view = render(<Listener handler={handler} />);
    await act(() => flush());
    view.unmount();
    fake.release_listens();
    await flush();
    expect(fake.calls_of('plugin:event|unlisten')).toHaveLength(1);
    expect(fake.subscriptions('audio:volume')).toBe(0);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('useSettings', () => {
  let helper: SettingsHelper;
  function Settings() {
    helper = useSettings();
    return null;
  }
  function Toggle() {
    const [on, setOn] = useState(true);
    (globalThis as { toggle?: () => void }).toggle = () => setOn(false);
    return on ? <Settings /> : null;
  }

  it('lays the reply over the defaults, keeping keys only the reply has', async () => {
    fake_bridge({ replies: { get_settings: { ok: { hotkey_key: 'shift', has_completed_onboarding: true } } } });
    render(<Settings />);
    expect(helper.isLoading).toBe(true);
    expect(helper.settings).toBe(SETTINGS_DEFAULTS);
    await act(() => flush());
    expect(helper).toMatchObject({ isLoading: false, error: null, loaded: true });
    expect(helper.settings).toEqual({ ...SETTINGS_DEFAULTS, hotkey_key: 'shift', has_completed_onboarding: true });
  });

  it('a failed load keeps the defaults, shows the text and never saves', async () => {
    const fake = fake_bridge({ replies: { get_settings: { err: 'lock error: poisoned' }, save_settings: { ok: null } } });
    render(<Settings />);
    await act(() => flush());
    expect(helper).toMatchObject({ isLoading: false, error: 'lock error: poisoned', loaded: false });
    await act(() => helper.updateSettings({ ...SETTINGS_DEFAULTS, auto_paste: false }));
    expect(fake.calls_of('save_settings')).toEqual([]);
    expect(helper.settings).toBe(SETTINGS_DEFAULTS);
    expect(helper.error).toBe('lock error: poisoned');
  });

  it('saves the whole record; a failed save keeps the new values and shows the text', async () => {
    const fake = fake_bridge({
      replies: { get_settings: { ok: { has_completed_onboarding: true } }, save_settings: { err: 'settings save error: disk full' } },
    });
    render(<Settings />);
    await act(() => flush());
    const next: AppSettings = { ...helper.settings, recording_mode: 'toggle' };
    await act(() => helper.updateSettings(next));
    expect(fake.calls_of('save_settings')).toEqual([{ settings: next }]);
    expect(helper.settings).toEqual(next);
    expect(helper.error).toBe('settings save error: disk full');
    fake.set_reply('save_settings', { ok: null });
    await act(() => helper.updateSettings({ ...next, auto_start: true }));
    expect(helper.error).toBeNull();
  });

  it('a reply after the component was removed is dropped', async () => {
    const fake = fake_bridge({ replies: { get_settings: { hold: true } } });
    render(<Toggle />);
    await act(() => flush());
    const last = helper;
    act(() => (globalThis as { toggle?: () => void }).toggle!());
    const err = vi.spyOn(console, 'error');
    await act(async () => {
      fake.release('get_settings', { ok: { hotkey_key: 'shift' } });
      await flush();
    });
    expect(last.isLoading).toBe(true);
    expect(err).not.toHaveBeenCalled();
  });
});

describe('usePollWhileShown', () => {
  let hidden = false;
  const set_hidden = (value: boolean) => {
    hidden = value;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
  };
  function Poller(props: { poll: (standing: () => boolean) => void; restart?: unknown }) {
    usePollWhileShown(1000, props.poll, props.restart);
    return null;
  }

  it('polls while shown, pauses while hidden, polls at once when shown again, and starts over on restart', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const standings: Array<() => boolean> = [];
    const poll = vi.fn((standing: () => boolean) => void standings.push(standing));
    try {
      hidden = true;
      const view = render(<Poller poll={poll} restart={1} />);
      // Loaded hidden (started at login): one poll, then nothing until shown.
      act(() => void vi.advanceTimersByTime(10000));
      expect(poll).toHaveBeenCalledTimes(1);
      set_hidden(false);
      expect(poll).toHaveBeenCalledTimes(2);
      act(() => void vi.advanceTimersByTime(3000));
      expect(poll).toHaveBeenCalledTimes(5);
      set_hidden(true);
      act(() => void vi.advanceTimersByTime(10000));
      expect(poll).toHaveBeenCalledTimes(5);
      set_hidden(false);
      act(() => void vi.advanceTimersByTime(1000));
      expect(poll).toHaveBeenCalledTimes(7);
      // A new restart value ends the old poll (its answers no longer stand) and starts at once.
      view.rerender(<Poller poll={poll} restart={2} />);
      expect(poll).toHaveBeenCalledTimes(8);
      expect(standings[6]()).toBe(false);
      expect(standings[7]()).toBe(true);
      view.unmount();
      expect(standings[7]()).toBe(false);
      act(() => void vi.advanceTimersByTime(10000));
      set_hidden(false);
      expect(poll).toHaveBeenCalledTimes(8);
    } finally {
      vi.useRealTimers();
      hidden = false;
      delete (document as { hidden?: boolean }).hidden;
    }
  });
});

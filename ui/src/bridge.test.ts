import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  app_version,
  current_window_label,
  detect_linux_desktop,
  detect_windows,
  error_text,
  invoke,
  listen,
  save_dialog,
} from './bridge';
import { fake_bridge, flush } from './test/fake';

describe('invoke', () => {
  it('sends the command with its arguments and completes with the reply', async () => {
    const fake = fake_bridge({ replies: { get_settings: { ok: { theme: 'dark' } } } });
    await expect(invoke('get_settings')).resolves.toEqual({ theme: 'dark' });
    expect(fake.calls).toEqual([{ cmd: 'get_settings', args: {} }]);
  });

  it.each([
    ['a text', 'lock error: poisoned', 'lock error: poisoned'],
    ['an Error', new Error('boom'), 'boom'],
    ['an object with a message', { message: 'no' }, 'no'],
    ['a number', 42, '42'],
  ])('a failure carried as %s rejects with the plain text', async (_name, raw, text) => {
    window.__ZZ__ = { label: 'main', platform: 'windows', invoke: () => Promise.reject(raw) };
    await expect(invoke('x')).rejects.toBe(text);
    window.__ZZ__ = {
      label: 'main',
      platform: 'windows',
      invoke: () => {
        throw raw;
      },
    };
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('rejects when there is no bridge', async () => {
    delete window.__ZZ__;
    await expect(invoke('get_settings')).rejects.toBe('page bridge unavailable');
    expect(current_window_label()).toBe('main');
  });

  it('an unknown command fails with the shell text', async () => {
    fake_bridge();
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(error_text('x')).toBe('x');
  });
});

describe('listen', () => {
  beforeEach(() => {
    fake_bridge({ label: 'floating' });
  });

  it('subscribes through the shell command and hands the handler each event', async () => {
    const fake = fake_bridge();
    const seen: unknown[] = [];
    await listen('audio:volume', (e) => seen.push(e));
    const [args] = fake.calls_of('plugin:event|listen');
    expect(args).toEqual({ event: 'audio:volume', target: { kind: 'Any' }, handler: expect.any(Number) });
    fake.emit('audio:volume', { level: 0.5 });
    fake.emit('recording:state', { state: 'idle' });
    expect(seen).toEqual([{ event: 'audio:volume', id: expect.any(Number), payload: { level: 0.5 } }]);
  });

  it('the unsubscribe drops the handler at once and sends unlisten with the event id, only once', async () => {
    const fake = fake_bridge();
    const handler = vi.fn();
    const stop = await listen('navigate', handler);
    const handler_id = fake.calls_of('plugin:event|listen')[0].handler as number;
    stop();
    stop();
    // The fake numbers its subscriptions from 1.
    expect(fake.calls_of('plugin:event|unlisten')).toEqual([{ event: 'navigate', eventId: 1 }]);
    // A late delivery by handler id finds nothing.
    window.__ZZ__!.__dispatch!(handler_id, { event: 'navigate', id: 1, payload: {} });
    expect(handler).not.toHaveBeenCalled();
  });

  it('two subscriptions to one event each get it; a throwing handler does not stop the other', async () => {
    const fake = fake_bridge();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    await listen('navigate', () => {
      throw new Error('bad handler');
    });
    await listen('navigate', second);
    expect(fake.emit('navigate', { page: 'settings' })).toBe(2);
    expect(second).toHaveBeenCalledTimes(1);
    expect(err).toHaveBeenCalled();
  });

  it('a refused subscription fails with the error text and leaves no handler', async () => {
    const handler = vi.fn();
    window.__ZZ__ = {
      label: 'main',
      platform: 'windows',
      invoke: () => Promise.reject('Command plugin:event|listen not allowed by ACL'),
    };
    await expect(listen('navigate', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
  });

  it('events sent before the listen reply arrives are still delivered', async () => {
    const fake = fake_bridge();
    fake.hold_listens = true;
    const handler = vi.fn();
    const pending = listen('navigate', handler);
    await flush();
    fake.release_listens();
    fake.emit('navigate', { page: 'history' });
    await pending;
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('shell commands and constants', () => {
  it('app_version and save_dialog use the shell commands', async () => {
    const fake = fake_bridge({
      replies: { 'plugin:app|version': { ok: '1.0.0' }, 'plugin:dialog|save': { ok: null } },
    });
    await expect(app_version()).resolves.toBe('1.0.0');
    const options = { defaultPath: 'voice-history.txt', filters: [{ name: 'Text', extensions: ['txt'] }] };
    await expect(save_dialog(options)).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { cmd: 'plugin:app|version', args: {} },
      { cmd: 'plugin:dialog|save', args: { options } },
    ]);
  });

  it('the window label comes from the host', () => {
    fake_bridge({ label: 'floating' });
    expect(current_window_label()).toBe('floating');
  });

  it.each([
    ['windows', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    [undefined, 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', true],
    ['linux', 'Mozilla/5.0 (X11; Linux x86_64)', false],
    [undefined, '', false],
  ])('platform %s with user agent %j: IS_WINDOWS %s', (platform, ua, expected) => {
    expect(detect_windows(platform, ua)).toBe(expected);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/138.0 Safari/537.36', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Edg/120', false],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Mobile', false],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', false],
    ['', false],
  ])('user agent %j runs on a Linux desktop: %s', (ua, expected) => {
    expect(detect_linux_desktop(ua)).toBe(expected);
  });
});

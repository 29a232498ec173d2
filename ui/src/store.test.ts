import { describe, expect, it, vi } from 'vitest';
import { create_app_store, read_scratchpad, read_theme } from './store';
import type { PageKey } from './constants';
import { memory_storage } from './test/fake';

const THEME = 'voice-assistant-theme';
const HISTORY = 'voice-assistant-history';

describe('reading web storage', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
    [null, 'system'],
  ])('theme %j reads as %s', (stored, expected) => {
    const storage = memory_storage(stored === null ? {} : { [THEME]: stored });
    expect(read_theme(storage)).toBe(expected);
  });

  it.each([
    ['missing', undefined, []],
    ['empty text', '', []],
    ['not JSON', '[oops', []],
    ['an object', '{"a":1}', []],
    ['a string', '"hello"', []],
    ['a list of texts', '["a","b"]', ['a', 'b']],
    ['a list with other values', '["a",1,null,{"x":1},["b"],"c",true]', ['a', 'c']],
  ])('Scratchpad stored as %s', (_name, stored, expected) => {
    const storage = memory_storage(stored === undefined ? {} : { [HISTORY]: stored });
    expect(read_scratchpad(storage)).toEqual(expected);
  });

  it('unreadable storage gives the defaults and the bad value stays until the next change', () => {
    const storage = memory_storage({ [HISTORY]: 'garbage', [THEME]: 'dark' });
    storage.fail_reads = true;
    const store = create_app_store(storage);
    expect(store.getState().theme).toBe('system');
    expect(store.getState().history).toEqual([]);
    expect(storage.data.get(HISTORY)).toBe('garbage');
    expect(create_app_store(null).getState().history).toEqual([]);
  });

  it('starts with the initial values', () => {
    const s = create_app_store(memory_storage()).getState();
    expect(s).toMatchObject({
      recordingState: 'idle',
      history: [],
      theme: 'system',
      page: 'main',
      error: null,
      session: { state: 'signed_out' },
      quota: null,
      updateAvailable: null,
      permWarningDismissed: { accessibility: false, microphone: false },
    });
  });
});

describe('Scratchpad actions', () => {
  function setup(list: string[]) {
    const storage = memory_storage({ [HISTORY]: JSON.stringify(list) });
    const store = create_app_store(storage);
    const listener = vi.fn();
    store.subscribe(listener);
    return { storage, store, listener };
  }

  it('addFinalText appends and writes the whole list before the store changes', () => {
    const { storage, store, listener } = setup(['a']);
    listener.mockImplementation(() => expect(storage.data.get(HISTORY)).toBe('["a","b"]'));
    store.getState().addFinalText('b');
    expect(store.getState().history).toEqual(['a', 'b']);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('update and delete change the entry at the index', () => {
    const { storage, store } = setup(['a', 'b', 'c']);
    store.getState().updateHistorySegment(1, 'B');
    expect(store.getState().history).toEqual(['a', 'B', 'c']);
    store.getState().deleteHistorySegment(0);
    expect(store.getState().history).toEqual(['B', 'c']);
    expect(JSON.parse(storage.data.get(HISTORY)!)).toEqual(['B', 'c']);
  });

  it.each([-1, 2, 1.5, NaN])('index %s is out of range: no write, no notification', (index) => {
    const { storage, store, listener } = setup(['a', 'b']);
    const before = store.getState();
    store.getState().updateHistorySegment(index, 'x');
    store.getState().deleteHistorySegment(index);
    expect(store.getState()).toBe(before);
    expect(storage.writes).toEqual([]);
    expect(listener).not.toHaveBeenCalled();
  });

  it('clearHistory on an empty list still writes and replaces the list', () => {
    const { storage, store, listener } = setup([]);
    const before = store.getState().history;
    store.getState().clearHistory();
    expect(storage.writes).toEqual([[HISTORY, '[]']]);
    expect(store.getState().history).not.toBe(before);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a failing write is skipped and the store changes anyway', () => {
    const { storage, store } = setup([]);
    storage.fail_writes = true;
    store.getState().addFinalText('kept');
    store.getState().setTheme('dark');
    expect(store.getState().history).toEqual(['kept']);
    expect(store.getState().theme).toBe('dark');
  });
});

describe('other actions', () => {
  it('setTheme writes the theme', () => {
    const storage = memory_storage();
    const store = create_app_store(storage);
    store.getState().setTheme('light');
    expect(storage.data.get(THEME)).toBe('light');
    expect(create_app_store(storage).getState().theme).toBe('light');
  });

  it('tells subscribers the new and previous state and keeps action identity', () => {
    const store = create_app_store(memory_storage());
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getState();
    store.getState().setPage('anything' as PageKey);
    const [next, previous] = listener.mock.calls[0];
    expect(previous).toBe(before);
    expect(next).toBe(store.getState());
    expect(next.page).toBe('anything');
    expect(next.setPage).toBe(before.setPage);
  });

  it('undismissPermWarning makes a new record even when already false', () => {
    const store = create_app_store(memory_storage());
    const before = store.getState().permWarningDismissed;
    store.getState().undismissPermWarning('microphone');
    const after = store.getState().permWarningDismissed;
    expect(after).not.toBe(before);
    expect(after).toEqual({ accessibility: false, microphone: false });
  });

  it('unsubscribed listeners hear nothing', () => {
    const store = create_app_store(memory_storage());
    const listener = vi.fn();
    const stop = store.subscribe(listener);
    stop();
    store.getState().setRecordingState('recording');
    expect(listener).not.toHaveBeenCalled();
  });
});

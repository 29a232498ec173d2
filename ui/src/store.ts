// The window's store: a small external store read by components through useSyncExternalStore.
// One store per page load; the two windows never share one. Only web storage outlives the page.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { HISTORY_STORAGE_KEY, THEME_STORAGE_KEY, type PageKey, type Theme } from './constants';

export type RecordingState = 'idle' | 'recording' | 'recognizing' | 'done';

export interface UserInfo {
  id: string;
  email: string;
  name: string;
}

export type AuthState = { state: 'signed_out' } | { state: 'signed_in'; user: UserInfo };

/**
 * "auth:state" as it arrives: a session that loaded by itself after the start (its keyring was unlocked or
 * answered late) carries `late: true`.
 */
export type AuthStateEvent = { state: 'signed_out' } | { state: 'signed_in'; user: UserInfo; late?: boolean };

export type PermissionKind = 'accessibility' | 'microphone';

export interface UpgradePeriods {
  monthly?: string | null;
  annual?: string | null;
}

export interface UpgradeUrls {
  pro?: UpgradePeriods | null;
  max?: UpgradePeriods | null;
}

export interface Quota {
  plan: string;
  minutes_used: number;
  minutes_quota: number;
  period_resets_at: string;
  upgrade_urls?: UpgradeUrls | null;
}

export interface ErrorRecord {
  code: string;
  message: string;
  details: unknown;
  retryAfterSeconds: number | null;
}

export interface UpdateInfo {
  version: string;
  downloadUrl: string;
}

export type PermWarningDismissed = Record<PermissionKind, boolean>;

export interface AppStateFields {
  recordingState: RecordingState;
  history: string[];
  theme: Theme;
  /** A page key; "navigate" may bring any text, which the root view shows as the main view. */
  page: PageKey;
  error: ErrorRecord | null;
  session: AuthState;
  quota: Quota | null;
  updateAvailable: UpdateInfo | null;
  permWarningDismissed: PermWarningDismissed;
}

/** Actions are plain function fields: components pick them out of the state and call them unbound. */
export interface AppActions {
  setRecordingState: (state: RecordingState) => void;
  addFinalText: (text: string) => void;
  updateHistorySegment: (index: number, text: string) => void;
  deleteHistorySegment: (index: number) => void;
  clearHistory: () => void;
  setTheme: (theme: Theme) => void;
  setPage: (page: PageKey) => void;
  setError: (error: ErrorRecord | null) => void;
  setSession: (session: AuthState) => void;
  setQuota: (quota: Quota | null) => void;
  setUpdateAvailable: (update: UpdateInfo | null) => void;
  undismissPermWarning: (kind: PermissionKind) => void;
}

export type AppState = AppStateFields & AppActions;

export type StoreListener<S> = (state: S, previous: S) => void;

export interface StoreApi<S> {
  getState: () => S;
  setState: (update: Partial<S> | ((state: S) => Partial<S> | S)) => void;
  subscribe: (listener: StoreListener<S>) => () => void;
}

/**
 * Merges a partial record into a new state record and tells every subscriber. An update that returns the
 * current state object itself changes nothing and notifies nobody.
 */
export function create_store<S extends object>(
  init: (set: StoreApi<S>['setState'], get: () => S) => S,
): StoreApi<S> {
  let state: S;
  const listeners = new Set<StoreListener<S>>();
  const getState = () => state;
  const setState: StoreApi<S>['setState'] = (update) => {
    const partial = typeof update === 'function' ? update(state) : update;
    if (Object.is(partial, state)) return;
    const previous = state;
    state = Object.assign({}, state, partial);
    for (const l of [...listeners]) l(state, previous);
  };
  const subscribe = (listener: StoreListener<S>) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  state = init(setState, getState);
  return { getState, setState, subscribe };
}

/** The subset of web storage the store uses; every call may throw (storage disabled or full). */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

export function default_storage(): KeyValueStorage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function read_item(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function write_item(storage: KeyValueStorage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Storage full or unavailable: the store changes all the same.
  }
}

export function read_theme(storage: KeyValueStorage | null): Theme {
  const v = read_item(storage, THEME_STORAGE_KEY);
  return v === 'light' || v === 'dark' || v === 'system' ? v : 'system';
}

/** The stored Scratchpad; anything unreadable is an empty list, and entries that are not texts are dropped. */
export function read_scratchpad(storage: KeyValueStorage | null): string[] {
  const raw = read_item(storage, HISTORY_STORAGE_KEY);
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((v): v is string => typeof v === 'string');
}

export function create_app_store(storage: KeyValueStorage | null = default_storage()): StoreApi<AppState> {
  const write_history = (list: string[]) => write_item(storage, HISTORY_STORAGE_KEY, JSON.stringify(list));
  const in_range = (list: string[], index: number) =>
    Number.isInteger(index) && index >= 0 && index < list.length;

  return create_store<AppState>((set) => ({
    recordingState: 'idle',
    history: read_scratchpad(storage),
    theme: read_theme(storage),
    page: 'main',
    error: null,
    session: { state: 'signed_out' },
    quota: null,
    updateAvailable: null,
    permWarningDismissed: { accessibility: false, microphone: false },

    setRecordingState: (recordingState) => set({ recordingState }),
    addFinalText: (text) =>
      set((s) => {
        const history = [...s.history, text];
        write_history(history);
        return { history };
      }),
    updateHistorySegment: (index, text) =>
      set((s) => {
        if (!in_range(s.history, index)) return s;
        const history = s.history.slice();
        history[index] = text;
        write_history(history);
        return { history };
      }),
    deleteHistorySegment: (index) =>
      set((s) => {
        if (!in_range(s.history, index)) return s;
        const history = s.history.filter((_, i) => i !== index);
        write_history(history);
        return { history };
      }),
    clearHistory: () => {
      const history: string[] = [];
      write_history(history);
      set({ history });
    },
    setTheme: (theme) => {
      write_item(storage, THEME_STORAGE_KEY, theme);
      set({ theme });
    },
    setPage: (page) => set({ page }),
    setError: (error) => set({ error }),
    setSession: (session) => set({ session }),
    setQuota: (quota) => set({ quota }),
    setUpdateAvailable: (updateAvailable) => set({ updateAvailable }),
    undismissPermWarning: (kind) =>
      set((s) => ({ permWarningDismissed: { ...s.permWarningDismissed, [kind]: false } })),
  }));
}

export type AppStore = StoreApi<AppState>;

export const StoreContext = createContext<AppStore | null>(null);

export function useStoreApi(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('AppStore missing: render inside StoreContext');
  return store;
}

/** Reads one selection of the store; the component redraws when the selected value changes identity. */
export function useAppStore<T>(selector: (state: AppState) => T): T {
  const store = useStoreApi();
  return useSyncExternalStore(
    store.subscribe,
    () => selector(store.getState()),
    () => selector(store.getState()),
  );
}

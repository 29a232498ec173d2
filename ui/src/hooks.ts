import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { error_text, invoke, listen } from './bridge';
import { SETTINGS_DEFAULTS, type AppSettings } from './constants';

/**
 * Binds a native event subscription to the life of a component. The handler passed most recently gets each
 * event's payload; a removed component gets nothing more, and a subscription that completes after the removal
 * is ended at once.
 */
export function useEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | null = null;
    listen<T>(event, (e) => {
      if (active) latest.current(e.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      () => {
        // A subscription that cannot be made leaves the event unhandled.
      },
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event]);
}

/**
 * Calls `poll` at once, then every `interval_ms` while the document is shown. It pauses while the window is
 * hidden (closed to the tray): each call's garbage woke the script engine's collector threads many times a
 * second there, and nobody sees the answer. Shown again, it polls at once and resumes. `poll` gets whether the
 * poll still stands, for answers that arrive after the component left; a new `poll` or `restart` starts over.
 */
export function usePollWhileShown(
  interval_ms: number,
  poll: (standing: () => boolean) => void,
  restart?: unknown,
): void {
  useEffect(() => {
    let standing = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const tick = () => poll(() => standing);
    const follow_visibility = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.hidden) return;
      tick();
      timer = setInterval(tick, interval_ms);
    };
    tick();
    if (!document.hidden) timer = setInterval(tick, interval_ms);
    document.addEventListener('visibilitychange', follow_visibility);
    return () => {
      standing = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', follow_visibility);
    };
  }, [interval_ms, poll, restart]);
}

export interface SettingsHelper {
  settings: AppSettings;
  isLoading: boolean;
  error: string | null;
  /** True once get_settings has answered; until then nothing is saved. */
  loaded: boolean;
  updateSettings: (next: AppSettings) => Promise<void>;
}

/** Lays get_settings' reply over the front end's defaults; keys only the reply has are kept. */
export function merge_settings(reply: unknown): AppSettings {
  const r = reply && typeof reply === 'object' && !Array.isArray(reply) ? reply : {};
  return { ...SETTINGS_DEFAULTS, ...(r as Partial<AppSettings>) };
}

/**
 * The component's own copy of the user settings. A copy that was never loaded is never saved: saving the
 * front end's defaults would overwrite the user's file with values the user never chose.
 */
export function useSettings(): SettingsHelper {
  const [settings, setSettings] = useState<AppSettings>(SETTINGS_DEFAULTS);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const alive = useRef(true);
  const loaded_ref = useRef(false);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>('get_settings', {}).then(
      (reply) => {
        if (!alive.current) return;
        loaded_ref.current = true;
        setSettings(merge_settings(reply));
        setError(null);
        setLoaded(true);
        setIsLoading(false);
      },
      (e) => {
        if (!alive.current) return;
        setError(error_text(e));
        setIsLoading(false);
      },
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const updateSettings = useCallback(async (next: AppSettings) => {
    if (!loaded_ref.current) return;
    setSettings(next);
    setError(null);
    try {
      await invoke('save_settings', { settings: next });
    } catch (e) {
      if (alive.current) setError(error_text(e));
    }
  }, []);

  return { settings, isLoading, error, loaded, updateSettings };
}

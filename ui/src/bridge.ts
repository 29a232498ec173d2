// The page's only way to the native side. The shell injects `window.__ZZ__` (label, platform, invoke)
// before any page script runs; this module adds event delivery on top of it. See README "Bridge contract".

export type JsonArgs = Record<string, unknown>;

/** What the native side delivers for one subscription. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: BridgeEvent<T>) => void;

export interface ZzHost {
  label: string;
  platform: string;
  invoke(cmd: string, args: JsonArgs): Promise<unknown>;
  /** Added by this module: the native side calls it once per subscription per event. */
  __dispatch?: (handler: number, event: BridgeEvent) => void;
  /** Added by this module for code outside the bundle (tests, devtools). */
  listen?: <T>(event: string, handler: EventCallback<T>) => Promise<() => void>;
  unlisten?: (event: string, eventId: number) => Promise<void>;
}

declare global {
  interface Window {
    __ZZ__?: ZzHost;
  }
}

function host(): ZzHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZZ__;
}

/** A rejected call always carries the plain error text, whatever the transport rejected with. */
export function error_text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof e.message === 'string') {
    return e.message;
  }
  return String(e);
}

export function invoke<T = unknown>(cmd: string, args: JsonArgs = {}): Promise<T> {
  const h = host();
  if (!h || typeof h.invoke !== 'function') return Promise.reject('page bridge unavailable');
  let pending: Promise<unknown>;
  try {
    pending = Promise.resolve(h.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(error_text(e));
  }
  return pending.then(
    (reply) => reply as T,
    (e) => Promise.reject(error_text(e)),
  );
}

// Handlers by the id that the page hands to "plugin:event|listen"; the native side echoes the id back.
const handlers = new Map<number, EventCallback<never>>();
let next_handler_id = 1;

function dispatch(handler: number, event: BridgeEvent): void {
  const cb = handlers.get(handler) as EventCallback | undefined;
  if (!cb) return;
  try {
    cb(event);
  } catch (e) {
    // One faulty handler must not stop delivery to the others.
    console.error(e);
  }
}

/**
 * Subscribes to a native event sent to any window. Completes with the unsubscribe operation; fails with the
 * error text when the subscription cannot be made.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<() => void> {
  install_dispatch();
  const handler_id = next_handler_id++;
  handlers.set(handler_id, handler);
  let event_id: number;
  try {
    event_id = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handler_id,
    });
  } catch (e) {
    handlers.delete(handler_id);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    handlers.delete(handler_id);
    invoke('plugin:event|unlisten', { event, eventId: event_id }).catch(() => {});
  };
}

export function current_window_label(): string {
  return host()?.label ?? 'main';
}

/** What the shell tells the page of its platform ("windows" on this build too); empty outside the shell. */
export function current_platform(): string {
  return host()?.platform ?? '';
}

export function app_version(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The save-file dialog: the chosen path, or null when the user cancels. */
export function save_dialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

export function detect_windows(platform: string | undefined, user_agent: string): boolean {
  return platform === 'windows' || user_agent.includes('Windows');
}

/** Fixed when the page loads: the Linux shell reports "windows" so the page keeps the Windows texts. */
export const IS_WINDOWS: boolean = detect_windows(
  host()?.platform,
  typeof navigator === 'undefined' ? '' : navigator.userAgent,
);

/**
 * Whether the web view runs on a Linux desktop, by its user agent ("X11; Linux x86_64" in WebKitGTK and Chromium;
 * Android's Linux is no desktop). Independent of `IS_WINDOWS`, which the Linux shell keeps true: only the texts
 * that send a user to a place of the desktop read it.
 */
export function detect_linux_desktop(user_agent: string): boolean {
  return /\bLinux\b/.test(user_agent) && !user_agent.includes('Android');
}

/** Fixed when the page loads. */
export const ON_LINUX_DESKTOP: boolean = detect_linux_desktop(
  typeof navigator === 'undefined' ? '' : navigator.userAgent,
);

/** Makes the page reachable for native event delivery. Safe to call more than once. */
export function install_dispatch(): void {
  const h = host();
  if (!h || h.__dispatch === dispatch) return;
  h.__dispatch = dispatch;
  h.listen = listen;
  h.unlisten = (event: string, eventId: number) =>
    invoke<void>('plugin:event|unlisten', { event, eventId }).then(() => undefined);
}

install_dispatch();

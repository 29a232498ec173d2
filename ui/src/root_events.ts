import { listen as bridge_listen, current_platform, type EventCallback } from './bridge';
import { notify_failure } from './failure_notice';
import type { PageKey } from './constants';
import type { AppStore, AuthStateEvent, Quota, RecordingState } from './store';

type Listen = <T>(event: string, handler: EventCallback<T>) => Promise<() => void>;

interface TranscriptionResultPayload {
  text?: unknown;
  quota?: Quota | null;
}

interface TranscriptionErrorPayload {
  code?: string;
  message?: string;
  details?: unknown;
  retry_after_seconds?: number;
}

/** What the root view does with each native event it follows. */
export function root_event_handlers(store: AppStore) {
  const s = () => store.getState();
  return {
    // Unchecked: a key the root view does not know shows the main view.
    navigate: (payload: { page?: string } | null) => s().setPage(payload?.page as PageKey),
    // Followed here rather than by the main view alone, so the status is current whatever page was shown
    // while a recording ended (a session that expired mid-recognition comes back through the sign-in page).
    'recording:state': (payload: { state?: unknown } | null) => s().setRecordingState(payload?.state as RecordingState),
    'auth:state': (payload: AuthStateEvent) => {
      if (payload?.state === 'signed_in' && payload.late === true) {
        s().setSession({ state: 'signed_in', user: payload.user });
        // A session that arrived by itself while the sign-in page waited (the start-up left it there, or a
        // sign-in was under way): the main view with that account. The onboarding finishes on its own.
        if (s().page === 'onboarding') return;
        if (s().page === 'login') s().setPage('main');
        s().setError(null);
        return;
      }
      s().setSession(payload);
      if (payload?.state === 'signed_out') s().setPage('login');
    },
    'transcription:result': (payload: TranscriptionResultPayload) => {
      if (typeof payload?.text === 'string' && payload.text !== '') s().addFinalText(payload.text);
      if (payload?.quota != null) s().setQuota(payload.quota);
      s().setError(null);
    },
    'transcription:error': (payload: TranscriptionErrorPayload) => {
      const error = {
        code: payload?.code ?? '',
        message: payload?.message ?? '',
        details: payload?.details ?? null,
        retryAfterSeconds: payload?.retry_after_seconds ?? null,
      };
      s().setError(error);
      if (payload?.code === 'mic_permission_denied') s().undismissPermWarning('microphone');
      // Seen only while the main window is hidden; the native side decides.
      notify_failure(error, s().quota, current_platform());
    },
  } as const;
}

const MAIN_ONLY = ['recording:state', 'auth:state', 'transcription:result', 'transcription:error'] as const;

/**
 * Subscribes the root view's events, in order: "navigate" in every window, the other four in the main window
 * only (the pill keeps its own state). Returns the operation that ends them all (each as soon as its listen has
 * completed).
 */
export function subscribe_root_events(store: AppStore, label: string, listen: Listen = bridge_listen): () => void {
  const handlers = root_event_handlers(store);
  const names: (keyof typeof handlers)[] = ['navigate', ...(label === 'main' ? MAIN_ONLY : [])];
  let active = true;
  const stops: (() => void)[] = [];
  for (const name of names) {
    const handler = handlers[name] as (payload: unknown) => void;
    listen<unknown>(name, (e) => {
      if (active) handler(e.payload);
    }).then(
      (stop) => (active ? stops.push(stop) : stop()),
      () => {},
    );
  }
  return () => {
    active = false;
    for (const stop of stops.splice(0)) stop();
  };
}

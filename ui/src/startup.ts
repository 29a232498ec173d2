import { invoke as bridge_invoke } from './bridge';
import type { AppStore, AuthState } from './store';

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/**
 * The main window's start-up: both calls go out together (settings first), and once both have settled the
 * outcome is applied to the store in one step. A failed call changes nothing; there is no retry.
 */
export async function run_startup(
  store: AppStore,
  on_settled: () => void = () => {},
  invoke: Invoke = bridge_invoke,
): Promise<void> {
  const before = store.getState().session;
  const settings_call = invoke<{ has_completed_onboarding?: unknown } | null>('get_settings', {});
  const session_call = invoke<AuthState>('auth_get_session', {});
  const [settings, session] = await Promise.allSettled([settings_call, session_call]);
  const { setSession, setPage } = store.getState();
  // An "auth:state" that arrived meanwhile (a session loaded late) is newer than the reply.
  const answered = session.status === 'fulfilled' && store.getState().session === before;
  if (answered) setSession(session.value);
  if (settings.status === 'fulfilled' && settings.value?.has_completed_onboarding !== true) {
    setPage('onboarding');
  } else if (answered && session.value?.state === 'signed_out') {
    setPage('login');
  }
  on_settled();
}

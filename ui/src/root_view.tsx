import { createElement, useEffect, useLayoutEffect, useState } from 'react';
import { current_window_label } from './bridge';
import { subscribe_root_events } from './root_events';
import { run_startup } from './startup';
import { useAppStore, useStoreApi } from './store';
import { follow_theme } from './theme';
import { check_for_update } from './update_check';
import { AccountView } from './pages/AccountView';
import { HistoryView } from './pages/HistoryView';
import { MainView } from './pages/MainView';
import { OnboardingView } from './pages/OnboardingView';
import { PillView } from './pages/PillView';
import { SettingsView } from './pages/SettingsView';
import { SignInView } from './pages/SignInView';

/**
 * Picks what the main window shows for a page key and session; the onboarding wins over the sign-in. A session
 * that is not plainly signed in (a malformed reply included) counts as signed out.
 */
export function page_for(page: string, session_state: string | undefined) {
  if (page === 'onboarding') return OnboardingView;
  if (page === 'login' || session_state !== 'signed_in') return SignInView;
  if (page === 'settings') return SettingsView;
  if (page === 'history') return HistoryView;
  if (page === 'account') return AccountView;
  return MainView;
}

/** The page element for a page key: each page is its own component type, so a change of page remounts it. */
function render_page(page: string, session_state: string | undefined) {
  return createElement(page_for(page, session_state));
}

export function RootView() {
  const store = useStoreApi();
  const [label] = useState(current_window_label);
  // Only the main window waits for its start-up; the pill is shown from the first frame.
  const [ready, setReady] = useState(label !== 'main');
  const theme = useAppStore((s) => s.theme);
  const page = useAppStore((s) => s.page);
  const session_state = useAppStore((s) => s.session?.state);

  // Before the first paint, so a dark window never flashes light.
  useLayoutEffect(() => follow_theme(theme), [theme]);

  useEffect(() => {
    const stop_events = subscribe_root_events(store, label);
    let alive = true;
    if (label === 'main') {
      void check_for_update(store);
      void run_startup(store, () => {
        if (alive) setReady(true);
      });
    }
    return () => {
      alive = false;
      stop_events();
    };
  }, [store, label]);

  if (label === 'floating') return <PillView />;
  if (!ready) return <div className="startup-screen" data-testid="startup-screen" />;
  return render_page(page, session_state);
}

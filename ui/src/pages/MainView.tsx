import { useCallback, useEffect, useState } from 'react';
import { bar_color } from '../account';
import { invoke } from '../bridge';
import { useEvent, usePollWhileShown, useSettings } from '../hooks';
import { useAppStore, type Quota } from '../store';
import { ErrorBanner } from './ErrorBanner';
import { LevelMeter } from './LevelMeter';
import { ScratchpadList } from './ScratchpadList';
import { StatusIndicator } from './StatusIndicator';
import { UpdateBanner } from './UpdateBanner';
import type { BillingPeriod } from './error_banner_logic';
import {
  hotkey_hint,
  next_theme,
  theme_label,
  quota_percent,
  usage_pill_text,
  usage_pill_tooltip,
} from './main_view_logic';
import './MainView.css';

const PERMISSION_POLL_MS = 2000;

/** The signed-in user's page: recording state, live meter, usage, banners, the Scratchpad and the hotkey hint. */
export function MainView() {
  const recordingState = useAppStore((s) => s.recordingState);
  const history_empty = useAppStore((s) => s.history.length === 0);
  const theme = useAppStore((s) => s.theme);
  const error = useAppStore((s) => s.error);
  const session_state = useAppStore((s) => s.session?.state);
  const quota = useAppStore((s) => s.quota);
  const permWarningDismissed = useAppStore((s) => s.permWarningDismissed);
  const setError = useAppStore((s) => s.setError);
  const setQuota = useAppStore((s) => s.setQuota);
  const setPage = useAppStore((s) => s.setPage);
  const setTheme = useAppStore((s) => s.setTheme);
  const clearHistory = useAppStore((s) => s.clearHistory);
  const { settings } = useSettings();

  const [platform, setPlatform] = useState('');
  const [period, setPeriod] = useState<BillingPeriod>('monthly');

  // The root view keeps the store's recording state; a new recording clears the banner only while this view is
  // shown.
  useEvent<{ state?: unknown } | null>('recording:state', (payload) => {
    if (payload?.state === 'recording') setError(null);
  });

  // The permission poll only learns the platform here (every permission is granted on this system); it starts
  // over whenever a permission notice's dismissal changes, and pauses while the window is hidden.
  const check_permissions = useCallback((standing: () => boolean) => {
    invoke<{ platform?: unknown } | null>('check_permissions', {}).then(
      (answer) => {
        if (standing() && typeof answer?.platform === 'string') setPlatform(answer.platform);
      },
      () => {},
    );
  }, []);
  usePollWhileShown(PERMISSION_POLL_MS, check_permissions, permWarningDismissed);

  // The answer reaches the store even when the view has been left meanwhile.
  useEffect(() => {
    if (session_state !== 'signed_in') return;
    invoke<Quota>('get_quota', {}).then(setQuota, () => {});
  }, [session_state, setQuota]);

  const percent = quota_percent(quota);
  const meter_active = recordingState === 'recording' || recordingState === 'recognizing';

  return (
    <div className="page-frame main-view" data-page="main">
      <header className="main-header">
        <h1 className="page-title main-title">Zeru Zavuz</h1>
        <div className="main-actions">
          {quota && quota.plan === 'free' && (
            <button type="button" className="btn-outline-sm" onClick={() => setPage('account')}>
              Upgrade
            </button>
          )}
          {quota && (
            <button
              type="button"
              className="btn-outline-sm"
              data-testid="usage-pill"
              title={usage_pill_tooltip(quota)}
              onClick={() => setPage('account')}
            >
              {usage_pill_text(quota)}
            </button>
          )}
          <button type="button" className="btn-outline-sm" onClick={() => setTheme(next_theme(theme))}>
            {theme_label(theme)}
          </button>
          <button type="button" className="btn-outline-sm" onClick={() => setPage('history')}>
            History
          </button>
          <button type="button" className="btn-outline-sm" onClick={() => setPage('settings')}>
            Settings
          </button>
          <StatusIndicator state={recordingState} />
        </div>
      </header>

      <UpdateBanner />

      {percent !== null && (
        <div className="usage-track" data-testid="usage-bar">
          <div className="usage-fill" data-tone={bar_color(percent)} style={{ width: `${percent}%` }} />
        </div>
      )}

      {error && (
        <ErrorBanner error={error} quota={quota} period={period} onPeriodChange={setPeriod} platform={platform} />
      )}

      <div className="card meter-card">
        <LevelMeter isActive={meter_active} />
      </div>

      <div className="scratchpad-heading">
        <h2 className="scratchpad-title">Scratchpad</h2>
        <span className="scratchpad-tip">Hover a card to copy · edit · delete</span>
      </div>

      <ScratchpadList />

      <footer className="main-footer">
        <button
          type="button"
          className="clear-btn"
          disabled={history_empty}
          title="Empties the Scratchpad. History panel keeps a separate copy."
          onClick={clearHistory}
        >
          Clear
        </button>
        <span className="hotkey-hint" data-testid="hotkey-hint">
          {hotkey_hint(settings)}
        </span>
      </footer>
    </div>
  );
}

import { useEffect, useState } from 'react';
import { error_text, invoke } from '../bridge';
import { bar_color, plan_text, reset_text, upgrade_block, usage_percent, type Period } from '../account';
import { useAppStore, type Quota } from '../store';
import './AccountView.css';

export function AccountView() {
  const session = useAppStore((s) => s.session);
  const quota = useAppStore((s) => s.quota);
  const setQuota = useAppStore((s) => s.setQuota);
  const setSession = useAppStore((s) => s.setSession);
  const setPage = useAppStore((s) => s.setPage);
  const [signingOut, setSigningOut] = useState(false);
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(true);
  const [period, setPeriod] = useState<Period>('monthly');

  useEffect(() => {
    let alive = true;
    invoke<Quota>('get_quota', {})
      .then(
        (reply) => {
          if (alive) setQuota(reply);
        },
        () => {
          // The last known quota stays on screen.
        },
      )
      .finally(() => {
        if (alive) setRefreshing(false);
      });
    return () => {
      alive = false;
    };
  }, [setQuota]);

  const sign_out = async () => {
    setSigningOut(true);
    setSignOutError(null);
    try {
      await invoke('auth_logout', {});
    } catch (e) {
      // The native side still holds the session: saying "signed out" here would be untrue until the next start.
      setSigningOut(false);
      setSignOutError(error_text(e));
      return;
    }
    setSession({ state: 'signed_out' });
    setQuota(null);
    setPage('login');
    setSigningOut(false);
  };

  const user = session.state === 'signed_in' ? session.user : null;
  const used = quota?.minutes_used ?? 0;
  const total = quota?.minutes_quota ?? 0;
  const percent = usage_percent(used, total);
  const block = upgrade_block(quota, period);
  const open = (url: string) => {
    invoke('open_url', { url }).catch(() => {});
  };

  return (
    <div className="page-frame account-page" data-page="account">
      <div className="account-header">
        <h1 className="page-title">Account</h1>
        <button type="button" className="btn-outline-sm account-back" onClick={() => setPage('main')}>
          Back
        </button>
      </div>

      <div className="account-column">
        <div className="card account-card">
          <h2 className="section-heading">Signed in as</h2>
          <p className="account-email" data-testid="account-email">
            {user?.email}
          </p>
          {user?.name ? <p className="account-name">{user.name}</p> : null}
        </div>

        <div className="card account-card">
          <div className="account-plan-row">
            <span className="section-heading">Plan</span>
            <span className="account-plan" data-testid="plan">
              {plan_text(quota)}
            </span>
          </div>
          <div className="account-minutes-row">
            <span className="account-minutes" data-testid="minutes">
              {used} / {total} min
            </span>
            <span className="account-percent" data-testid="percent">
              {refreshing ? 'refreshing...' : `${percent}%`}
            </span>
          </div>
          <div className="account-track">
            <div
              className="account-fill transition-all"
              data-testid="usage-bar"
              data-color={bar_color(percent)}
              style={{ width: `${percent}%` }}
            />
          </div>
          <p className="account-reset" data-testid="reset">
            Resets {reset_text(quota?.period_resets_at)}
          </p>

          {block && (
            <div className="account-upgrade" data-testid="upgrade">
              <div className="account-toggle">
                {(['monthly', 'annual'] as const).map((p) => (
                  <button
                    key={p}
                    type="button"
                    className="account-toggle-button transition"
                    aria-pressed={period === p}
                    onClick={() => setPeriod(p)}
                  >
                    {p === 'monthly' ? (
                      'Monthly'
                    ) : (
                      <>
                        Annual <span className="account-discount">−17%</span>
                      </>
                    )}
                  </button>
                ))}
              </div>
              {block.buttons.length > 0 && (
                <div className={block.buttons[0].wide ? 'account-upgrade-wide' : 'account-upgrade-grid'}>
                  {block.buttons.map((b) => (
                    <button
                      key={b.plan}
                      type="button"
                      className={b.plan === 'pro' && !b.wide ? 'btn-primary account-upgrade-button' : 'account-upgrade-button account-outline-blue'}
                      onClick={() => open(b.url)}
                    >
                      {b.label}
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
        </div>

        <button
          type="button"
          className="btn-destructive-outline account-sign-out"
          disabled={signingOut}
          onClick={() => void sign_out()}
        >
          {signingOut ? 'Signing out...' : 'Sign out'}
        </button>
        {signOutError !== null && (
          <p className="account-sign-out-error" role="alert">
            Sign-out failed: {signOutError}
          </p>
        )}
      </div>
    </div>
  );
}

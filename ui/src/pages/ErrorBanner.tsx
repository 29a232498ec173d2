import { invoke } from '../bridge';
import { useAppStore, type ErrorRecord, type Quota } from '../store';
import { map_error_to_banner, type BannerAction, type BillingPeriod } from './error_banner_logic';

export interface ErrorBannerProps {
  error: ErrorRecord;
  quota: Quota | null;
  period: BillingPeriod;
  onPeriodChange: (period: BillingPeriod) => void;
  platform: string;
}

/** The red banner of the last failure: its sentence, the billing toggle, up to two actions and "×". */
export function ErrorBanner({ error, quota, period, onPeriodChange, platform }: ErrorBannerProps) {
  const setError = useAppStore((s) => s.setError);
  const setPage = useAppStore((s) => s.setPage);
  const banner = map_error_to_banner(error, quota, period, platform);

  const run = (action: BannerAction) => {
    setError(null);
    switch (action.kind) {
      case 'navigate':
        setPage(action.page);
        break;
      case 'open_url':
        invoke('open_url', { url: action.url }).catch(() => {});
        break;
      case 'invoke':
        invoke(action.command, action.args).catch(() => {});
        break;
    }
  };

  return (
    <div className="error-banner" role="alert" data-testid="error-banner">
      <span className="error-banner-message">{banner.message}</span>
      {banner.billingToggle && (
        <div className="billing-toggle" role="group" aria-label="Billing period">
          <button type="button" aria-pressed={period === 'monthly'} onClick={() => onPeriodChange('monthly')}>
            Monthly
          </button>
          <button type="button" aria-pressed={period === 'annual'} onClick={() => onPeriodChange('annual')}>
            Annual <span className="billing-saving">−17%</span>
          </button>
        </div>
      )}
      {banner.primary && (
        <button type="button" className="error-banner-primary" onClick={() => run(banner.primary!.action)}>
          {banner.primary.label}
        </button>
      )}
      {banner.secondary && (
        <button type="button" className="error-banner-secondary" onClick={() => run(banner.secondary!.action)}>
          {banner.secondary.label}
        </button>
      )}
      <button type="button" className="error-banner-close" aria-label="Dismiss" onClick={() => setError(null)}>
        ×
      </button>
    </div>
  );
}

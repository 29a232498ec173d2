import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { IS_WINDOWS, LOGO_IMAGE, ON_LINUX_DESKTOP } from '../constants';
import { usePollWhileShown } from '../hooks';
import { MicIcon } from '../icons';
import { useAppStore, useStoreApi } from '../store';
import './OnboardingView.css';

const POLL_MS = 1500;

/** The last answer of check_permissions, kept whole. */
export interface PermissionState {
  microphone: boolean;
  accessibility: boolean;
  platform: string;
  [key: string]: unknown;
}

const UNKNOWN_PERMISSIONS: PermissionState = { microphone: false, accessibility: false, platform: '' };

/**
 * Windows has two steps (welcome, microphone). Until the first answer names the platform the count is three,
 * as on a system that also asks for accessibility; the page hides the count until then.
 */
export function step_count(permissions: PermissionState): number {
  return permissions.platform === 'windows' ? 2 : 3;
}

const WELCOME_TEXT = IS_WINDOWS
  ? 'Hold the Caps Lock key to talk. Release, and the text appears at your cursor in any app.'
  : 'Hold the Control key to talk. Release, and the text appears at your cursor in any app.';

/** The microphone step's description: where to look when a recording gives no text, on the desktop at hand. */
export function mic_text(on_linux: boolean): string {
  return on_linux
    ? "Zeru Zavuz records only while you hold the hotkey. If a recording ever produces no text, open your desktop's sound settings and check that the right input device is chosen and not muted."
    : 'Zeru Zavuz records only while you hold the hotkey. If a recording ever produces no text, enable microphone access under Windows Settings → Privacy & security → Microphone.';
}

const MIC_TEXT = mic_text(ON_LINUX_DESKTOP);

// The steps this page can show; a third step is counted only before the platform is known.
const STEP_COUNT_SHOWN = 2;

export function OnboardingView() {
  const store = useStoreApi();
  const setPage = useAppStore((s) => s.setPage);
  const [step, setStep] = useState(0);
  const [permissions, setPermissions] = useState<PermissionState>(UNKNOWN_PERMISSIONS);

  // The poll: at once, then every 1500 ms while the page is shown (paused while the window is hidden); answers
  // apply in the order they arrive.
  const poll = useCallback((standing: () => boolean) => {
    invoke<unknown>('check_permissions', {}).then(
      (reply) => {
        if (standing() && reply && typeof reply === 'object' && !Array.isArray(reply)) {
          setPermissions(reply as PermissionState);
        }
      },
      () => {
        // The last known state stays.
      },
    );
  }, []);
  usePollWhileShown(POLL_MS, poll);

  // Each arrival on the microphone step asks for the permission again; the answer is learned from the poll.
  useEffect(() => {
    if (step === 1) invoke('request_microphone_permission', {}).catch(() => {});
  }, [step]);

  const known = permissions.platform !== '';
  const count = step_count(permissions);
  const last = Math.min(count, STEP_COUNT_SHOWN) - 1;
  const is_last = step >= last;
  const mic_granted = permissions.microphone === true;
  const can_continue = step === 0 || mic_granted;

  const finish = async () => {
    // The session as it was at the press decides where the guide leads.
    const signed_in = store.getState().session.state === 'signed_in';
    try {
      await invoke('complete_onboarding', {});
    } catch {
      // A failed save does not stop the finish; the guide shows again at the next start.
    }
    setPage(signed_in ? 'main' : 'login');
  };

  const on_primary = () => {
    if (is_last) void finish();
    else setStep((s) => s + 1);
  };

  return (
    <div className="onboarding-page bg-gradient-page" data-page="onboarding">
      <div className="onboarding-progress" style={{ visibility: known ? 'visible' : 'hidden' }}>
        {Array.from({ length: count }, (_, i) => (
          <div key={i} className="onboarding-segment transition-all" data-done={i <= step} />
        ))}
      </div>

      <div className="onboarding-body">
        {step === 0 ? (
          <Step
            picture={<img src={LOGO_IMAGE} alt="Zeru Zavuz" className="onboarding-logo shadow-lg" />}
            title="Welcome to Zeru Zavuz"
            description={WELCOME_TEXT}
          >
            <p className="onboarding-hint">Just a quick setup — takes about a minute.</p>
          </Step>
        ) : (
          <Step
            picture={
              <div className="onboarding-mic shadow-md">
                <MicIcon />
              </div>
            }
            title="Microphone Access"
            description={MIC_TEXT}
          >
            <div className="onboarding-permission">
              <span className="onboarding-badge" data-granted={mic_granted}>
                <span className="onboarding-badge-dot" />
                {mic_granted ? 'Granted' : 'Not granted'}
              </span>
              {mic_granted ? (
                <p className="onboarding-hint">✓ All set — continue to the next step</p>
              ) : (
                <button
                  type="button"
                  className="btn-primary onboarding-primary"
                  onClick={() => {
                    invoke('open_system_settings', { pane: 'microphone' }).catch(() => {});
                  }}
                >
                  Open System Settings
                </button>
              )}
            </div>
          </Step>
        )}
      </div>

      <div className="onboarding-footer">
        <button
          type="button"
          className="onboarding-back"
          disabled={step === 0}
          style={{ visibility: step === 0 ? 'hidden' : 'visible' }}
          onClick={() => setStep((s) => Math.max(0, s - 1))}
        >
          Back
        </button>
        <span className="onboarding-counter" style={{ visibility: known ? 'visible' : 'hidden' }}>
          {step + 1} / {count}
        </span>
        <button type="button" className="btn-primary onboarding-primary" disabled={!can_continue} onClick={on_primary}>
          {is_last ? 'Continue to Sign In' : 'Continue'}
        </button>
      </div>
    </div>
  );
}

function Step(props: { picture: ReactNode; title: string; description: string; children: ReactNode }) {
  return (
    <div className="onboarding-step">
      <div className="onboarding-picture">{props.picture}</div>
      <h1 className="onboarding-title">{props.title}</h1>
      <p className="onboarding-description">{props.description}</p>
      <div className="onboarding-content">{props.children}</div>
    </div>
  );
}

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { error_text, invoke } from '../bridge';
import { LOGO_IMAGE, WEB_SIGN_IN_PAGE } from '../constants';
import { useAppStore, type UserInfo } from '../store';
import { RESEND_SECONDS, code_digits, send_failure, verify_failure } from './sign_in_logic';
import './SignInView.css';

type Step = 'email' | 'code';

/** Sign-in with an e-mailed six-digit code: the e-mail step sends the code, the code step signs in. */
export function SignInView() {
  const setSession = useAppStore((s) => s.setSession);
  const setPage = useAppStore((s) => s.setPage);

  const [step, setStep] = useState<Step>('email');
  const [address, setAddress] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const field = useRef<HTMLInputElement>(null);

  // The step's field has the focus when the step shows and again when a request ends (a disabled field loses
  // it), so the user can type on at once.
  useEffect(() => {
    if (!busy) field.current?.focus();
  }, [busy, step]);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const email = address.trim();

  const send = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('auth_send_otp', { email });
      setStep('code');
      setCountdown(RESEND_SECONDS);
    } catch (e) {
      const failure = send_failure(error_text(e));
      setError(failure.message);
      if (failure.countdown !== undefined) setCountdown(failure.countdown);
    } finally {
      setBusy(false);
    }
  };

  const verify = async () => {
    setBusy(true);
    setError(null);
    try {
      const user = await invoke<UserInfo>('auth_verify_otp', { email, code });
      setSession({ state: 'signed_in', user });
      setPage('main');
    } catch (e) {
      const failure = verify_failure(error_text(e));
      setError(failure.message);
      if (failure.clear_code) setCode('');
    } finally {
      setBusy(false);
    }
  };

  const on_send = (e: FormEvent) => {
    e.preventDefault();
    if (!busy && email !== '') void send();
  };

  const on_verify = (e: FormEvent) => {
    e.preventDefault();
    if (!busy && code.length === 6) void verify();
  };

  const back_to_email = () => {
    setStep('email');
    setError(null);
    setCode('');
  };

  return (
    <div className="sign-in bg-gradient-page" data-page="login">
      <div className="sign-in-column">
        <img className="sign-in-logo shadow-lg" src={LOGO_IMAGE} alt="Zeru Zavuz" width={64} height={64} />
        <h1 className="sign-in-heading">{step === 'email' ? 'Sign in to Zeru Zavuz' : 'Check your email'}</h1>
        <p className="sign-in-lead">
          {step === 'email'
            ? "We'll email you a 6-digit code. No password required."
            : `We sent a 6-digit code to ${address}.`}
        </p>

        {step === 'email' ? (
          <form className="sign-in-form" onSubmit={on_send}>
            <input
              key="email"
              className="sign-in-field"
              type="email"
              autoComplete="email"
              placeholder="you@example.com"
              aria-label="Email"
              value={address}
              onChange={(e) => setAddress(e.target.value)}
              disabled={busy}
              ref={field}
            />
            <button type="submit" className="btn-primary sign-in-submit" disabled={busy || email === ''}>
              {busy ? 'Sending...' : 'Send code'}
            </button>
          </form>
        ) : (
          <form className="sign-in-form" onSubmit={on_verify}>
            <input
              key="code"
              className="sign-in-field sign-in-code"
              type="text"
              inputMode="numeric"
              pattern="[0-9]*"
              maxLength={6}
              autoComplete="one-time-code"
              placeholder="000000"
              aria-label="Code"
              value={code}
              onChange={(e) => setCode(code_digits(e.target.value))}
              disabled={busy}
              ref={field}
            />
            <button type="submit" className="btn-primary sign-in-submit" disabled={busy || code.length !== 6}>
              {busy ? 'Verifying...' : 'Sign in'}
            </button>
            <div className="sign-in-links">
              <button type="button" className="sign-in-link" onClick={back_to_email}>
                ← Use a different email
              </button>
              <button
                type="button"
                className="sign-in-link"
                disabled={busy || countdown > 0}
                onClick={() => void send()}
              >
                {countdown > 0 ? `Resend in ${countdown}s` : 'Resend code'}
              </button>
            </div>
          </form>
        )}

        {error !== null && (
          <div className="error-box sign-in-error" role="alert">
            {error}
          </div>
        )}

        <p className="sign-in-footer">
          Razived will never ask for your code by chat or phone.
          <br />
          Type it only here or at {WEB_SIGN_IN_PAGE}.
        </p>
      </div>
    </div>
  );
}

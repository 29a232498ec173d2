// How the sign-in page reads a failed send or verify: the service's code is looked for anywhere in the text,
// and a "retry-after: Ns" part, when present, sets the wait.

export const RESEND_SECONDS = 60;
const DEFAULT_ATTEMPTS_WAIT_SECONDS = 1800;

export interface SendFailure {
  message: string;
  /** The resend countdown to set, when the failure says how long to wait. */
  countdown?: number;
}

export interface VerifyFailure {
  message: string;
  clear_code: boolean;
}

/** The seconds of the first "retry-after: Ns" in the text, or null. */
export function retry_after_seconds(text: string): number | null {
  const m = /retry-after:\s*(\d+)s/i.exec(text);
  return m ? Number(m[1]) : null;
}

export function send_failure(text: string): SendFailure {
  const lower = text.toLowerCase();
  if (lower.includes('rate_limited')) {
    const w = retry_after_seconds(text) ?? RESEND_SECONDS;
    return { message: `Too many requests — please wait ${w}s and try again.`, countdown: w };
  }
  if (lower.includes('invalid_email')) return { message: 'That email address is invalid or not allowed.' };
  if (lower.includes('email_send_failed')) return { message: "We couldn't send the email. Please try again." };
  return { message: text };
}

export function verify_failure(text: string): VerifyFailure {
  const lower = text.toLowerCase();
  if (lower.includes('invalid_otp')) return { message: 'That code is wrong or expired. Try again.', clear_code: true };
  if (lower.includes('too_many_attempts')) {
    const m = Math.ceil((retry_after_seconds(text) ?? DEFAULT_ATTEMPTS_WAIT_SECONDS) / 60);
    return { message: `Too many attempts — wait ${m} minutes before trying again.`, clear_code: false };
  }
  return { message: text, clear_code: false };
}

/** The code field keeps digits only. */
export function code_digits(value: string): string {
  return value.replace(/[^0-9]/g, '');
}

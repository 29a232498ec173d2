import { describe, expect, it } from 'vitest';
import { code_digits, retry_after_seconds, send_failure, verify_failure } from './sign_in_logic';

describe('send failures', () => {
  it.each([
    ['RATE_LIMITED: slow down (retry-after: 42s)', 'Too many requests — please wait 42s and try again.', 42],
    ['rate_limited: slow down', 'Too many requests — please wait 60s and try again.', 60],
    ['rate_limited: x (retry-after: 0s)', 'Too many requests — please wait 0s and try again.', 0],
    ['rate_limited: also invalid_email', 'Too many requests — please wait 60s and try again.', 60],
    ['400: Invalid_Email given', 'That email address is invalid or not allowed.', undefined],
    ['502: email_send_failed', "We couldn't send the email. Please try again.", undefined],
    ['HTTP 429 (Too Many Requests) (retry-after: 5s)', 'HTTP 429 (Too Many Requests) (retry-after: 5s)', undefined],
    ['too_many_attempts: x', 'too_many_attempts: x', undefined],
    ['network error: Connection Refused', 'network error: Connection Refused', undefined],
  ])('%s', (text, message, countdown) => {
    expect(send_failure(text)).toEqual(countdown === undefined ? { message } : { message, countdown });
  });
});

describe('verify failures', () => {
  it.each([
    ['invalid_otp: wrong code', 'That code is wrong or expired. Try again.', true],
    ['TOO_MANY_ATTEMPTS: locked (retry-after: 90s)', 'Too many attempts — wait 2 minutes before trying again.', false],
    ['too_many_attempts: locked', 'Too many attempts — wait 30 minutes before trying again.', false],
    ['too_many_attempts: locked (retry-after: 0s)', 'Too many attempts — wait 0 minutes before trying again.', false],
    ['rate_limited: x (retry-after: 9s)', 'rate_limited: x (retry-after: 9s)', false],
    ['malformed sign-in response: eof', 'malformed sign-in response: eof', false],
  ])('%s', (text, message, clear_code) => {
    expect(verify_failure(text)).toEqual({ message, clear_code });
  });
});

describe('text helpers', () => {
  it('reads the first retry-after part in seconds, with any white space', () => {
    expect(retry_after_seconds('x (Retry-After:\t12s) (retry-after: 3s)')).toBe(12);
    expect(retry_after_seconds('retry-after: 12')).toBeNull();
    expect(retry_after_seconds('retry-after: -1s')).toBeNull();
  });

  it('keeps digits only', () => {
    expect(code_digits('12-34 ')).toBe('1234');
    expect(code_digits('１2a3')).toBe('23');
  });
});

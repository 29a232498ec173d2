import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StoreContext, create_app_store, type AppStore } from '../store';
import { fake_bridge, flush, memory_storage, type FakeReply } from '../test/fake';
import { SignInView } from './SignInView';

const USER = { id: 'u1', email: 'ada@example.com', name: 'Ada' };

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(replies: Record<string, FakeReply> = {}) {
  const fake = fake_bridge({
    replies: { auth_send_otp: { ok: null }, auth_verify_otp: { ok: USER }, ...replies },
  });
  const store: AppStore = create_app_store(memory_storage());
  store.getState().setPage('login');
  render(
    <StoreContext.Provider value={store}>
      <SignInView />
    </StoreContext.Provider>,
  );
  return { fake, store };
}

const email_field = () => screen.getByLabelText<HTMLInputElement>('Email');
const code_field = () => screen.getByLabelText<HTMLInputElement>('Code');
const button = (name: string | RegExp) => screen.getByRole<HTMLButtonElement>('button', { name });
const error_box = () => screen.queryByRole('alert')?.textContent ?? null;

async function to_code_step(fake: ReturnType<typeof mount>['fake'], address = ' ada@example.com ') {
  fireEvent.change(email_field(), { target: { value: address } });
  await act(async () => {
    fireEvent.click(button('Send code'));
    await flush();
  });
  return fake;
}

describe('sign-in page', () => {
  it('sends the trimmed address, then signs in with the six-digit code and opens the main view', async () => {
    const { fake, store } = mount();
    expect(document.activeElement).toBe(email_field());
    expect(button('Send code').disabled).toBe(true);
    fireEvent.change(email_field(), { target: { value: '   ' } });
    expect(button('Send code').disabled).toBe(true);
    await to_code_step(fake);
    expect(fake.calls_of('auth_send_otp')).toEqual([{ email: 'ada@example.com' }]);
    expect(screen.getByText('Check your email')).toBeTruthy();
    expect(screen.getByText('We sent a 6-digit code to ada@example.com.')).toBeTruthy();
    expect(document.activeElement).toBe(code_field());
    expect(button('Resend in 60s').disabled).toBe(true);

    fireEvent.change(code_field(), { target: { value: '12 3a45' } });
    expect(code_field().value).toBe('12345');
    expect(button('Sign in').disabled).toBe(true);
    fireEvent.submit(code_field().form!);
    expect(fake.calls_of('auth_verify_otp')).toEqual([]);
    fireEvent.change(code_field(), { target: { value: '123456' } });
    await act(async () => {
      fireEvent.click(button('Sign in'));
      await flush();
    });
    expect(fake.calls_of('auth_verify_otp')).toEqual([{ email: 'ada@example.com', code: '123456' }]);
    expect(store.getState().session).toEqual({ state: 'signed_in', user: USER });
    expect(store.getState().page).toBe('main');
  });

  it('shows the busy labels and disables the form while a request is in flight', async () => {
    const { fake } = mount({ auth_send_otp: { hold: true }, auth_verify_otp: { hold: true } });
    fireEvent.change(email_field(), { target: { value: 'ada@example.com' } });
    fireEvent.click(button('Send code'));
    expect(button('Sending...').disabled).toBe(true);
    expect(email_field().disabled).toBe(true);
    await act(async () => {
      fake.release('auth_send_otp', { ok: null });
      await flush();
    });
    fireEvent.change(code_field(), { target: { value: '654321' } });
    fireEvent.click(button('Sign in'));
    expect(button('Verifying...').disabled).toBe(true);
    expect(code_field().disabled).toBe(true);
    expect(button('← Use a different email').disabled).toBe(false);
  });

  it('a refused code empties the field; other failures are shown and the code stays', async () => {
    const { fake, store } = mount({ auth_verify_otp: { err: 'invalid_otp: Invalid OTP' } });
    await to_code_step(fake);
    fireEvent.change(code_field(), { target: { value: '111111' } });
    await act(async () => {
      fireEvent.click(button('Sign in'));
      await flush();
    });
    expect(error_box()).toBe('That code is wrong or expired. Try again.');
    expect(code_field().value).toBe('');
    expect(document.activeElement).toBe(code_field());
    expect(button('Sign in').disabled).toBe(true);
    expect(store.getState().session).toEqual({ state: 'signed_out' });

    fake.set_reply('auth_verify_otp', { err: 'keyring error: locked' });
    fireEvent.change(code_field(), { target: { value: '222222' } });
    await act(async () => {
      fireEvent.click(button('Sign in'));
      await flush();
    });
    expect(error_box()).toBe('keyring error: locked');
    expect(code_field().value).toBe('222222');
  });

  it('a rate-limited send sets the countdown from retry-after; the countdown ticks once a second', async () => {
    const { fake } = mount({ auth_send_otp: { err: 'rate_limited: slow down (retry-after: 3s)' } });
    fireEvent.change(email_field(), { target: { value: 'ada@example.com' } });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => {
      fireEvent.click(button('Send code'));
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(error_box()).toBe('Too many requests — please wait 3s and try again.');
    // "Send code" on the e-mail step does not wait for the countdown.
    expect(button('Send code').disabled).toBe(false);
    fake.set_reply('auth_send_otp', { ok: null });
    await act(async () => {
      fireEvent.click(button('Send code'));
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(error_box()).toBeNull();
    expect(button('Resend in 60s')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1000));
    expect(button('Resend in 59s')).toBeTruthy();
    for (let i = 0; i < 59; i++) act(() => void vi.advanceTimersByTime(1000));
    expect(button('Resend code').disabled).toBe(false);
  });

  it('going back keeps the address and drops the code and the error', async () => {
    const { fake } = mount({ auth_verify_otp: { err: 'HTTP 500 (Internal Server Error)' } });
    await to_code_step(fake);
    fireEvent.change(code_field(), { target: { value: '123456' } });
    await act(async () => {
      fireEvent.click(button('Sign in'));
      await flush();
    });
    expect(error_box()).toBe('HTTP 500 (Internal Server Error)');
    fireEvent.click(button('← Use a different email'));
    expect(error_box()).toBeNull();
    expect(email_field().value).toBe('ada@example.com');
    await to_code_step(fake, 'ada@example.com');
    expect(code_field().value).toBe('');
  });
});

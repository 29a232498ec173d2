import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_OUT, assert_eventually, default_replies, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const QUOTA = {
  plan: 'free',
  minutes_used: 24,
  minutes_quota: 30,
  period_resets_at: '2026-12-31T12:00:00Z',
  upgrade_urls: {
    pro: { monthly: 'https://pay.test/payment/pro-m', annual: 'https://pay.test/payment/pro-a' },
    max: { monthly: 'https://pay.test/payment/max-m', annual: 'https://pay.test/payment/max-a' },
  },
};

const NOTES = [
  'Pick up the parcel before six, and call the garage about the brakes.',
  'Draft for the team: the release moves to Thursday so the translations can land first.\nSecond line kept as spoken.',
];

const css = (page, selector, prop) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

async function open_main(options = {}) {
  const opened = await suite.open({
    replies: { get_quota: { ok: QUOTA }, open_url: { ok: null }, open_system_settings: { ok: null }, ...options.replies },
    storage: { 'voice-assistant-history': JSON.stringify(options.notes ?? NOTES), ...options.storage },
    color_scheme: options.color_scheme,
  });
  await opened.page.locator('[data-page="main"]').waitFor();
  await opened.fake.until_subscribed('audio:volume');
  await opened.fake.until_subscribed('recording:state');
  return opened;
}

/** Colours of the canvas at the given CSS points, as [r, g, b, a]. */
async function canvas_pixels(page, selector, points) {
  return page.locator(selector).evaluate((canvas, pts) => {
    const r = canvas.width / canvas.getBoundingClientRect().width;
    const ctx = canvas.getContext('2d');
    return pts.map(([x, y]) => [...ctx.getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data]);
  }, points);
}

async function color_of(page, variable) {
  return page.evaluate((v) => {
    const probe = document.createElement('div');
    probe.style.color = `var(${v})`;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, variable);
}

describe('main view', () => {
  test('follows a dictation: status line, level meter, the new card, usage from the result', async () => {
    const { page, context, fake, errors } = await open_main();
    const status = page.getByTestId('status');
    assert.equal(await status.textContent(), 'Ready');
    assert.equal(await page.getByTestId('usage-pill').textContent(), 'FREE · 24 / 30 min');
    assert.equal(await page.getByTestId('usage-pill').getAttribute('title'), `Resets ${await page.evaluate((s) => new Date(s).toLocaleDateString(), QUOTA.period_resets_at)}`);
    assert.equal(await css(page, '.usage-fill', 'background-color'), await color_of(page, '--amber-500'));
    assert.equal(await page.getByTestId('hotkey-hint').textContent(), 'Hold Caps Lock to start · Release to stop · Esc to cancel');

    await fake.emit('recording:state', { state: 'recording' });
    await assert_eventually(async () => assert.equal(await status.textContent(), 'Recording...'));
    assert.equal(await css(page, '[data-testid="status"]', 'color'), await color_of(page, '--red-500'));
    assert.equal(await page.locator('.status-dot').count(), 1);
    for (let i = 0; i < 40; i++) await fake.emit('audio:volume', { level: i === 39 ? 1 : 0.5 });
    // The newest bar (at the right) is red at level 1; the oldest, at level 0.5, is yellow.
    await assert_eventually(async () => {
      const box = await page.getByTestId('level-meter').boundingBox();
      const b = (box.width - 78) / 40;
      const [right, left] = await canvas_pixels(page, '[data-testid="level-meter"]', [
        [39 * (b + 2) + b / 2, box.height / 2],
        [b / 2, box.height / 2],
      ]);
      assert.ok(right[0] > 200 && right[1] < 60, `right bar ${right}`);
      assert.ok(left[0] > 200 && left[1] > 200 && left[2] < 60, `left bar ${left}`);
    });
    await screenshot(page, 'main-recording-light');

    await fake.emit('recording:state', { state: 'recognizing' });
    await assert_eventually(async () => assert.equal(await status.textContent(), 'Recognizing...'));
    await assert_eventually(async () => assert.equal(await status.textContent(), 'Almost done...'), 4000);
    await fake.emit('transcription:result', {
      request_id: 'r1',
      text: 'A third note, just dictated.',
      duration_ms: 1200,
      billed_seconds: 2,
      quota: { ...QUOTA, minutes_used: 29 },
    });
    await fake.emit('recording:state', { state: 'done' });
    await assert_eventually(async () => assert.equal(await status.textContent(), 'Done'));
    const cards = page.getByTestId('scratchpad-card');
    await assert_eventually(async () => assert.equal(await cards.count(), 3));
    assert.equal(await cards.nth(2).textContent(), 'A third note, just dictated.');
    assert.equal(await page.getByTestId('usage-pill').textContent(), 'FREE · 29 / 30 min');
    assert.equal(await css(page, '.usage-fill', 'background-color'), await color_of(page, '--red-500'));
    // Idle again: 40 flat bars in the idle colour.
    await assert_eventually(async () => {
      const box = await page.getByTestId('level-meter').boundingBox();
      const [top] = await canvas_pixels(page, '[data-testid="level-meter"]', [[box.width - 2, 5]]);
      assert.equal(top[3], 0);
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page, context, fake } = await open_main({ color_scheme: scheme });
      await fake.emit('recording:state', { state: 'recording' });
      for (let i = 0; i < 40; i++) await fake.emit('audio:volume', { level: Math.abs(Math.sin(i / 4)) * 0.7 });
      await page.waitForTimeout(100);
      await screenshot(page, `main-${scheme}`);
      await context.close();
    }
  });

  test('the Scratchpad: buttons on hover, copy, edit with Ctrl+Enter, delete, Clear', async () => {
    const { page, context } = await open_main();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.url });
    const first = page.getByTestId('scratchpad-card').first();
    const actions = first.locator('.scratchpad-actions');
    assert.equal(await actions.evaluate((el) => getComputedStyle(el).opacity), '0');
    await first.hover();
    await assert_eventually(async () => assert.equal(await actions.evaluate((el) => getComputedStyle(el).opacity), '1'));

    await first.getByRole('button', { name: 'Copy' }).click();
    await first.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), NOTES[0]);
    await first.getByRole('button', { name: 'Copy' }).waitFor({ timeout: 3000 });

    await page.getByTestId('scratchpad-card').nth(1).hover();
    await page.getByTestId('scratchpad-card').nth(1).getByRole('button', { name: 'Edit' }).click();
    const field = page.getByLabel('Edit text');
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    assert.equal(await field.evaluate((el) => el.selectionEnd - el.selectionStart), NOTES[1].length);
    assert.equal(await field.getAttribute('rows'), '2');
    assert.equal(await page.locator('.scratchpad-edit-hint').textContent(), 'Ctrl+Enter save · Esc cancel');
    await screenshot(page, 'main-editing');
    await field.fill('  Edited draft.  ');
    await field.press('Control+Enter');
    await assert_eventually(async () => assert.equal(await page.getByLabel('Edit text').count(), 0));
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('voice-assistant-history')));
    assert.deepEqual(await stored(), [NOTES[0], 'Edited draft.']);

    await first.hover();
    await first.getByRole('button', { name: 'Delete' }).click();
    assert.deepEqual(await stored(), ['Edited draft.']);

    const clear = page.getByRole('button', { name: 'Clear' });
    assert.equal(await clear.getAttribute('title'), 'Empties the Scratchpad. History panel keeps a separate copy.');
    await clear.click();
    assert.deepEqual(await stored(), []);
    await page.getByText('Capture quick thoughts with your voice').waitFor();
    assert.equal(await clear.isDisabled(), true);
    assert.equal(await css(page, '.clear-btn', 'opacity'), '0.4');
    await context.close();
  });
});

// Each code the banner knows, with what the user must see.
const BANNER_CASES = [
  ['no_microphone', {}, 'No microphone detected. Check your audio device connection.', []],
  ['mic_permission_denied', { message: 'Windows is blocking microphone access for Zeru Zavuz. Open Settings → Privacy & security → Microphone and turn it on.' }, 'Windows is blocking microphone access for Zeru Zavuz. Open Settings → Privacy & security → Microphone and turn it on.', ['Open Settings']],
  ['audio_error', {}, 'Audio device error. Try a different input device in Settings.', ['Open Settings']],
  ['audio_pack_error', { message: 'Audio encoding failed: out of memory' }, 'Audio encoding failed: out of memory', []],
  ['hotkey_conflict', {}, 'Hotkey is taken by another app. Change it in Settings.', ['Open Settings']],
  ['network_error', { details: { raw: 'connection refused' } }, 'Network error. Please check your connection.', []],
  ['bad_response', {}, 'Server returned an unexpected response. Try again.', []],
  ['unauthorized', {}, 'Your session expired. Please sign in again.', ['Sign in']],
  ['payment_required', { details: { upgrade_path: 'pro_or_max' } }, 'Free quota exhausted. Upgrade to keep transcribing.', ['Monthly', 'Annual −17%', 'Pro — $9.99/mo', 'Max — $14.99/mo']],
  ['quota_exceeded', { details: { upgrade_path: 'max' } }, 'Pro quota exhausted. Upgrade to Max for more.', ['Monthly', 'Annual −17%', 'Max — $14.99/mo']],
  ['quota_exceeded', { details: { period_resets_at: 'the first of the month' } }, 'Max quota exhausted. Resets the first of the month.', []],
  ['rate_limited', { retry_after_seconds: 30 }, 'Too many requests. Try again in 30s.', []],
  ['rate_limited', {}, 'Too many requests. Slow down and try again.', []],
  ['audio_too_long', {}, 'Recording was too long (max 5 minutes). Try a shorter clip.', []],
  ['audio_empty', {}, 'No audio captured. Try again — speak after the pill appears.', []],
  ['asr_upstream_error', {}, 'Transcription service hiccup. Please try again.', []],
  ['asr_timeout', {}, 'Transcription service hiccup. Please try again.', []],
  ['upgrade_required', {}, 'Your app version is too old. Please update Zeru Zavuz from the website.', []],
  ['forbidden', { message: 'Forbidden' }, 'Forbidden', []],
];

describe('error banner', () => {
  test('every code shows its sentence and buttons, and the same sentence goes to the desktop notification', async () => {
    const { page, context, fake } = await open_main({ replies: { 'plugin:notification|notify': { ok: null } } });
    const banner = page.getByTestId('error-banner');
    await page.getByTestId('usage-pill').waitFor();
    for (const [i, [code, extra, message, buttons]] of BANNER_CASES.entries()) {
      await fake.emit('transcription:error', { code, message: extra.message ?? 'raw', ...extra });
      await assert_eventually(async () => assert.equal(await banner.locator('.error-banner-message').textContent(), message));
      const labels = await banner.getByRole('button').allTextContents();
      assert.deepEqual(labels, [...buttons, '×'], code);
      const notified = await fake.calls_of('plugin:notification|notify');
      assert.deepEqual(notified.length, i + 1, code);
      assert.deepEqual(notified[i], { body: message }, code);
    }
    await context.close();
  });

  test('the buttons act and close the banner; the billing toggle changes prices and links', async () => {
    const { page, context, fake } = await open_main();
    await page.getByTestId('usage-pill').waitFor();
    const banner = page.getByTestId('error-banner');
    await fake.emit('transcription:error', { code: 'payment_required', message: 'x', details: { upgrade_path: 'pro_or_max' } });
    await banner.waitFor();
    assert.equal(await css(page, '.billing-saving', 'color'), await color_of(page, '--emerald-600'));
    await screenshot(page, 'banner');
    await banner.getByRole('button', { name: /Annual/ }).click();
    // The toggle's colours pass over in 150 ms.
    await assert_eventually(async () => {
      assert.equal(await css(page, '.billing-saving', 'color'), await color_of(page, '--emerald-200'));
      assert.equal(
        await css(page, '.billing-toggle > button[aria-pressed="true"]', 'background-color'),
        await color_of(page, '--red-600'),
      );
    });
    await banner.getByRole('button', { name: 'Max — $149/yr' }).click();
    await banner.waitFor({ state: 'detached' });
    assert.deepEqual(await fake.calls_of('open_url'), [{ url: 'https://pay.test/payment/max-a' }]);

    await fake.emit('transcription:error', { code: 'mic_permission_denied', message: 'Blocked by Windows.' });
    await banner.getByRole('button', { name: 'Open Settings' }).click();
    assert.deepEqual(await fake.calls_of('open_system_settings'), [{ pane: 'microphone' }]);

    await fake.emit('transcription:error', { code: 'hotkey_conflict', message: 'x' });
    await banner.getByRole('button', { name: 'Open Settings' }).click();
    await page.locator('[data-page="settings"]').waitFor();
    await fake.emit('navigate', { page: 'main' });
    await page.locator('[data-page="main"]').waitFor();

    // The error outlives a page change; a new recording clears it.
    await fake.emit('transcription:error', { code: 'audio_empty', message: 'x' });
    await banner.waitFor();
    await fake.emit('navigate', { page: 'settings' });
    await page.locator('[data-page="settings"]').waitFor();
    await fake.emit('navigate', { page: 'main' });
    await banner.waitFor();
    await fake.until_subscribed('recording:state');
    await fake.emit('recording:state', { state: 'recording' });
    await banner.waitFor({ state: 'detached' });

    await fake.emit('transcription:error', { code: 'unauthorized', message: 'x' });
    await banner.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('[data-page="login"]').waitFor();
    await context.close();
  });

  test('the banner in the dark theme', async () => {
    const { page, context, fake } = await open_main({ color_scheme: 'dark' });
    await fake.emit('transcription:error', { code: 'audio_error', message: 'x' });
    await page.getByTestId('error-banner').waitFor();
    assert.equal(await css(page, '.error-banner', 'color'), await color_of(page, '--red-200'));
    await screenshot(page, 'banner-dark', { clip: { x: 0, y: 0, width: 800, height: 140 } });
    await context.close();
  });
});

describe('recording pill', () => {
  test('draws 28 white bars, resets on idle, keeps its transparent frame, cancels with ESC', async () => {
    const { page, context, fake, errors } = await suite.open({
      label: 'floating',
      color_scheme: 'dark',
      device_scale_factor: 2,
    });
    await page.locator('[data-page="pill"]').waitFor();
    await fake.until_subscribed('audio:volume');
    const meter = page.getByTestId('pill-meter');
    const box = await meter.boundingBox();
    assert.equal(box.height, 20);
    await assert_eventually(async () =>
      assert.deepEqual(await meter.evaluate((c) => [c.width, c.height]), [Math.round(box.width * 2), 40]),
    );
    const slot = box.width / 28;
    const centre = (i) => [slot * (i + 0.5), box.height / 2];
    // At rest every bar is 2 px high: nothing 4 px above the centre line.
    await assert_eventually(async () => {
      const [mid, above] = await canvas_pixels(page, '[data-testid="pill-meter"]', [centre(27), [centre(27)[0], 4]]);
      assert.ok(mid[3] > 100 && mid[0] > 200, `centre ${mid}`);
      assert.equal(above[3], 0);
    });
    for (let i = 0; i < 28; i++) await fake.emit('audio:volume', { level: Math.abs(Math.sin(i / 3)) * 0.3 });
    await fake.emit('audio:volume', { level: 0.5 });
    await assert_eventually(async () => {
      const [top] = await canvas_pixels(page, '[data-testid="pill-meter"]', [[centre(27)[0], 1]]);
      assert.ok(top[3] > 200, `full-height bar ${top}`);
    });
    await screenshot(page, 'pill', { omitBackground: true });

    await fake.emit('recording:state', { state: 'idle' });
    await assert_eventually(async () => {
      const [top] = await canvas_pixels(page, '[data-testid="pill-meter"]', [[centre(27)[0], 1]]);
      assert.equal(top[3], 0);
    });
    assert.equal(await css(page, '.pill-dot-core', 'background-color'), await color_of(page, '--sky-400'));
    await screenshot(page, 'pill-idle', { omitBackground: true });

    await page.getByRole('button', { name: 'ESC' }).click();
    assert.deepEqual(await fake.calls_of('cancel_recording'), [{}]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('sign-in page', () => {
  test('e-mail, code, and on to the main view with the scripted verify', async () => {
    const { page, context, fake, errors } = await suite.open({
      replies: {
        auth_get_session: { ok: SIGNED_OUT },
        auth_send_otp: { ok: null },
        auth_verify_otp: { hold: true },
      },
    });
    await page.locator('[data-page="login"]').waitFor();
    await page.getByText('Sign in to Zeru Zavuz').waitFor();
    await screenshot(page, 'sign-in');
    const email = page.getByLabel('Email');
    assert.equal(await email.evaluate((el) => el === document.activeElement), true);

    // The web view's own check of the address stops the submission.
    await email.fill('not-an-address');
    await email.press('Enter');
    assert.deepEqual(await fake.calls_of('auth_send_otp'), []);

    await email.fill('ada@example.com');
    await email.press('Enter');
    await page.getByText('Check your email').waitFor();
    assert.deepEqual(await fake.calls_of('auth_send_otp'), [{ email: 'ada@example.com' }]);
    await page.getByText('We sent a 6-digit code to ada@example.com.').waitFor();
    await page.getByRole('button', { name: 'Resend in 60s' }).waitFor();
    await page.getByRole('button', { name: 'Resend in 59s' }).waitFor({ timeout: 2500 });

    const code = page.getByLabel('Code');
    await code.pressSequentially('12-34 56');
    assert.equal(await code.inputValue(), '123456');
    await code.fill('');
    await page.evaluate(() => {
      const el = document.querySelector('input[aria-label="Code"]');
      el.focus();
    });
    await page.keyboard.insertText('12-34 56');
    assert.equal(await code.inputValue(), '1234');
    await code.press('Enter');
    assert.deepEqual(await fake.calls_of('auth_verify_otp'), []);
    await code.fill('482913');
    await screenshot(page, 'sign-in-code');
    await code.press('Enter');
    await page.getByRole('button', { name: 'Verifying...' }).waitFor();
    const user = { id: 'u-7', email: 'ada@example.com', name: 'Ada' };
    await fake.release('auth_verify_otp', { ok: user });
    await page.locator('[data-page="main"]').waitFor();
    assert.deepEqual(await fake.calls_of('auth_verify_otp'), [{ email: 'ada@example.com', code: '482913' }]);
    await assert_eventually(async () => assert.equal((await fake.calls_of('get_quota')).length, 1));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('refusals: rate limit with its countdown, a wrong code, too many attempts', async () => {
    const { page, context, fake } = await suite.open({
      color_scheme: 'dark',
      replies: {
        ...default_replies(),
        auth_get_session: { ok: SIGNED_OUT },
        auth_send_otp: { err: 'rate_limited: Too many requests (retry-after: 42s)' },
        auth_verify_otp: { err: 'invalid_otp: Invalid OTP' },
      },
    });
    await page.locator('[data-page="login"]').waitFor();
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.getByText('Too many requests — please wait 42s and try again.').waitFor();
    assert.equal(await css(page, '.sign-in-error', 'color'), await color_of(page, '--red-300'));
    await screenshot(page, 'sign-in-refused-dark');

    await fake.set_reply('auth_send_otp', { ok: null });
    await page.getByRole('button', { name: 'Send code' }).click();
    const code = page.getByLabel('Code');
    await code.fill('000000');
    await code.press('Enter');
    await page.getByText('That code is wrong or expired. Try again.').waitFor();
    assert.equal(await code.inputValue(), '');
    await fake.set_reply('auth_verify_otp', { err: 'too_many_attempts: locked (retry-after: 90s)' });
    await code.fill('000001');
    await code.press('Enter');
    await page.getByText('Too many attempts — wait 2 minutes before trying again.').waitFor();
    await page.getByRole('button', { name: '← Use a different email' }).click();
    await page.getByText('Sign in to Zeru Zavuz').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await page.getByLabel('Email').inputValue(), 'ada@example.com');
    await context.close();
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SETTINGS, SIGNED_OUT, assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const NEW_USER = { get_settings: { ok: { ...SETTINGS, has_completed_onboarding: false } } };

async function open_onboarding(options = {}) {
  const opened = await suite.open({ ...options, replies: { ...NEW_USER, ...(options.replies ?? {}) } });
  await opened.page.locator('[data-page="onboarding"]').waitFor();
  return opened;
}

const counter = (page) => page.locator('.onboarding-counter');
const button = (page, name) => page.getByRole('button', { name, exact: true });
// Lets the 150 ms colour transitions finish before a screenshot.
const settle = () => new Promise((r) => setTimeout(r, 250));
const count_calls = async (fake, cmd) => (await fake.calls_of(cmd)).length;

describe('onboarding', () => {
  test('two steps on Windows; finishing records it and leads to the main view when signed in', async () => {
    const { page, context, fake, errors } = await open_onboarding({ storage: { 'voice-assistant-theme': 'light' } });
    await assert_eventually(async () => assert.equal(await counter(page).textContent(), '1 / 2'));
    assert.equal(await page.locator('.onboarding-segment').count(), 2);
    assert.equal(await page.getByRole('heading').textContent(), 'Welcome to Zeru Zavuz');
    assert.equal(await page.getByAltText('Zeru Zavuz').isVisible(), true);
    assert.equal(await page.locator('.onboarding-back').isVisible(), false);
    assert.equal(await page.locator('.onboarding-back').isDisabled(), true);
    assert.equal(await count_calls(fake, 'request_microphone_permission'), 0);
    await settle();
    await screenshot(page, 'onboarding-welcome-light');

    await button(page, 'Continue').click();
    await page.getByRole('heading', { name: 'Microphone Access' }).waitFor();
    assert.equal(await counter(page).textContent(), '2 / 2');
    assert.equal(await page.locator('.onboarding-badge').textContent(), 'Granted');
    await page.getByText('✓ All set — continue to the next step').waitFor();
    assert.equal(await button(page, 'Continue').count(), 0);
    assert.equal(await count_calls(fake, 'request_microphone_permission'), 1);
    await settle();
    await screenshot(page, 'onboarding-microphone-light');

    // Back and on again asks for the permission a second time.
    await button(page, 'Back').click();
    await page.getByRole('heading', { name: 'Welcome to Zeru Zavuz' }).waitFor();
    await button(page, 'Continue').click();
    await assert_eventually(async () => assert.equal(await count_calls(fake, 'request_microphone_permission'), 2));

    await fake.set_reply('complete_onboarding', { hold: true });
    await button(page, 'Continue to Sign In').click();
    assert.equal(await page.locator('[data-page="onboarding"]').count(), 1);
    await fake.release('complete_onboarding', { ok: null });
    await page.locator('[data-page="main"]').waitFor();
    assert.deepEqual(await fake.calls_of('complete_onboarding'), [{}]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the microphone step sends a Linux user to the sound settings and a Windows user to Windows Settings', async () => {
    const windows_ua = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Edg/120';
    const linux_ua = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
    for (const [user_agent, says, never] of [
      [linux_ua, "open your desktop's sound settings and check that the right input device is chosen and not muted.", 'Windows'],
      [windows_ua, 'enable microphone access under Windows Settings → Privacy & security → Microphone.', 'sound settings'],
    ]) {
      const { page, context } = await open_onboarding({ user_agent });
      // The platform the shell reports still decides the rest: the Caps Lock welcome and the two steps.
      await page.getByText('Hold the Caps Lock key to talk.', { exact: false }).waitFor();
      await button(page, 'Continue').click();
      const description = page.locator('.onboarding-description');
      await page.getByRole('heading', { name: 'Microphone Access' }).waitFor();
      const text = await description.textContent();
      assert.ok(text.endsWith(says), text);
      assert.ok(!text.includes(never), text);
      assert.equal(await counter(page).textContent(), '2 / 2');
      await context.close();
    }
  });

  test('signed out, the finish leads to the sign-in page, also when complete_onboarding fails', async () => {
    const { page, context, fake } = await open_onboarding({
      color_scheme: 'dark',
      replies: { auth_get_session: { ok: SIGNED_OUT }, complete_onboarding: { err: 'settings save error: x' } },
    });
    await settle();
    await screenshot(page, 'onboarding-welcome-dark');
    await button(page, 'Continue').click();
    await page.locator('.onboarding-badge', { hasText: /^Granted$/ }).waitFor();
    await settle();
    await screenshot(page, 'onboarding-microphone-dark');
    await button(page, 'Continue to Sign In').click();
    await page.locator('[data-page="login"]').waitFor();
    assert.equal(await count_calls(fake, 'complete_onboarding'), 1);
    await context.close();
  });

  test('a microphone that is not granted blocks the finish and offers the system settings', async () => {
    const denied = { microphone: false, mic_status: 'denied', accessibility: true, platform: 'windows' };
    const { page, context, fake } = await open_onboarding({
      replies: { check_permissions: { ok: denied } },
      storage: { 'voice-assistant-theme': 'light' },
    });
    await button(page, 'Continue').click();
    await page.locator('.onboarding-badge', { hasText: 'Not granted' }).waitFor();
    assert.equal(await button(page, 'Continue to Sign In').isDisabled(), true);
    await settle();
    await screenshot(page, 'onboarding-not-granted-light');
    await button(page, 'Open System Settings').click();
    assert.deepEqual(await fake.calls_of('open_system_settings'), [{ pane: 'microphone' }]);

    // The poll picks up the change within 1.5 s.
    await fake.set_reply('check_permissions', { ok: { ...denied, microphone: true, mic_status: 'authorized' } });
    await page.locator('.onboarding-badge', { hasText: /^Granted$/ }).waitFor({ timeout: 3000 });
    assert.equal(await button(page, 'Continue to Sign In').isDisabled(), false);
    await context.close();
  });

  test('polls every 1500 ms while shown and stops when the page goes; the count shows once the platform is known', async () => {
    const { page, context, fake } = await open_onboarding({ replies: { check_permissions: { hold: true } } });
    // Before the first answer the count is not shown.
    assert.equal(await counter(page).isVisible(), false);
    await fake.release('check_permissions', {
      ok: { microphone: true, mic_status: 'authorized', accessibility: true, platform: 'windows' },
    });
    await assert_eventually(async () => assert.equal(await counter(page).textContent(), '1 / 2'));
    assert.equal(await counter(page).isVisible(), true);
    await fake.set_reply('check_permissions', {
      ok: { microphone: true, mic_status: 'authorized', accessibility: true, platform: 'windows' },
    });
    const start = await count_calls(fake, 'check_permissions');
    await new Promise((r) => setTimeout(r, 3200));
    const polled = (await count_calls(fake, 'check_permissions')) - start;
    assert.ok(polled >= 2 && polled <= 3, `polled ${polled} times in 3.2 s`);

    await fake.emit('navigate', { page: 'settings' });
    await page.locator('[data-page="settings"]').waitFor();
    const after_leave = await count_calls(fake, 'check_permissions');
    await new Promise((r) => setTimeout(r, 1700));
    assert.equal(await count_calls(fake, 'check_permissions'), after_leave);
    await context.close();
  });
});

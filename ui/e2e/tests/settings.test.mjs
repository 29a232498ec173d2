import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SETTINGS, assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const DEVICES = [
  { id: 'USB Mic', name: 'USB Mic', is_default: false },
  { id: 'Built-in Microphone', name: 'Built-in Microphone', is_default: true },
  { id: 'Unknown', name: 'Unknown', is_default: false },
];

async function open_settings(options = {}) {
  const opened = await suite.open({
    ...options,
    replies: { get_audio_devices: { ok: DEVICES }, ...(options.replies ?? {}) },
  });
  await opened.page.locator('[data-page="main"]').waitFor();
  await opened.fake.emit('navigate', { page: 'settings' });
  await opened.page.locator('[data-page="settings"]').waitFor();
  return opened;
}

const select = (page, name) => page.getByRole('combobox', { name });
const saves = async (fake) => (await fake.calls_of('save_settings')).map((a) => a.settings);
const option_texts = (locator) => locator.locator('option').allTextContents();
const selected_text = (locator) => locator.evaluate((el) => el.options[el.selectedIndex]?.text ?? null);

describe('settings page', () => {
  test('shows the stored settings and saves the whole record on every change', async () => {
    const { page, context, fake, errors } = await open_settings({ storage: { 'voice-assistant-theme': 'light' } });
    const device = select(page, 'Input device');
    await assert_eventually(async () =>
      assert.deepEqual(await option_texts(device), ['System default', 'USB Mic', 'Built-in Microphone (default)', 'Unknown']),
    );
    assert.equal(await page.getByTestId('account-email').textContent(), 'ada@example.com');
    assert.deepEqual(await option_texts(select(page, 'Trigger key')), ['Caps Lock', 'Ctrl']);
    assert.deepEqual(await option_texts(select(page, 'Recording mode')), [
      'Hold to record, release to stop',
      'Double-tap to start/stop',
    ]);
    assert.equal(await selected_text(select(page, 'Theme')), 'System');
    assert.equal(await page.getByRole('checkbox', { name: 'Auto-paste after recognition' }).isChecked(), true);
    await screenshot(page, 'settings-light');

    await device.selectOption('USB Mic');
    await select(page, 'Recording mode').selectOption('toggle');
    // A click on the row's text toggles its check box.
    await page.getByText('Launch at login').click();
    await page.getByText('Auto-paste after recognition').click();
    await page.getByText(/^Auto-paste disabled/).waitFor();
    await device.selectOption({ label: 'System default' });
    await assert_eventually(async () => assert.equal((await saves(fake)).length, 5));
    const want = [
      { audio_device_id: 'USB Mic' },
      { audio_device_id: 'USB Mic', recording_mode: 'toggle' },
      { audio_device_id: 'USB Mic', recording_mode: 'toggle', auto_start: true },
      { audio_device_id: 'USB Mic', recording_mode: 'toggle', auto_start: true, auto_paste: false },
      { audio_device_id: null, recording_mode: 'toggle', auto_start: true, auto_paste: false },
    ];
    assert.deepEqual(await saves(fake), want.map((w) => ({ ...SETTINGS, ...w })));
    await page.locator('.settings-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await screenshot(page, 'settings-bottom-light');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a chosen theme is saved and applied to the window at once', async () => {
    const { page, context, fake } = await open_settings({ storage: { 'voice-assistant-theme': 'light' } });
    const is_dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    assert.equal(await is_dark(), false);
    await select(page, 'Theme').selectOption('dark');
    assert.equal(await is_dark(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('voice-assistant-theme')), 'dark');
    await assert_eventually(async () => assert.equal((await saves(fake)).at(-1)?.theme, 'dark'));
    await screenshot(page, 'settings-dark');
    await context.close();
  });

  test('Ctrl as the trigger shows the information button with its tooltip', async () => {
    const { page, context } = await open_settings({
      replies: { get_settings: { ok: { ...SETTINGS, hotkey_key: 'control' } } },
      storage: { 'voice-assistant-theme': 'dark' },
    });
    const info = page.getByRole('button', { name: 'About using Ctrl as the trigger key' });
    await info.waitFor();
    const tip = page.getByRole('tooltip');
    const opacity = () => tip.evaluate((el) => getComputedStyle(el).opacity);
    assert.equal(await opacity(), '0');
    await info.hover();
    await assert_eventually(async () => assert.equal(await opacity(), '1'));
    assert.match(await tip.textContent(), /^Hold Ctrl to dictate\./);
    await screenshot(page, 'settings-ctrl-tooltip-dark');
    // The click does nothing but focus; the trigger stays Ctrl.
    await info.click();
    assert.equal(await selected_text(select(page, 'Trigger key')), 'Ctrl');
    await select(page, 'Trigger key').selectOption({ label: 'Caps Lock' });
    await info.waitFor({ state: 'detached' });
    await context.close();
  });

  test('a failed save shows its text until the next change; a stored device that is absent shows as System default', async () => {
    const { page, context, fake } = await open_settings({
      replies: {
        get_settings: { ok: { ...SETTINGS, audio_device_id: 'Unplugged Headset', hotkey_key: 'shift' } },
        save_settings: { err: 'settings save error: disk full' },
      },
    });
    assert.equal(await selected_text(select(page, 'Input device')), 'System default');
    // "shift" is not offered on Windows: the list shows its first entry and no information button.
    assert.equal(await selected_text(select(page, 'Trigger key')), 'Caps Lock');
    assert.equal(await page.getByRole('button', { name: /About using Ctrl/ }).count(), 0);

    await page.getByRole('checkbox', { name: 'Launch at login' }).click();
    const status = page.getByRole('status');
    await assert_eventually(async () => assert.equal(await status.textContent(), 'Save failed: settings save error: disk full'));
    assert.equal(await page.getByRole('checkbox', { name: 'Launch at login' }).isChecked(), true);
    // The stored values are sent unchanged with the one change.
    assert.deepEqual((await saves(fake))[0], {
      ...SETTINGS,
      audio_device_id: 'Unplugged Headset',
      hotkey_key: 'shift',
      auto_start: true,
    });
    await screenshot(page, 'settings-save-failed-light');

    await fake.set_reply('save_settings', { hold: true });
    await page.getByRole('checkbox', { name: 'Launch at login' }).click();
    await status.waitFor({ state: 'detached' });
    await fake.release('save_settings', { ok: null });
    await context.close();
  });

  test('settings that could not be loaded are never saved: the controls stay disabled', async () => {
    const { page, context, fake } = await open_settings({
      replies: { get_settings: { err: 'lock error: poisoned' } },
    });
    // Start-up's own get_settings failed as well, so the onboarding was skipped; the page loads its own copy.
    const status = page.getByRole('status');
    await assert_eventually(async () =>
      assert.equal(await status.textContent(), 'Could not load settings: lock error: poisoned'),
    );
    for (const name of ['Input device', 'Trigger key', 'Recording mode', 'Theme']) {
      assert.equal(await select(page, name).isDisabled(), true, name);
    }
    assert.equal(await page.getByRole('checkbox', { name: 'Launch at login' }).isDisabled(), true);
    await page.getByText('Launch at login').click({ force: true });
    assert.deepEqual(await saves(fake), []);
    // The account button and Back still work.
    await page.getByRole('button', { name: /Manage/ }).click();
    await page.locator('[data-page="account"]').waitFor();
    await context.close();
  });

  test('the device list is asked for once per showing; a failed list offers only System default', async () => {
    const { page, context, fake } = await open_settings({ replies: { get_audio_devices: { err: 'could not enumerate audio devices: x' } } });
    await fake.emit('navigate', { page: 'settings' });
    assert.deepEqual(await option_texts(select(page, 'Input device')), ['System default']);
    assert.equal((await fake.calls_of('get_audio_devices')).length, 1);
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-page="main"]').waitFor();
    await fake.emit('navigate', { page: 'settings' });
    await assert_eventually(async () => assert.equal((await fake.calls_of('get_audio_devices')).length, 2));
    await context.close();
  });
});

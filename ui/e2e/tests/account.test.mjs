import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const URLS = {
  pro: { monthly: 'https://checkout.zeruzavuz.ai/payment/pro-m', annual: 'https://checkout.zeruzavuz.ai/payment/pro-a' },
  max: { monthly: 'https://checkout.zeruzavuz.ai/payment/max-m', annual: 'https://checkout.zeruzavuz.ai/payment/max-a' },
};
const QUOTA = { plan: 'free', minutes_used: 46, minutes_quota: 50, period_resets_at: '2026-12-31T12:00:00Z', upgrade_urls: URLS };

async function open_account(options = {}) {
  const opened = await suite.open(options);
  await opened.page.locator('[data-page="main"]').waitFor();
  await opened.fake.emit('navigate', { page: 'account' });
  await opened.page.locator('[data-page="account"]').waitFor();
  return opened;
}

const text = (page, id) => page.getByTestId(id).textContent();
const button = (page, name) => page.getByRole('button', { name, exact: true });
const settle = () => new Promise((r) => setTimeout(r, 250));

describe('account page', () => {
  test('shows the user, plan, minutes, reset date and the upgrade offers; a button opens its link', async () => {
    const { page, context, fake, errors } = await open_account({
      replies: { get_quota: { hold: true }, open_url: { ok: null } },
      storage: { 'voice-assistant-theme': 'light' },
    });
    // Without any quota yet: empty values while the request is out.
    assert.equal(await text(page, 'percent'), 'refreshing...');
    assert.equal(await text(page, 'plan'), '—');
    assert.equal(await text(page, 'minutes'), '0 / 0 min');
    assert.equal(await text(page, 'reset'), 'Resets —');
    assert.equal(await page.getByTestId('upgrade').count(), 0);

    // The main view asked for the quota too: answer every call that is out.
    while (await fake.release('get_quota', { ok: QUOTA }));
    await assert_eventually(async () => assert.equal(await text(page, 'percent'), '92%'));
    assert.equal(await text(page, 'account-email'), 'ada@example.com');
    assert.equal(await page.getByText('Ada', { exact: true }).count(), 1);
    assert.equal(await text(page, 'plan'), 'FREE');
    assert.equal(await text(page, 'minutes'), '46 / 50 min');
    const local = await page.evaluate(() => new Date('2026-12-31T12:00:00Z').toLocaleString());
    assert.equal(await text(page, 'reset'), `Resets ${local}`);
    const bar = page.getByTestId('usage-bar');
    assert.equal(await bar.getAttribute('data-color'), 'red');
    await settle();
    const [fill, track] = await Promise.all([bar.boundingBox(), page.locator('.account-track').boundingBox()]);
    assert.ok(Math.abs(fill.width - track.width * 0.92) < 1, `fill ${fill.width} of ${track.width}`);
    assert.equal(await button(page, 'Pro — $9.99/mo').isVisible(), true);
    await screenshot(page, 'account-light');

    await page.getByRole('button', { name: /^Annual/ }).click();
    await button(page, 'Max — $149/yr').click();
    await button(page, 'Max — $149/yr').click();
    assert.deepEqual(await fake.calls_of('open_url'), [{ url: URLS.max.annual }, { url: URLS.max.annual }]);
    assert.equal(await button(page, 'Pro — $99/yr').isVisible(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a Pro user sees the wide Upgrade to Max; the store keeps a failed refresh\'s last quota', async () => {
    const pro = { ...QUOTA, plan: 'pro', minutes_used: 38, upgrade_urls: { pro: null, max: URLS.max } };
    const { page, context, fake } = await open_account({
      replies: { get_quota: { ok: pro }, open_url: { err: 'URL not in allowlist: x' } },
      color_scheme: 'dark',
    });
    await assert_eventually(async () => assert.equal(await text(page, 'percent'), '76%'));
    assert.equal(await page.getByTestId('usage-bar').getAttribute('data-color'), 'amber');
    const wide = button(page, 'Upgrade to Max — $14.99/mo');
    const [b, card] = await Promise.all([wide.boundingBox(), page.locator('.account-card').nth(1).boundingBox()]);
    assert.ok(b.width > card.width - 40, 'full width');
    await settle();
    await screenshot(page, 'account-dark');
    await wide.click();
    assert.deepEqual(await fake.calls_of('open_url'), [{ url: URLS.max.monthly }]);
    assert.equal(await page.locator('[data-page="account"]').count(), 1);

    // Shown again with get_quota failing: the quota from before stays.
    await button(page, 'Back').click();
    await fake.set_reply('get_quota', { err: 'HTTP 503' });
    await fake.emit('navigate', { page: 'account' });
    await assert_eventually(async () => assert.equal(await text(page, 'percent'), '76%'));
    assert.equal(await text(page, 'plan'), 'PRO');
    await context.close();
  });

  test('sign-out: disabled while in flight, then the sign-in page with the session and quota cleared', async () => {
    const { page, context, fake, errors } = await open_account({
      replies: { auth_logout: { hold: true } },
      storage: { 'voice-assistant-theme': 'light' },
    });
    await assert_eventually(async () => assert.equal(await text(page, 'percent'), '40%'));
    await button(page, 'Sign out').click();
    const busy = button(page, 'Signing out...');
    assert.equal(await busy.isDisabled(), true);
    await fake.release('auth_logout', { ok: null });
    await page.locator('[data-page="login"]').waitFor();
    // The native side's own event leads to the same state.
    await fake.emit('auth:state', { state: 'signed_out' });
    await page.locator('[data-page="login"]').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed sign-out keeps the page and shows why under the button', async () => {
    const { page, context, fake } = await open_account({
      replies: { auth_logout: { err: 'keyring error: locked' } },
      storage: { 'voice-assistant-theme': 'light' },
    });
    await button(page, 'Sign out').click();
    const alert = page.getByRole('alert');
    await assert_eventually(async () => assert.equal(await alert.textContent(), 'Sign-out failed: keyring error: locked'));
    assert.equal(await button(page, 'Sign out').isDisabled(), false);
    assert.equal(await page.locator('[data-page="account"]').count(), 1);
    await settle();
    await screenshot(page, 'account-sign-out-failed-light');
    // A later success goes on as usual.
    await fake.set_reply('auth_logout', { ok: null });
    await button(page, 'Sign out').click();
    await page.locator('[data-page="login"]').waitFor();
    await context.close();
  });

  test('the page follows a session that ends elsewhere', async () => {
    const { page, context, fake } = await open_account({ replies: { get_quota: { hold: true } } });
    await fake.emit('auth:state', { state: 'signed_out' });
    await page.locator('[data-page="login"]').waitFor();
    await context.close();
  });
});

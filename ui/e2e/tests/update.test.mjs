import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const LATEST = /\/api\/latest-version$/;

/**
 * Answers the page's request for the latest version inside the browser (nothing leaves the machine); every
 * other request that is not to the loopback server is refused. Returns the requests the site saw.
 */
function site(answer) {
  const seen = [];
  return {
    seen,
    before_load: async (context) => {
      await context.route(
        (url) => !url.href.startsWith(suite.url),
        async (route) => {
          const request = route.request();
          if (!LATEST.test(request.url())) return route.abort();
          seen.push({ url: request.url(), method: request.method(), headers: await request.allHeaders() });
          return route.fulfill({
            status: answer.status ?? 200,
            headers: { 'content-type': 'application/json', 'access-control-allow-origin': '*' },
            body: JSON.stringify(answer.body),
          });
        },
      );
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 250));

describe('update check', () => {
  test('where the page is not on Windows, a newer version shows the banner; Download opens it, × dismisses it for good', async () => {
    const s = site({ body: { version: '1.2.0', downloadUrl: 'https://zeruzavuz.ai/download/1.2.0' } });
    const { page, context, fake, errors } = await suite.open({
      platform: 'linux',
      before_load: s.before_load,
      replies: { open_url: { ok: null } },
      storage: { 'voice-assistant-theme': 'light' },
    });
    await page.locator('[data-page="main"]').waitFor();
    const banner = page.locator('.update-banner');
    await banner.waitFor();
    assert.equal(await banner.locator('p').textContent(), 'A new version (1.2.0) is available.');
    assert.equal(s.seen.length, 1);
    assert.match(s.seen[0].url, /^https:\/\/[^/]+\/api\/latest-version$/);
    assert.equal(s.seen[0].method, 'GET');
    assert.equal(s.seen[0].headers.cookie, undefined);
    assert.equal((await fake.calls_of('plugin:app|version')).length, 1);
    await settle();
    await screenshot(page, 'update-banner-light');

    await page.getByRole('button', { name: 'Download' }).click();
    assert.deepEqual(await fake.calls_of('open_url'), [{ url: 'https://zeruzavuz.ai/download/1.2.0' }]);
    assert.equal(await banner.count(), 1);

    // The store keeps it while the user is elsewhere.
    await fake.emit('navigate', { page: 'history' });
    await fake.emit('navigate', { page: 'main' });
    await banner.waitFor();

    await page.getByTitle('Dismiss').click();
    await banner.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('update_dismissed_version')), '1.2.0');

    // After a reload the dismissed version stays hidden.
    await page.reload();
    await page.locator('[data-page="main"]').waitFor();
    await assert_eventually(async () => assert.equal(s.seen.length, 2));
    await settle();
    assert.equal(await banner.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('dark banner; an answer that is not newer or not JSON shows nothing', async () => {
    const s = site({ body: { version: '2.0.0-rc1', downloadUrl: 'https://zeruzavuz.ai/download/2.0.0' } });
    const opened = await suite.open({ platform: 'linux', before_load: s.before_load, color_scheme: 'dark' });
    await opened.page.locator('.update-banner').waitFor();
    await settle();
    await screenshot(opened.page, 'update-banner-dark');
    await opened.context.close();

    for (const answer of [{ body: { version: '1.0.0', downloadUrl: 'x' } }, { status: 404, body: { version: '9.0.0', downloadUrl: 'x' } }]) {
      const t = site(answer);
      const { page, context } = await suite.open({ platform: 'linux', before_load: t.before_load });
      await page.locator('[data-page="main"]').waitFor();
      await assert_eventually(async () => assert.equal(t.seen.length, 1));
      await settle();
      assert.equal(await page.locator('.update-banner').count(), 0);
      await context.close();
    }
  });

  test('on Windows no request is made and no banner shows', async () => {
    const s = site({ body: { version: '9.0.0', downloadUrl: 'https://zeruzavuz.ai/d' } });
    const { page, context, fake, requests } = await suite.open({ before_load: s.before_load });
    await page.locator('[data-page="main"]').waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(s.seen, []);
    assert.ok(requests.every((u) => u.startsWith(suite.url)), `external request: ${requests}`);
    assert.deepEqual(await fake.calls_of('plugin:app|version'), []);
    assert.equal(await page.locator('.update-banner').count(), 0);
    await context.close();
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_IN, SIGNED_OUT, assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

const is_dark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
const css = (page, selector, prop) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

describe('main window', () => {
  test('starts, reads settings and session, and shows the main view', async () => {
    const { page, context, fake, requests, errors } = await suite.open();
    await page.locator('[data-page="main"]').waitFor();
    const cmds = (await fake.calls()).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
    assert.deepEqual(cmds.slice(0, 2), ['get_settings', 'auth_get_session']);
    const listens = (await fake.calls_of('plugin:event|listen')).map((a) => a.event);
    assert.deepEqual(listens.slice(0, 5), [
      'navigate',
      'recording:state',
      'auth:state',
      'transcription:result',
      'transcription:error',
    ]);
    assert.ok(requests.every((u) => u.startsWith(suite.url)), `external request: ${requests}`);
    assert.equal(requests.filter((u) => u.endsWith('.css')).length, 1);
    assert.deepEqual(errors, []);
    await screenshot(page, 'main-empty-light');
    await context.close();
  });

  test('follows the native events', async () => {
    const { page, context, fake } = await suite.open();
    await page.locator('[data-page="main"]').waitFor();
    await fake.until_subscribed('recording:state');

    const hostile = '<img src=x onerror="window.__pwned = 1">Hello <b>there</b>';
    await fake.emit('transcription:result', { request_id: 'r', text: 'First note, spoken aloud.', duration_ms: 900, billed_seconds: 1, quota: null });
    await fake.emit('transcription:result', { request_id: 'r2', text: hostile, duration_ms: 900, billed_seconds: 1, quota: null });
    const items = page.locator('[data-testid="scratchpad"] li');
    await assert_eventually(async () => assert.equal(await items.count(), 2));
    assert.equal(await items.nth(1).textContent(), hostile);
    assert.equal(await page.locator('[data-testid="scratchpad"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('voice-assistant-history')));
    assert.deepEqual(stored, ['First note, spoken aloud.', hostile]);

    await fake.emit('recording:state', { state: 'recording' });
    await assert_eventually(async () => assert.equal(await page.getByTestId('status').textContent(), 'Recording...'));
    await screenshot(page, 'shell-events-light');

    await fake.emit('transcription:error', { code: 'audio_empty', message: 'No audio captured. Please try again.' });
    await page.getByTestId('error-banner').waitFor();

    // The recording ends while other pages are shown (a 401 while recognising ends the session): back on the
    // main view the status is the last state sent, not the one it saw last.
    await fake.emit('navigate', { page: 'settings' });
    await page.locator('[data-page="settings"]').waitFor();
    await fake.emit('recording:state', { state: 'recognizing' });
    await fake.emit('auth:state', SIGNED_OUT);
    await page.locator('[data-page="login"]').waitFor();
    await fake.emit('recording:state', { state: 'idle' });
    await fake.emit('auth:state', SIGNED_IN);
    await fake.emit('navigate', { page: 'main' });
    await page.locator('[data-page="main"]').waitFor();
    assert.equal(await page.getByTestId('status').textContent(), 'Ready');
    await context.close();
  });

  test('a signed-out user who finished the onboarding sees the sign-in page; a new user the onboarding', async () => {
    for (const [replies, want] of [
      [{ auth_get_session: { ok: SIGNED_OUT } }, 'login'],
      [{ get_settings: { ok: { has_completed_onboarding: false } } }, 'onboarding'],
      [{ get_settings: { err: 'lock error: x' }, auth_get_session: { err: 'x' } }, 'login'],
    ]) {
      const { page, context } = await suite.open({ replies });
      await page.locator(`[data-page="${want}"]`).waitFor();
      await context.close();
    }
  });

  test('shows the blank start-up screen until the calls settle', async () => {
    const { page, context, fake } = await suite.open({
      replies: { auth_get_session: { hold: true } },
      color_scheme: 'dark',
    });
    const blank = page.getByTestId('startup-screen');
    await blank.waitFor();
    assert.equal(await css(page, '[data-testid="startup-screen"]', 'background-color'), await color_of(page, '--gray-900'));
    await fake.release('auth_get_session', { ok: SIGNED_IN });
    await page.locator('[data-page="main"]').waitFor();
    await context.close();
  });
});

describe('theme and style', () => {
  test('applies the stored theme, follows the system while "system", and switches on demand', async () => {
    const { page, context } = await suite.open({ color_scheme: 'dark' });
    await page.locator('[data-page="main"]').waitFor();
    assert.equal(await is_dark(page), true);
    assert.equal(await css(page, 'html', 'background-color'), 'rgb(17, 24, 39)');
    assert.equal(await css(page, '.page-frame', 'background-color'), await color_of(page, '--gray-900'));
    await screenshot(page, 'shell-system-dark');

    await page.emulateMedia({ colorScheme: 'light' });
    await assert_eventually(async () => assert.equal(await is_dark(page), false));
    assert.equal(await css(page, 'html', 'background-color'), 'rgb(249, 250, 251)');

    // Auto -> Light -> Dark through the theme button; "light" ignores the system.
    await page.getByRole('button', { name: 'Auto' }).click();
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await is_dark(page), false);
    await page.getByRole('button', { name: 'Light' }).click();
    assert.equal(await is_dark(page), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('voice-assistant-theme')), 'dark');
    await context.close();
  });

  test('base styles: system font, 1.5 line height, palette in OKLCH, no external fonts', async () => {
    const { page, context } = await suite.open({ storage: { 'voice-assistant-theme': 'light' } });
    await page.locator('[data-page="main"]').waitFor();
    const font = await css(page, 'html', 'font-family');
    assert.match(font, /^ui-sans-serif, system-ui, sans-serif/);
    assert.equal(await css(page, 'html', 'line-height'), '24px');
    assert.match(await color_of(page, '--red-500'), /^oklch\(0?\.637 0?\.237 25\.331\)$/);
    assert.equal(await css(page, '.page-title', 'font-size'), '20px');
    assert.equal(await css(page, '.page-title', 'font-weight'), '700');
    assert.equal(await page.evaluate(() => document.fonts.size), 0);
    await context.close();
  });

  test('a shadow and the 1 px outline compose on one element and never pass to its children', async () => {
    const { page, context } = await suite.open({ storage: { 'voice-assistant-theme': 'light' } });
    await page.locator('[data-page="main"]').waitFor();
    const shadows = await page.evaluate(() => {
      const make = (cls, parent = document.body) => {
        const el = document.createElement('div');
        el.className = cls;
        el.style.setProperty('--outline-color', 'rgb(255, 0, 0)');
        parent.appendChild(el);
        return el;
      };
      const both = make('shadow-md outline-1');
      const lone = make('shadow-md');
      const parent = make('outline-1 shadow-2xl');
      const child = make('shadow-md', parent);
      const s = (el) => getComputedStyle(el).boxShadow;
      return { both: s(both), lone: s(lone), child: s(child) };
    });
    // The outline comes first, so it is drawn above the shadow.
    assert.match(shadows.both, /^rgb\(255, 0, 0\) 0px 0px 0px 1px, /);
    assert.equal(shadows.child, shadows.lone);
    assert.doesNotMatch(shadows.child, /rgb\(255, 0, 0\)/);
    await context.close();
  });
});

describe('floating window', () => {
  test('shows the pill at once, transparent around it, invoking no program command', async () => {
    const { page, context, fake, errors } = await suite.open({
      label: 'floating',
      color_scheme: 'dark',
      replies: { get_settings: { hold: true }, auth_get_session: { hold: true } },
    });
    await page.locator('[data-page="pill"]').waitFor();
    await fake.until_subscribed('recording:state');
    const program_calls = (await fake.calls()).filter((c) => !c.cmd.startsWith('plugin:'));
    assert.deepEqual(program_calls, []);
    assert.equal(await css(page, 'body', 'background-color'), 'rgba(0, 0, 0, 0)');
    assert.equal(await css(page, 'html', 'background-color'), 'rgba(0, 0, 0, 0)');
    const box = await page.locator('.pill').boundingBox();
    assert.deepEqual([box.width, box.height], [220, 44]);
    assert.equal(await css(page, '.pill-dot-core', 'background-color'), await color_of(page, '--red-500'));
    await screenshot(page, 'floating-recording', { omitBackground: true });

    await fake.emit('recording:state', { state: 'recognizing' });
    await assert_eventually(async () =>
      assert.equal(await css(page, '.pill-dot-core', 'background-color'), await color_of(page, '--sky-400')),
    );
    await screenshot(page, 'floating-idle', { omitBackground: true });

    await page.getByRole('button', { name: 'ESC' }).click();
    assert.deepEqual(await fake.calls_of('cancel_recording'), [{}]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

/** The computed colour of a palette variable, as the browser resolves it. */
async function color_of(page, variable) {
  return page.evaluate((v) => {
    const probe = document.createElement('div');
    probe.style.backgroundColor = `var(${v})`;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return c;
  }, variable);
}

// Browser harness for the built front end: a local static server for dist/, Debian's chromium driven by
// playwright-core, and pages opened in a window role with the fake bridge injected before any page script.
import { createServer } from 'node:http';
import { existsSync, mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { install_fake_bridge } from './fake_bridge.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(HERE, '..', 'dist');
export const SCREENSHOTS = resolve(HERE, 'screenshots');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

/** Serves dist/ on a loopback port; unknown paths get 404 (as the embedded table answers nothing). */
export async function start_server(root = DIST) {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`no build in ${root}: run npm run build first`);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const file = normalize(join(root, path === '/' ? '/index.html' : path));
    if (!file.startsWith(root + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

function chromium_path() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const p of ['/usr/bin/chromium', '/usr/lib/chromium/chromium']) if (existsSync(p)) return p;
  throw new Error('Debian chromium not found (apt-get install chromium)');
}

/** Debian's chromium, headless, never a downloaded browser. Playwright gives it a fresh profile directory. */
export function launch_browser() {
  return chromium.launch({
    executablePath: chromium_path(),
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export const SIGNED_IN = { state: 'signed_in', user: { id: 'u-1', email: 'ada@example.com', name: 'Ada' } };
export const SIGNED_OUT = { state: 'signed_out' };

export const SETTINGS = {
  hotkey_key: 'capslock',
  recording_mode: 'hold',
  auto_paste: true,
  theme: 'system',
  auto_start: false,
  audio_device_id: null,
  has_completed_onboarding: true,
};

/** Replies of a signed-in user who finished the onboarding; override per test. */
export function default_replies() {
  return {
    get_settings: { ok: SETTINGS },
    auth_get_session: { ok: SIGNED_IN },
    save_settings: { ok: null },
    complete_onboarding: { ok: null },
    check_permissions: {
      ok: { microphone: true, mic_status: 'authorized', accessibility: true, platform: 'windows' },
    },
    get_quota: {
      ok: { plan: 'free', minutes_used: 12, minutes_quota: 30, period_resets_at: '2026-12-31T00:00:00Z', upgrade_urls: null },
    },
    cancel_recording: { ok: null },
    get_audio_devices: { ok: [] },
    'plugin:app|version': { ok: '1.0.0' },
    'plugin:dialog|save': { ok: null },
  };
}

/**
 * Opens the built page in a window role. Options: label ("main" | "floating"), platform, replies (merged over
 * default_replies), storage (web storage to seed), color_scheme ("light" | "dark"), viewport, user_agent (the
 * browser's own when not given), before_load(context).
 * Returns {page, context, fake}: fake.emit/calls/set_reply/release run inside the page.
 */
export async function open_page(browser, base_url, options = {}) {
  const label = options.label ?? 'main';
  const context = await browser.newContext({
    viewport: options.viewport ?? (label === 'floating' ? { width: 220, height: 44 } : { width: 800, height: 500 }),
    colorScheme: options.color_scheme ?? 'light',
    deviceScaleFactor: options.device_scale_factor ?? 1,
    ...(options.user_agent ? { userAgent: options.user_agent } : {}),
  });
  const requests = [];
  context.on('request', (r) => requests.push(r.url()));
  const errors = [];
  const config = {
    label,
    platform: options.platform ?? 'windows',
    replies: { ...default_replies(), ...(options.replies ?? {}) },
  };
  await context.addInitScript(install_fake_bridge, config);
  if (options.storage) {
    await context.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, options.storage);
  }
  // Runs before the page loads, e.g. to answer the page's own web requests with context.route.
  if (options.before_load) await options.before_load(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base_url);
  const fake = {
    emit: (event, payload) => page.evaluate(([e, p]) => window.__ZZ_FAKE__.emit(e, p), [event, payload]),
    calls: () => page.evaluate(() => window.__ZZ_FAKE__.calls),
    calls_of: (cmd) => page.evaluate((c) => window.__ZZ_FAKE__.calls_of(c), cmd),
    subscriptions: (event) => page.evaluate((e) => window.__ZZ_FAKE__.subscriptions(e), event),
    set_reply: (cmd, reply) => page.evaluate(([c, r]) => window.__ZZ_FAKE__.set_reply(c, r), [cmd, reply]),
    release: (cmd, reply) => page.evaluate(([c, r]) => window.__ZZ_FAKE__.release(c, r), [cmd, reply]),
    /** Waits until the page has subscribed to the event (subscriptions complete after the first frame). */
    until_subscribed: (event) => page.waitForFunction((e) => window.__ZZ_FAKE__.subscriptions(e) > 0, event),
  };
  return { page, context, fake, requests, errors };
}

/**
 * One static server and one browser for all the tests of a file: started before them, closed after.
 * suite.url is the server's address; suite.open(options) is open_page on them.
 */
export function shared_suite() {
  const suite = {
    server: undefined,
    browser: undefined,
    get url() {
      return suite.server.url;
    },
    open: (options) => open_page(suite.browser, suite.server.url, options),
  };
  before(async () => {
    suite.server = await start_server();
    suite.browser = await launch_browser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

/** Retries check (every 25 ms) until it stops throwing; after timeout_ms its last failure is the test's. */
export async function assert_eventually(check, timeout_ms = 3000) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 25));
    }
  }
}

export async function screenshot(page, name, options = {}) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), ...options });
}

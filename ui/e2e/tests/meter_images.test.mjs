// The level meters' canvases against reference images: idle in either theme, active after a fixed run of
// levels, after a resize, at device pixel ratio 2, back to idle, and after a theme switch. The images were
// recorded from meters that redrew on every animation frame; meters that draw only when something changed must
// leave exactly the same pixels. ZZ_RECORD_METER_IMAGES=1 writes the references anew instead of comparing.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { SCREENSHOTS, assert_eventually, shared_suite } from '../harness.mjs';
import { decode_png, encode_png } from '../png.mjs';

const suite = shared_suite();
const REFERENCE = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'reference');
const RECORD = process.env.ZZ_RECORD_METER_IMAGES === '1';

// 45 levels: more than either meter holds, with the edge values (0.01 and below draw idle, 1 is red).
const LEVELS = Array.from({ length: 45 }, (_, i) => Math.round(Math.abs(Math.sin(i * 0.7)) ** 1.5 * 1000) / 1000);
LEVELS[38] = 0.005;
LEVELS[41] = 0.01;
LEVELS[44] = 1;

/** The canvas's pixels, as getImageData gives them. */
async function canvas_image(page, selector) {
  const { width, height, b64 } = await page.locator(selector).evaluate((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, b64: window.btoa(s) };
  });
  return { width, height, data: new Uint8Array(Buffer.from(b64, 'base64')) };
}

const next_frames = (page) =>
  page.evaluate(() => new Promise((ok) => window.requestAnimationFrame(() => window.requestAnimationFrame(() => ok()))));

function differing_pixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2] || a.data[i + 3] !== b.data[i + 3]) n++;
  }
  return n;
}

/** Waits until the canvas shows exactly the reference image `name` (or records it). */
async function assert_image(page, selector, name) {
  const file = join(REFERENCE, `${name}.png`);
  if (RECORD) {
    await page.waitForTimeout(300);
    await next_frames(page);
    mkdirSync(REFERENCE, { recursive: true });
    writeFileSync(file, encode_png(await canvas_image(page, selector)));
    return;
  }
  assert.ok(existsSync(file), `no reference image ${name}.png`);
  const want = decode_png(readFileSync(file));
  let got;
  try {
    await assert_eventually(async () => {
      got = await canvas_image(page, selector);
      assert.equal(differing_pixels(got, want), 0);
    }, 5000);
  } catch {
    mkdirSync(SCREENSHOTS, { recursive: true });
    writeFileSync(join(SCREENSHOTS, `${name}-actual.png`), encode_png(got));
    assert.fail(
      `${name}: ${got.width}x${got.height} with ${differing_pixels(got, want)} pixels unlike the ` +
        `${want.width}x${want.height} reference (actual image in e2e/screenshots)`,
    );
  }
}

const emit_levels = (page, levels) =>
  page.evaluate((ls) => ls.forEach((level) => window.__ZZ_FAKE__.emit('audio:volume', { level })), levels);

async function open_main(options = {}) {
  const opened = await suite.open({ storage: { 'voice-assistant-history': '[]' }, ...options });
  await opened.page.locator('[data-page="main"]').waitFor();
  await opened.fake.until_subscribed('audio:volume');
  await opened.fake.until_subscribed('recording:state');
  return opened;
}

const MAIN = '[data-testid="level-meter"]';
const PILL = '[data-testid="pill-meter"]';

describe('level meter images', () => {
  test('main view: idle, a recording, a resize, idle again, a theme switch', async () => {
    const { page, context, fake, errors } = await open_main();
    await assert_image(page, MAIN, 'main-idle-light');

    await fake.emit('recording:state', { state: 'recording' });
    await emit_levels(page, LEVELS);
    await assert_image(page, MAIN, 'main-active');

    await page.setViewportSize({ width: 640, height: 500 });
    await assert_image(page, MAIN, 'main-active-640');

    // Levels stop at "recognizing"; the coloured bars stay until the state leaves the active pair.
    await fake.emit('recording:state', { state: 'recognizing' });
    await assert_image(page, MAIN, 'main-active-640');
    await fake.emit('recording:state', { state: 'done' });
    await assert_image(page, MAIN, 'main-idle-light-640');

    // "system" (light here) -> "light" -> "dark": the idle bars take the dark colour.
    const theme = page.getByRole('button', { name: 'Auto' });
    await theme.click();
    await page.getByRole('button', { name: 'Light' }).click();
    await page.getByRole('button', { name: 'Dark' }).waitFor();
    await assert_image(page, MAIN, 'main-idle-dark-640');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('main view in the dark scheme and at pixel ratio 2', async () => {
    const dark = await open_main({ color_scheme: 'dark' });
    await assert_image(dark.page, MAIN, 'main-idle-dark');
    await dark.context.close();

    const dense = await open_main({ device_scale_factor: 2 });
    await dense.fake.emit('recording:state', { state: 'recording' });
    await emit_levels(dense.page, LEVELS);
    await assert_image(dense.page, MAIN, 'main-active-dpr2');
    await dense.context.close();
  });

  test('pill: at rest, a recording, reset on idle', async () => {
    const { page, context, fake, errors } = await suite.open({ label: 'floating' });
    await page.locator('[data-page="pill"]').waitFor();
    await fake.until_subscribed('audio:volume');
    await fake.until_subscribed('recording:state');
    await assert_image(page, PILL, 'pill-idle');
    await emit_levels(page, LEVELS);
    await assert_image(page, PILL, 'pill-active');
    await fake.emit('recording:state', { state: 'idle' });
    await assert_image(page, PILL, 'pill-idle');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

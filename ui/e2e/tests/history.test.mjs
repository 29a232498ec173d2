import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { install_fake_history } from '../fake_history.mjs';
import { assert_eventually, screenshot, shared_suite } from '../harness.mjs';

const suite = shared_suite();

/** n records, id 1 the oldest; durations cycle through a few lengths. */
function make_records(n, text = (id) => `Note number ${id}`) {
  const durations = [850, 1500, 2000, 61000, 500];
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    text: text(i + 1),
    duration_ms: durations[i % durations.length],
    created_at: `2026-12-${String(1 + (i % 28)).padStart(2, '0')}T09:${String(i % 60).padStart(2, '0')}:00`,
  }));
}

async function open_history(records, options = {}) {
  const opened = await suite.open({
    ...options,
    replies: { export_txt: { ok: null }, export_srt: { ok: null }, ...(options.replies ?? {}) },
  });
  await opened.page.locator('[data-page="main"]').waitFor();
  await opened.page.evaluate(install_fake_history, { records, fail: options.fail ?? {} });
  await opened.fake.emit('navigate', { page: 'history' });
  await opened.page.locator('[data-page="history"]').waitFor();
  return opened;
}

const cards = (page) => page.getByTestId('history-card');
const card_texts = (page) => page.locator('.history-text').allTextContents();
const loads = async (fake) => fake.calls_of('get_history');
const button = (page, name) => page.getByRole('button', { name, exact: true });

describe('history page', () => {
  test('lists the records, copies one, deletes one and reloads the same page', async () => {
    const records = make_records(3);
    records[1].text = 'Two   spaced\nlines <b>not bold</b>';
    const { page, context, fake, errors } = await open_history(records, { storage: { 'voice-assistant-theme': 'light' } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.url });
    await assert_eventually(async () => assert.equal(await cards(page).count(), 3));
    assert.deepEqual((await loads(fake))[0], { page: 0, search: null });
    assert.deepEqual(await fake.calls_of('get_history_count'), [{ search: null }]);
    assert.deepEqual(await card_texts(page), ['Note number 3', records[1].text, 'Note number 1']);
    assert.equal(await page.locator('.history-text b').count(), 0);
    // Line breaks and runs of blanks show as single blanks.
    assert.equal(await page.locator('.history-text').nth(1).innerText(), 'Two spaced lines <b>not bold</b>');
    const meta = await cards(page).first().locator('.history-meta span').allTextContents();
    const local = await page.evaluate(() => new Date('2026-12-03T09:02:00Z').toLocaleString());
    assert.deepEqual(meta, [local, '2s']);
    assert.equal(await page.locator('.history-pager').count(), 0);
    await screenshot(page, 'history-light');

    await cards(page).nth(1).getByRole('button', { name: 'Copy' }).click();
    await cards(page).nth(1).getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => window.navigator.clipboard.readText()), records[1].text);
    await cards(page).nth(1).getByRole('button', { name: 'Copy' }).waitFor({ timeout: 3000 });

    await cards(page).first().getByRole('button', { name: 'Delete' }).click();
    await assert_eventually(async () => assert.deepEqual(await card_texts(page), [records[1].text, 'Note number 1']));
    assert.deepEqual(await fake.calls_of('delete_history'), [{ id: 3 }]);
    assert.deepEqual((await loads(fake)).at(-1), { page: 0, search: null });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('searches 300 ms after the last keystroke, from page 0; no match disables the exports', async () => {
    const records = make_records(60, (id) => (id % 2 ? `apple ${id}` : `pear ${id}`));
    const { page, context, fake } = await open_history(records);
    await page.getByTestId('history-page').waitFor();
    await button(page, 'Next').click();
    await assert_eventually(async () => assert.equal(await page.getByTestId('history-page').textContent(), '2 / 2'));
    const before = (await loads(fake)).length;
    await page.getByPlaceholder('Search...').pressSequentially('pea', { delay: 40 });
    await assert_eventually(async () => assert.deepEqual((await loads(fake)).slice(before), [{ page: 0, search: 'pea' }]));
    await assert_eventually(async () => assert.equal(await cards(page).count(), 30));
    assert.equal(await page.locator('.history-pager').count(), 0);
    await new Promise((r) => setTimeout(r, 400));
    assert.equal((await loads(fake)).length, before + 1);

    await page.getByPlaceholder('Search...').fill('kiwi');
    await page.getByText('No records').waitFor();
    assert.equal(await button(page, 'Export TXT').isDisabled(), true);
    assert.equal(await button(page, 'Export SRT').isDisabled(), true);
    assert.equal(await button(page, 'Clear all').isDisabled(), true);

    await page.getByPlaceholder('Search...').fill('');
    await assert_eventually(async () => assert.deepEqual((await loads(fake)).at(-1), { page: 0, search: null }));
    await assert_eventually(async () => assert.equal(await page.getByTestId('history-page').textContent(), '1 / 2'));
    await context.close();
  });

  test('pages of 50: the pager, its limits, and a deleted last record moves to the new last page', async () => {
    const { page, context, fake } = await open_history(make_records(51), { color_scheme: 'dark' });
    const pager = page.getByTestId('history-page');
    await assert_eventually(async () => assert.equal(await pager.textContent(), '1 / 2'));
    assert.equal(await cards(page).count(), 50);
    assert.equal(await button(page, 'Prev').isDisabled(), true);
    await screenshot(page, 'history-dark');
    await button(page, 'Next').click();
    await assert_eventually(async () => assert.equal(await pager.textContent(), '2 / 2'));
    assert.equal(await button(page, 'Next').isDisabled(), true);
    assert.deepEqual(await card_texts(page), ['Note number 1']);

    await cards(page).first().getByRole('button', { name: 'Delete' }).click();
    // The emptied page 2 gives way to page 1 of the remaining 50; the pager goes.
    await assert_eventually(async () => assert.equal(await cards(page).count(), 50));
    assert.equal(await page.locator('.history-pager').count(), 0);
    assert.deepEqual((await loads(fake)).slice(-2), [
      { page: 1, search: null },
      { page: 0, search: null },
    ]);
    await context.close();
  });

  test('exports every matching record through the save dialog: TXT newest first, SRT as a timeline', async () => {
    const records = make_records(53, (id) => (id === 2 ? 'Line one\nline two' : `Note ${id}`));
    records.forEach((r, i) => (r.duration_ms = [1500, 2000, 500][i % 3]));
    const { page, context, fake } = await open_history(records);
    await assert_eventually(async () => assert.equal(await cards(page).count(), 50));

    // Cancelled dialogs call nothing further.
    await button(page, 'Export TXT').click();
    await button(page, 'Export SRT').click();
    await assert_eventually(async () => assert.equal((await fake.calls_of('plugin:dialog|save')).length, 2));
    assert.deepEqual(await fake.calls_of('plugin:dialog|save'), [
      { options: { defaultPath: 'voice-history.txt', filters: [{ name: 'Text', extensions: ['txt'] }] } },
      { options: { defaultPath: 'voice-history.srt', filters: [{ name: 'SRT Subtitle', extensions: ['srt'] }] } },
    ]);
    assert.deepEqual(await fake.calls_of('get_history_all'), []);

    await fake.set_reply('plugin:dialog|save', { ok: '/home/ada/voice-history.txt' });
    await page.getByPlaceholder('Search...').fill('Note 5');
    await assert_eventually(async () => assert.equal(await cards(page).count(), 5));
    await button(page, 'Export TXT').click();
    await assert_eventually(async () => assert.equal((await fake.calls_of('export_txt')).length, 1));
    assert.deepEqual(await fake.calls_of('get_history_all'), [{ search: 'Note 5' }]);
    assert.deepEqual(await fake.calls_of('export_txt'), [
      { text: 'Note 53\n\nNote 52\n\nNote 51\n\nNote 50\n\nNote 5', path: '/home/ada/voice-history.txt' },
    ]);

    await page.getByPlaceholder('Search...').fill('');
    await assert_eventually(async () => assert.equal(await cards(page).count(), 50));
    await fake.set_reply('plugin:dialog|save', { ok: '/home/ada/voice-history.srt' });
    await button(page, 'Export SRT').click();
    await assert_eventually(async () => assert.equal((await fake.calls_of('export_srt')).length, 1));
    const [{ records: cues, path }] = await fake.calls_of('export_srt');
    assert.equal(path, '/home/ada/voice-history.srt');
    assert.equal(cues.length, 53);
    assert.deepEqual(cues.slice(0, 3), [
      { index: 1, start_ms: 0, end_ms: 1500, text: 'Note 1' },
      { index: 2, start_ms: 1500, end_ms: 3500, text: 'Line one\nline two' },
      { index: 3, start_ms: 3500, end_ms: 4000, text: 'Note 3' },
    ]);
    assert.deepEqual(Object.keys(cues[0]), ['index', 'start_ms', 'end_ms', 'text']);
    assert.deepEqual(cues.at(-1), { index: 53, start_ms: 69500, end_ms: 71500, text: 'Note 53' });
    await context.close();
  });

  test('Clear all empties the list at once and disables itself; failures change nothing', async () => {
    const { page, context, fake } = await open_history(make_records(3), { fail: { delete_history: 'DB lock error: x' } });
    await assert_eventually(async () => assert.equal(await cards(page).count(), 3));
    await cards(page).first().getByRole('button', { name: 'Delete' }).click();
    await button(page, 'Clear all').click();
    await assert_eventually(async () => assert.equal((await fake.calls_of('delete_history')).length, 2));
    assert.equal(await cards(page).count(), 3);
    assert.equal((await loads(fake)).length, 1);

    await page.evaluate(() => delete window.__ZZ_HISTORY__.fail.delete_history);
    await button(page, 'Clear all').click();
    await page.getByText('No records').waitFor();
    assert.deepEqual((await fake.calls_of('delete_history')).at(-1), { id: null });
    assert.equal(await button(page, 'Clear all').isDisabled(), true);
    assert.equal((await loads(fake)).length, 1);
    await context.close();
  });

  test('an unavailable database shows "No records" with everything disabled', async () => {
    const unavailable = 'History database unavailable — check that the app data folder is writable';
    const { page, context, errors } = await open_history([], {
      fail: { get_history: unavailable, get_history_count: unavailable },
    });
    await page.getByText('No records').waitFor();
    for (const name of ['Export TXT', 'Export SRT', 'Clear all']) assert.equal(await button(page, name).isDisabled(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

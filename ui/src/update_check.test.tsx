import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UpdateBanner } from './pages/UpdateBanner';
import { StoreContext, create_app_store, type AppStore } from './store';
import { fake_bridge, memory_storage } from './test/fake';
import { LATEST_VERSION_URL, check_for_update, compare_versions, dismiss_update } from './update_check';

afterEach(cleanup);

describe('compare_versions', () => {
  it.each([
    ['1.0.1', '1.0.0', 1],
    ['1.1', '1.0.0', 1],
    ['1.0.0', '1.0.0', 0],
    ['0.9.9', '1.0.0', -1],
    ['1.0.0.1', '1.0.0', 0],
    ['1.0.1-beta', '1.0.0', 0],
    ['2.0.0-rc1', '1.0.0', 1],
    ['v2.0.0', '1.0.0', -1],
    [' 1 . 2 . 3 ', '1.2.3', 0],
    ['1..5', '1.0.5', 0],
    ['10.0.0', '9.9.9', 1],
    ['', '0.0.0', 0],
  ])('%j against %j is %d', (a, b, want) => expect(compare_versions(a, b)).toBe(want));
});

function json_response(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

async function run(opts: { body?: unknown; status?: number; dismissed?: string; fetch_fails?: boolean; version_fails?: boolean; is_windows?: boolean }) {
  const store: AppStore = create_app_store(memory_storage());
  const storage = memory_storage(opts.dismissed ? { update_dismissed_version: opts.dismissed } : {});
  const fetch = vi.fn((_url: string, _init: RequestInit) =>
    opts.fetch_fails ? Promise.reject(new TypeError('Failed to fetch')) : Promise.resolve(json_response(opts.body, opts.status)),
  );
  await check_for_update(store, {
    is_windows: opts.is_windows ?? false,
    fetch,
    version: () => (opts.version_fails ? Promise.reject('Command plugin:app|version not allowed by ACL') : Promise.resolve('1.0.0')),
    storage,
  });
  return { update: store.getState().updateAvailable, fetch };
}

describe('check_for_update', () => {
  const URL_OK = 'https://zeruzavuz.ai/download/zz-1.0.1.exe';

  it('asks the web site and announces a newer version with its two keys only', async () => {
    const { update, fetch } = await run({ body: { version: '1.0.1', downloadUrl: URL_OK, notes: 'x' } });
    expect(update).toEqual({ version: '1.0.1', downloadUrl: URL_OK });
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe(LATEST_VERSION_URL);
    expect(LATEST_VERSION_URL).toMatch(/^https:\/\/[^/]+\/api\/latest-version$/);
    expect(fetch.mock.calls[0][1]).toEqual({ method: 'GET', credentials: 'omit' });
  });

  it('on Windows returns at once without a request', async () => {
    const { update, fetch } = await run({ is_windows: true, body: { version: '9.0.0', downloadUrl: URL_OK } });
    expect(update).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['the same version', { body: { version: '1.0.0', downloadUrl: URL_OK } }],
    ['an older version', { body: { version: '0.9.9', downloadUrl: URL_OK } }],
    ['a pre-release of the running version', { body: { version: '1.0.1-beta', downloadUrl: URL_OK } }],
    ['status 404', { status: 404, body: { version: '2.0.0', downloadUrl: URL_OK } }],
    ['an HTML body', { body: '<html>oops</html>' }],
    ['no downloadUrl', { body: { version: '2.0.0' } }],
    ['an empty version', { body: { version: '', downloadUrl: URL_OK } }],
    ['a version that is not text', { body: { version: 2, downloadUrl: URL_OK } }],
    ['a null body', { body: 'null' }],
    ['a failed request', { fetch_fails: true }],
    ['a failed version lookup', { version_fails: true, body: { version: '2.0.0', downloadUrl: URL_OK } }],
    ['the dismissed version', { dismissed: '1.2.0', body: { version: '1.2.0', downloadUrl: URL_OK } }],
  ])('announces nothing for %s', async (_name, opts) => {
    expect((await run(opts)).update).toBeNull();
  });

  it('a dismissal hides only that exact version text', async () => {
    expect((await run({ dismissed: '1.2.0', body: { version: '1.2.1', downloadUrl: URL_OK } })).update?.version).toBe('1.2.1');
    expect((await run({ dismissed: '1.2', body: { version: '1.2.0', downloadUrl: URL_OK } })).update?.version).toBe('1.2.0');
  });
});

describe('UpdateBanner', () => {
  it('shows the version, opens the download without going, and × dismisses it for good', async () => {
    const fake = fake_bridge({ replies: { open_url: { err: 'URL not in allowlist: x' } } });
    const store = create_app_store(memory_storage());
    const view = render(
      <StoreContext.Provider value={store}>
        <UpdateBanner />
      </StoreContext.Provider>,
    );
    expect(view.container.textContent).toBe('');
    act(() => store.getState().setUpdateAvailable({ version: '1.4.0', downloadUrl: 'https://zeruzavuz.ai/d' }));
    expect(screen.getByRole('status').textContent).toBe('A new version (1.4.0) is available.Download×');
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    await act(() => Promise.resolve());
    expect(fake.calls_of('open_url')).toEqual([{ url: 'https://zeruzavuz.ai/d' }]);
    expect(screen.getByRole('status')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Dismiss'));
    expect(view.container.textContent).toBe('');
    expect(window.localStorage.getItem('update_dismissed_version')).toBe('1.4.0');
    window.localStorage.removeItem('update_dismissed_version');
  });

  it('a dismissal that cannot be stored still hides the banner', () => {
    const store = create_app_store(memory_storage());
    store.getState().setUpdateAvailable({ version: '1.4.0', downloadUrl: 'x' });
    const broken = memory_storage();
    broken.fail_writes = true;
    dismiss_update(store, '1.4.0', broken);
    expect(store.getState().updateAvailable).toBeNull();
  });
});

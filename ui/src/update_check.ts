import { app_version } from './bridge';
import { IS_WINDOWS, UPDATE_DISMISSED_STORAGE_KEY } from './constants';
import { default_storage, type AppStore, type KeyValueStorage } from './store';

/** Where the maker's web site announces its latest release; the origin is build configuration. */
export const LATEST_VERSION_URL = `${__ZZ_WEBSITE_ORIGIN__}/api/latest-version`;

/** What the check needs from outside; tests replace any of it. */
export interface UpdateCheckDeps {
  is_windows: boolean;
  url: string;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  version: () => Promise<string>;
  storage: KeyValueStorage | null;
}

function default_deps(): UpdateCheckDeps {
  return {
    is_windows: IS_WINDOWS,
    url: LATEST_VERSION_URL,
    fetch: (url, init) => window.fetch(url, init),
    version: app_version,
    storage: default_storage(),
  };
}

/** One dotted part as a whole decimal number; anything else (3-beta, v1, empty) is 0. */
function version_part(part: string | undefined): number {
  if (part === undefined) return 0;
  const t = part.trim();
  return /^\d+$/.test(t) ? Number(t) : 0;
}

/** 1 when a is newer than b, -1 when older, 0 when the first three parts are equal. */
export function compare_versions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < 3; i++) {
    const x = version_part(pa[i]);
    const y = version_part(pb[i]);
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

function read_dismissed(storage: KeyValueStorage | null): string | null {
  try {
    return storage ? storage.getItem(UPDATE_DISMISSED_STORAGE_KEY) : null;
  } catch {
    return null;
  }
}

/**
 * Looks for a newer version on the maker's web site and reports it through setUpdateAvailable. Started once by
 * the main window. On Windows (which the Linux shell reports as well) it returns at once, without a request.
 * Every failure ends the check silently.
 */
export async function check_for_update(store: AppStore, overrides: Partial<UpdateCheckDeps> = {}): Promise<void> {
  const deps = { ...default_deps(), ...overrides };
  if (deps.is_windows) return;
  try {
    const [running, response] = await Promise.all([
      deps.version(),
      // A plain cross-origin GET: no headers of its own, no cookies or other credentials.
      deps.fetch(deps.url, { method: 'GET', credentials: 'omit' }),
    ]);
    if (!response.ok) return;
    const body = (await response.json()) as { version?: unknown; downloadUrl?: unknown } | null;
    const version = body?.version;
    const downloadUrl = body?.downloadUrl;
    if (!version || !downloadUrl) return;
    if (typeof version !== 'string' || typeof downloadUrl !== 'string') return;
    if (compare_versions(version, running) === 1 && version !== read_dismissed(deps.storage)) {
      store.getState().setUpdateAvailable({ version, downloadUrl });
    }
  } catch {
    // No network, a refused request, a body that is not JSON: nothing to announce.
  }
}

/** Hides the banner and remembers the version, so only a later, different version shows it again. */
export function dismiss_update(store: AppStore, version: string, storage: KeyValueStorage | null = default_storage()): void {
  try {
    storage?.setItem(UPDATE_DISMISSED_STORAGE_KEY, version);
  } catch {
    // Storage full or unavailable: the banner still goes for this run.
  }
  store.getState().setUpdateAvailable(null);
}

import type { AppStore } from './store';

/**
 * Looks for a newer version of the program and reports it through setUpdateAvailable. Started once by the main
 * window's root view. Not built yet: it returns at once, as it does on Windows.
 */
export async function check_for_update(_store: AppStore): Promise<void> {}

// A failure the user cannot see while the main window is hidden is raised as a desktop notification with the
// banner's own sentence. The page makes the sentence (the banner's table is the only one) and hands it to the
// native side on every failure; the native side raises it only while the main window is not shown, since the
// banner tells the user otherwise.
import { invoke } from './bridge';
import type { ErrorRecord, Quota } from './store';
import { map_error_to_banner } from './pages/error_banner_logic';

/**
 * Hands the failure's sentence to the native side: the sentence the banner shows when the main view is next
 * shown (its billing period then starts at "monthly"). Nothing for an empty sentence; a refusal is ignored.
 */
export function notify_failure(error: ErrorRecord, quota: Quota | null, platform: string): void {
  const body = map_error_to_banner(error, quota, 'monthly', platform).message;
  if (body === '') return;
  invoke('plugin:notification|notify', { body }).catch(() => {});
}

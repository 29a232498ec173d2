import type { Theme } from './constants';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function system_prefers_dark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** Dark mode is the class "dark" on the root element; every dark colour of the stylesheet keys on it. */
export function apply_theme(theme: string, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark' || (theme === 'system' && system_prefers_dark());
  root.classList.toggle('dark', dark);
}

/**
 * Applies the theme now and, while it is "system", again on every change of the system's colour scheme.
 * Returns the operation that ends the watch.
 */
export function follow_theme(theme: Theme, root: HTMLElement = document.documentElement): () => void {
  apply_theme(theme, root);
  if (theme !== 'system' || typeof window.matchMedia !== 'function') return () => {};
  let query: MediaQueryList;
  try {
    query = window.matchMedia(DARK_QUERY);
  } catch {
    return () => {};
  }
  const on_change = () => apply_theme('system', root);
  query.addEventListener('change', on_change);
  return () => query.removeEventListener('change', on_change);
}

/** A controllable stand-in for the system colour-scheme preference (jsdom has none). */
export function fake_color_scheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return state.dark;
    },
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  const state = {
    dark,
    listeners,
    set(next: boolean) {
      state.dark = next;
      for (const l of [...listeners]) l();
    },
  };
  // Other queries (the level meters watch the pixel ratio) get one that never changes.
  const other = (media: string) => ({ matches: false, media, addEventListener: () => {}, removeEventListener: () => {} });
  window.matchMedia = ((media: string) =>
    media === query.media ? query : other(media)) as unknown as typeof window.matchMedia;
  return state;
}

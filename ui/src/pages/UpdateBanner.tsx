/** Stand-in for the update banner of the main view; the update check fills it in. */
export function UpdateBanner() {
  return null;
}

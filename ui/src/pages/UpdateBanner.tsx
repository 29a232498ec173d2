import { invoke } from '../bridge';
import { useAppStore, useStoreApi } from '../store';
import { dismiss_update } from '../update_check';
import './UpdateBanner.css';

/** The main view's notice of a newer version; shows while the store holds one. */
export function UpdateBanner() {
  const store = useStoreApi();
  const update = useAppStore((s) => s.updateAvailable);
  if (!update) return null;
  return (
    <div className="update-banner" role="status">
      <p className="update-banner-text">
        A new version (<span className="font-medium">{update.version}</span>) is available.
      </p>
      <button
        type="button"
        className="update-banner-download"
        onClick={() => {
          // Downloading does not dismiss: the banner stays either way.
          invoke('open_url', { url: update.downloadUrl }).catch(() => {});
        }}
      >
        Download
      </button>
      <button
        type="button"
        className="update-banner-dismiss"
        title="Dismiss"
        onClick={() => dismiss_update(store, update.version)}
      >
        ×
      </button>
    </div>
  );
}

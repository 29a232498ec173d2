import { use_event } from '../hooks';
import { use_app_store } from '../store';

const NEXT_THEME: Record<string, 'light' | 'dark' | 'system'> = { system: 'light', light: 'dark' };
const THEME_LABEL: Record<string, string> = { system: 'Auto', light: 'Light' };

/** Stand-in main view: header, recording state and the Scratchpad as plain text, until the page is built. */
export function MainView() {
  const recordingState = use_app_store((s) => s.recordingState);
  const history = use_app_store((s) => s.history);
  const theme = use_app_store((s) => s.theme);
  const error = use_app_store((s) => s.error);
  const setRecordingState = use_app_store((s) => s.setRecordingState);
  const setError = use_app_store((s) => s.setError);
  const setPage = use_app_store((s) => s.setPage);
  const setTheme = use_app_store((s) => s.setTheme);

  use_event<{ state: string }>('recording:state', (payload) => {
    setRecordingState(payload.state);
    if (payload.state === 'recording') setError(null);
  });

  return (
    <div className="page-frame main-placeholder" data-page="main">
      <div className="placeholder-header">
        <h1 className="page-title">Zeru Zavuz</h1>
        <div className="placeholder-actions">
          <button type="button" className="btn-outline-sm" onClick={() => setTheme(NEXT_THEME[theme] ?? 'system')}>
            {THEME_LABEL[theme] ?? 'Dark'}
          </button>
          <button type="button" className="btn-outline-sm" onClick={() => setPage('history')}>
            History
          </button>
          <button type="button" className="btn-outline-sm" onClick={() => setPage('settings')}>
            Settings
          </button>
          <span className="text-sm font-medium placeholder-status" data-testid="status">
            {recordingState}
          </span>
        </div>
      </div>
      {error && (
        <div className="error-box placeholder-error" data-testid="error">
          {error.message}
        </div>
      )}
      <h2 className="section-heading">Scratchpad</h2>
      <ul className="placeholder-list" data-testid="scratchpad">
        {history.map((text, i) => (
          <li key={i} className="card text-sm">
            {text}
          </li>
        ))}
      </ul>
    </div>
  );
}

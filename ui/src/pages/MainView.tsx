import { useEvent } from '../hooks';
import { useAppStore, type RecordingState } from '../store';

const NEXT_THEME: Record<string, 'light' | 'dark' | 'system'> = { system: 'light', light: 'dark' };
const THEME_LABEL: Record<string, string> = { system: 'Auto', light: 'Light' };

/** Stand-in main view: header, recording state and the Scratchpad as plain text, until the page is built. */
export function MainView() {
  const recordingState = useAppStore((s) => s.recordingState);
  const history = useAppStore((s) => s.history);
  const theme = useAppStore((s) => s.theme);
  const error = useAppStore((s) => s.error);
  const setRecordingState = useAppStore((s) => s.setRecordingState);
  const setError = useAppStore((s) => s.setError);
  const setPage = useAppStore((s) => s.setPage);
  const setTheme = useAppStore((s) => s.setTheme);

  useEvent<{ state: string }>('recording:state', (payload) => {
    setRecordingState(payload.state as RecordingState);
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

import { useAppStore } from '../store';

/** Stand-in frame for a page that is not built yet: its title and a way back to the main view. */
export function PagePlaceholder(props: { page: string; title: string }) {
  const setPage = useAppStore((s) => s.setPage);
  return (
    <div className="page-frame" data-page={props.page}>
      <div className="placeholder-header">
        <h1 className="page-title">{props.title}</h1>
        {props.page !== 'main' && (
          <button type="button" className="btn-outline-sm" onClick={() => setPage('main')}>
            Back
          </button>
        )}
      </div>
    </div>
  );
}

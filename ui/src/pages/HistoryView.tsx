import { useEffect, useRef, useState } from 'react';
import { invoke, save_dialog, type SaveDialogOptions } from '../bridge';
import {
  build_srt_entries,
  build_txt,
  format_created_at,
  format_duration,
  page_count,
  type HistoryRecord,
} from '../history_format';
import { useAppStore } from '../store';
import './HistoryView.css';

const SEARCH_DELAY_MS = 300;
const COPIED_MARK_MS = 1500;

const TXT_DIALOG: SaveDialogOptions = { defaultPath: 'voice-history.txt', filters: [{ name: 'Text', extensions: ['txt'] }] };
const SRT_DIALOG: SaveDialogOptions = {
  defaultPath: 'voice-history.srt',
  filters: [{ name: 'SRT Subtitle', extensions: ['srt'] }],
};

/** The page number and the search in force; changing either loads again. */
interface Query {
  page: number;
  search: string;
}

const search_arg = (search: string) => (search === '' ? null : search);

export function HistoryView() {
  const setPage = useAppStore((s) => s.setPage);
  const [query, setQuery] = useState<Query>({ page: 0, search: '' });
  const [field, setField] = useState('');
  const [records, setRecords] = useState<HistoryRecord[]>([]);
  const [total, setTotal] = useState(0);
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const [reloads, setReloads] = useState(0);

  // Every load takes a number; only the newest load's answers are applied, so a slow answer for an old page
  // or search never replaces a newer one. Clearing takes a number too, so no load in flight refills the list.
  const load_seq = useRef(0);
  const search_timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mark_timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    let current = true;
    const seq = ++load_seq.current;
    const search = search_arg(query.search);
    Promise.all([
      invoke<unknown>('get_history', { page: query.page, search }),
      invoke<unknown>('get_history_count', { search }),
    ]).then(
      ([list, count]) => {
        if (!current || seq !== load_seq.current || !Array.isArray(list) || typeof count !== 'number') return;
        const last = page_count(count) - 1;
        if (query.page > last) {
          // The page emptied (its last record was deleted): show the new last page instead.
          setTotal(count);
          setQuery((q) => (q === query ? { ...q, page: last } : q));
          return;
        }
        setRecords(list as HistoryRecord[]);
        setTotal(count);
      },
      () => {
        // A failed load leaves the last content.
      },
    );
    return () => {
      current = false;
    };
  }, [query, reloads]);

  useEffect(() => {
    const marks = mark_timers.current;
    return () => {
      clearTimeout(search_timer.current);
      for (const t of marks) clearTimeout(t);
    };
  }, []);

  const on_search = (text: string) => {
    setField(text);
    clearTimeout(search_timer.current);
    search_timer.current = setTimeout(() => {
      setQuery((q) => (q.page === 0 && q.search === text ? q : { page: 0, search: text }));
    }, SEARCH_DELAY_MS);
  };

  const copy = (record: HistoryRecord) => {
    // Through a promise, so a page without the clipboard interface fails quietly like a refused write.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(record.text))
      .then(
        () => {
          setCopiedId(record.id);
          const t = setTimeout(() => {
            mark_timers.current.delete(t);
            setCopiedId(null);
          }, COPIED_MARK_MS);
          mark_timers.current.add(t);
        },
        () => {},
      );
  };


  const remove = (record: HistoryRecord) => {
    invoke('delete_history', { id: record.id }).then(
      () => setReloads((n) => n + 1),
      () => {},
    );
  };

  const clear_all = () => {
    invoke('delete_history', { id: null }).then(
      () => {
        load_seq.current++;
        setRecords([]);
        setTotal(0);
      },
      () => {},
    );
  };

  const export_as = async (options: SaveDialogOptions, write: (all: HistoryRecord[], path: string) => Promise<unknown>) => {
    const search = search_arg(query.search);
    try {
      const path = await save_dialog(options);
      if (!path) return;
      const all = await invoke<HistoryRecord[]>('get_history_all', { search });
      await write(Array.isArray(all) ? all : [], path);
    } catch {
      // The page shows no export failures.
    }
  };
  const export_txt = () =>
    export_as(TXT_DIALOG, (all, path) => invoke('export_txt', { text: build_txt(all), path }));
  const export_srt = () =>
    export_as(SRT_DIALOG, (all, path) => invoke('export_srt', { records: build_srt_entries(all), path }));

  const pages = page_count(total);
  const go = (page: number) => setQuery((q) => (q.page === page ? q : { ...q, page }));

  return (
    <div className="page-frame history-page" data-page="history">
      <div className="history-header">
        <h1 className="page-title">History</h1>
        <button type="button" className="btn-outline-sm history-btn" onClick={() => setPage('main')}>
          Back
        </button>
      </div>

      <div className="history-toolbar">
        <input
          type="text"
          className="history-search"
          placeholder="Search..."
          aria-label="Search"
          value={field}
          onChange={(e) => on_search(e.target.value)}
        />
        <button
          type="button"
          className="btn-outline-sm history-btn"
          disabled={records.length === 0}
          onClick={() => void export_txt()}
        >
          Export TXT
        </button>
        <button
          type="button"
          className="btn-outline-sm history-btn"
          disabled={records.length === 0}
          onClick={() => void export_srt()}
        >
          Export SRT
        </button>
        <button
          type="button"
          className="btn-destructive-outline history-btn"
          disabled={total === 0}
          onClick={clear_all}
        >
          Clear all
        </button>
      </div>

      <div className="history-list" data-testid="history-list">
        {records.length === 0 ? (
          <p className="history-empty">No records</p>
        ) : (
          records.map((r) => (
            <div key={r.id} className="card history-card" data-testid="history-card">
              <div className="history-card-row">
                <p className="history-text">{r.text}</p>
                <div className="history-actions">
                  <button type="button" className="history-copy" onClick={() => copy(r)}>
                    {copiedId === r.id ? 'Copied' : 'Copy'}
                  </button>
                  <button type="button" className="history-delete" onClick={() => remove(r)}>
                    Delete
                  </button>
                </div>
              </div>
              <div className="history-meta">
                <span>{format_created_at(r.created_at)}</span>
                <span>{format_duration(r.duration_ms)}</span>
              </div>
            </div>
          ))
        )}
      </div>

      {pages > 1 && (
        <div className="history-pager">
          <button
            type="button"
            className="btn-outline-sm history-btn"
            disabled={query.page === 0}
            onClick={() => go(Math.max(0, query.page - 1))}
          >
            Prev
          </button>
          <span className="history-page-text" data-testid="history-page">
            {query.page + 1} / {pages}
          </span>
          <button
            type="button"
            className="btn-outline-sm history-btn"
            disabled={query.page >= pages - 1}
            onClick={() => go(Math.min(pages - 1, query.page + 1))}
          >
            Next
          </button>
        </div>
      )}
    </div>
  );
}

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { IS_WINDOWS } from '../constants';
import { EmptyStateIcon, ICON_DRAWINGS, icon_url } from '../icons';
import { useAppStore } from '../store';

const COPIED_MS = 1500;
const EDIT_HINT = IS_WINDOWS ? 'Ctrl+Enter save · Esc cancel' : '⌘⏎ save · Esc cancel';

// A card's icons are its buttons' masks, drawn in the button's text colour from images the list holds once: as
// inline <svg> elements, hundreds of cards made most of the cost of showing the main view again.
const ICON_IMAGES = {
  '--scratchpad-icon-copy': icon_url(ICON_DRAWINGS.copy),
  '--scratchpad-icon-check': icon_url(ICON_DRAWINGS.check),
  '--scratchpad-icon-edit': icon_url(ICON_DRAWINGS.edit),
  '--scratchpad-icon-trash': icon_url(ICON_DRAWINGS.trash),
} as CSSProperties;

interface CopyMark {
  index: number;
  serial: number;
}

/** What a card's buttons do; one object for the list's life, so that cards redraw only when their entry does. */
interface CardActions {
  copy: (index: number, text: string) => void;
  edit: (index: number, text: string) => void;
  remove: (index: number) => void;
}

/** Rows of the edit field: the text's lines, at least 2 and at most 8. */
export function edit_rows(text: string): number {
  return Math.min(8, Math.max(2, text.split('\n').length));
}

/**
 * The Scratchpad: one card per transcript, newest last, each with copy, edit and delete. It takes no inputs, so
 * the main view's own redraws (the recording state, the quota) pass it by.
 */
export const ScratchpadList = memo(function ScratchpadList() {
  const history = useAppStore((s) => s.history);
  const updateHistorySegment = useAppStore((s) => s.updateHistorySegment);
  const deleteHistorySegment = useAppStore((s) => s.deleteHistorySegment);

  const [editing, setEditing] = useState<number | null>(null);
  const [edit_text, setEditText] = useState('');
  const [copied, setCopied] = useState<CopyMark | null>(null);
  const end = useRef<HTMLDivElement>(null);
  const seen_length = useRef(history.length);
  const copy_serial = useRef(0);
  const copy_timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  // A list emptied under the editor ("Clear") ends the edit, so the next transcript never opens in a stale one.
  if (editing !== null && editing >= history.length) {
    setEditing(null);
    setEditText('');
  }

  useEffect(() => {
    if (history.length > seen_length.current) end.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
    seen_length.current = history.length;
  }, [history.length]);

  useEffect(() => {
    const timers = copy_timers.current;
    return () => {
      for (const t of timers) clearTimeout(t);
    };
  }, []);

  const actions = useMemo<CardActions>(
    () => ({
      copy: (index, text) => {
        let pending: Promise<void>;
        try {
          pending = navigator.clipboard.writeText(text);
        } catch {
          return;
        }
        pending.then(
          () => {
            const serial = ++copy_serial.current;
            setCopied({ index, serial });
            const timer = setTimeout(() => {
              copy_timers.current.delete(timer);
              setCopied((mark) => (mark?.serial === serial ? null : mark));
            }, COPIED_MS);
            copy_timers.current.add(timer);
          },
          () => {
            // A refused clipboard shows nothing.
          },
        );
      },
      edit: (index, text) => {
        setEditing(index);
        setEditText(text);
      },
      // Deleting an entry above the edited one keeps the same entry in edit mode.
      remove: (index) => {
        setEditing((e) => (e !== null && index < e ? e - 1 : e));
        deleteHistorySegment(index);
      },
    }),
    [deleteHistorySegment],
  );

  const leave_edit = () => {
    setEditing(null);
    setEditText('');
  };

  const save = () => {
    if (editing === null) return;
    const trimmed = edit_text.trim();
    if (trimmed === '') deleteHistorySegment(editing);
    else updateHistorySegment(editing, trimmed);
    leave_edit();
  };

  return (
    <div className="scratchpad-list" data-testid="scratchpad" style={ICON_IMAGES}>
      {history.length === 0 ? (
        <div className="scratchpad-empty">
          <EmptyStateIcon className="scratchpad-empty-icon" />
          <p className="scratchpad-empty-text">Capture quick thoughts with your voice</p>
        </div>
      ) : (
        <ul className="scratchpad-cards">
          {history.map((text, index) =>
            // Entries are plain texts that may repeat; the position is what the store's actions address.
            editing === index ? (
              <li key={index} className="scratchpad-card group" data-testid="scratchpad-card">
                <EditCard text={edit_text} onChange={setEditText} onSave={save} onCancel={leave_edit} />
              </li>
            ) : (
              <ScratchpadCard
                key={index}
                index={index}
                text={text}
                copied={copied?.index === index}
                actions={actions}
              />
            ),
          )}
        </ul>
      )}
      <div ref={end} className="scratchpad-end" />
    </div>
  );
});

/** One entry with its three buttons; redrawn only when its text, position or copy mark changes. */
const ScratchpadCard = memo(function ScratchpadCard(props: {
  index: number;
  text: string;
  copied: boolean;
  actions: CardActions;
}) {
  const { index, text, copied, actions } = props;
  const copy_label = copied ? 'Copied' : 'Copy';
  return (
    <li className="scratchpad-card group" data-testid="scratchpad-card">
      <p className="scratchpad-text">{text}</p>
      <div className="scratchpad-actions group-reveal">
        <button
          type="button"
          className={copied ? 'scratchpad-icon-btn scratchpad-icon-check' : 'scratchpad-icon-btn scratchpad-icon-copy'}
          title={copy_label}
          aria-label={copy_label}
          onClick={() => actions.copy(index, text)}
        />
        <button
          type="button"
          className="scratchpad-icon-btn scratchpad-icon-edit"
          title="Edit"
          aria-label="Edit"
          onClick={() => actions.edit(index, text)}
        />
        <button
          type="button"
          className="scratchpad-icon-btn scratchpad-icon-trash scratchpad-delete"
          title="Delete"
          aria-label="Delete"
          onClick={() => actions.remove(index)}
        />
      </div>
    </li>
  );
});

function EditCard(props: { text: string; onChange: (t: string) => void; onSave: () => void; onCancel: () => void }) {
  const field = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    field.current?.focus();
  }, []);

  const on_key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      props.onCancel();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      props.onSave();
    }
  };

  return (
    <div className="scratchpad-edit">
      <textarea
        ref={field}
        className="scratchpad-edit-field"
        value={props.text}
        rows={edit_rows(props.text)}
        onChange={(e) => props.onChange(e.target.value)}
        onFocus={(e) => e.currentTarget.select()}
        onKeyDown={on_key}
        aria-label="Edit text"
      />
      <div className="scratchpad-edit-row">
        <span className="scratchpad-edit-hint">{EDIT_HINT}</span>
        <div className="scratchpad-edit-buttons">
          <button type="button" className="btn-outline-sm" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="scratchpad-save" onClick={props.onSave}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}

import { useEffect, useState } from 'react';
import { ALMOST_DONE_LABEL, ALMOST_DONE_MS, status_label } from './main_view_logic';

/** The status line: the recording state's label in its colour, with a pulsing dot while recording. */
export function StatusIndicator({ state }: { state: string }) {
  // Keyed by the state, so every change drops a pending "Almost done..." and each "recognizing" waits afresh.
  return <StatusLabelFor key={state} state={state} />;
}

function StatusLabelFor({ state }: { state: string }) {
  const { label, tone } = status_label(state);
  const [almost_done, setAlmostDone] = useState(false);

  useEffect(() => {
    if (tone !== 'recognizing') return;
    const timer = setTimeout(() => setAlmostDone(true), ALMOST_DONE_MS);
    return () => clearTimeout(timer);
  }, [tone]);

  return (
    <span className="status-indicator text-sm font-medium" data-tone={tone} data-testid="status">
      {tone === 'recording' && <span className="status-dot animate-pulse" />}
      {almost_done ? ALMOST_DONE_LABEL : label}
    </span>
  );
}

import { useLayoutEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useEvent } from '../hooks';
import { PillLevelMeter } from './PillLevelMeter';
import './PillView.css';

/**
 * The recording pill: a black pill filling the transparent window, with the state dot, the live meter and the
 * cancel button. It starts as recording, since a pill window made for a recording may load after that
 * recording's first event was sent.
 */
export function PillView() {
  const [state, setState] = useState<unknown>('recording');
  const active = state === 'recording';

  useEvent<{ state?: unknown } | null>('recording:state', (payload) => setState(payload?.state));

  // Inline, so they win over the page background in either theme.
  useLayoutEffect(() => {
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
    document.body.style.margin = '0';
  }, []);

  return (
    <div className="pill-container" data-page="pill">
      <div className="pill shadow-2xl outline-1" data-active={active}>
        <div className="pill-dot" data-active={active}>
          <span className="pill-dot-ping animate-ping" />
          <span className="pill-dot-core" />
        </div>
        <div className="pill-meter">
          <PillLevelMeter isActive={active} />
        </div>
        <button
          type="button"
          className="pill-esc"
          title="Cancel (Esc)"
          onClick={() => {
            invoke('cancel_recording', {}).catch(() => {});
          }}
        >
          ESC
        </button>
      </div>
    </div>
  );
}

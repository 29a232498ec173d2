import { useLayoutEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useEvent } from '../hooks';
import './PillView.css';

/**
 * The recording pill: a black pill filling the transparent window, the state dot, the level meter's box and
 * the cancel button. The level meter itself is still to come.
 */
export function PillView() {
  const [state, setState] = useState('recording');
  const active = state === 'recording';

  useEvent<{ state: string }>('recording:state', (payload) => setState(payload?.state));

  // Inline, so they win over the page background in either theme.
  useLayoutEffect(() => {
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
    document.body.style.margin = '0';
  }, []);

  return (
    <div className="pill-container" data-page="pill">
      <div className="pill shadow-2xl outline-1">
        <div className="pill-dot" data-active={active}>
          <span className="pill-dot-ping animate-ping" />
          <span className="pill-dot-core" />
        </div>
        <div className="pill-meter" />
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

import { useLayoutEffect, useRef } from 'react';
import { useCanvasFrames } from '../canvas_frames';
import { useEvent } from '../hooks';
import { PILL_METER_BARS, draw_pill_levels, push_level, zero_levels } from './meter_drawing';

/**
 * The pill's meter of the last 28 levels. Going idle resets it; going active does not, so levels that arrive
 * after a stop still show when the next recording begins.
 */
export function PillLevelMeter({ isActive }: { isActive: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const levels = useRef<number[]>(zero_levels(PILL_METER_BARS));

  useLayoutEffect(() => {
    if (!isActive) levels.current = zero_levels(PILL_METER_BARS);
  }, [isActive]);

  const redraw = useCanvasFrames(canvas, (ctx, w, h) => draw_pill_levels(ctx, levels.current, w, h), isActive);

  useEvent<{ level?: unknown } | null>('audio:volume', (payload) => {
    if (push_level(levels.current, payload?.level, PILL_METER_BARS)) redraw();
  });

  return <canvas ref={canvas} className="pill-meter-canvas" data-testid="pill-meter" />;
}

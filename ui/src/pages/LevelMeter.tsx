import { useLayoutEffect, useRef } from 'react';
import { useCanvasFrames } from '../canvas_frames';
import { useEvent } from '../hooks';
import { MAIN_METER_BARS, draw_main_levels, push_level, zero_levels } from './meter_drawing';

/** The main view's live meter of the last 40 audio levels, drawn on a canvas outside React's redraw. */
export function LevelMeter({ isActive = false }: { isActive?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const levels = useRef<number[]>(zero_levels(MAIN_METER_BARS));

  // Each time the meter goes idle (and when it is first shown idle) it starts again from silence.
  useLayoutEffect(() => {
    if (!isActive) levels.current = zero_levels(MAIN_METER_BARS);
  }, [isActive]);

  const redraw = useCanvasFrames(
    canvas,
    (ctx, w, h) =>
      draw_main_levels(ctx, levels.current, w, h, isActive, document.documentElement.classList.contains('dark')),
    isActive,
  );

  useEvent<{ level?: unknown } | null>('audio:volume', (payload) => {
    if (push_level(levels.current, payload?.level, MAIN_METER_BARS)) redraw();
  });

  return <canvas ref={canvas} className="level-meter" data-testid="level-meter" data-active={isActive} />;
}

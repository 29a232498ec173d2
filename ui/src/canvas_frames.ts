import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

export type FrameDraw = (ctx: CanvasRenderingContext2D, w: number, h: number) => void;

/**
 * Draws on a canvas once per animation frame while the component is shown: the backing store follows the laid-out
 * size times the device pixel ratio, and `draw` works in CSS pixels on a cleared surface. A canvas without
 * layout size or without a 2D context is skipped and tried again at the next frame. The loop starts afresh
 * whenever `restart` changes; the latest `draw` is used on every frame.
 */
export function useCanvasFrames(canvas: RefObject<HTMLCanvasElement | null>, draw: FrameDraw, restart: unknown): void {
  const latest = useRef(draw);
  useLayoutEffect(() => {
    latest.current = draw;
  });
  useEffect(() => {
    let pending = 0;
    const frame = () => {
      pending = requestAnimationFrame(frame);
      const el = canvas.current;
      if (!el) return;
      const { width: w, height: h } = el.getBoundingClientRect();
      if (w === 0 || h === 0) return;
      const r = window.devicePixelRatio || 1;
      const bw = Math.round(w * r);
      const bh = Math.round(h * r);
      // Resizing also clears; an unchanged size is cleared below, which saves reallocating the surface.
      if (el.width !== bw || el.height !== bh) {
        el.width = bw;
        el.height = bh;
      }
      const ctx = el.getContext('2d');
      if (!ctx) return;
      ctx.setTransform(r, 0, 0, r, 0, 0);
      ctx.clearRect(0, 0, w, h);
      latest.current(ctx, w, h);
    };
    pending = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(pending);
  }, [canvas, restart]);
}

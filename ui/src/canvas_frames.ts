import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

export type FrameDraw = (ctx: CanvasRenderingContext2D, w: number, h: number) => void;

/**
 * Draws on a canvas at the next animation frame whenever what it shows may have changed, and schedules nothing
 * otherwise: a meter at rest costs no frames at all (a loop of identical frames kept a core busy). A drawing is
 * asked for when the component is shown, when `inputs` changes, when the canvas's laid-out size, the device pixel
 * ratio or the root element's class (the dark theme) changes, and whenever the caller calls the returned
 * function (a new level). Requests within one frame make one drawing.
 *
 * Each drawing sizes the backing store to the laid-out size times the device pixel ratio, and `draw` works in CSS
 * pixels on a cleared surface; the latest `draw` is used. A canvas without layout size is drawn once it gets one
 * (the resize observer asks); a canvas without a 2D context is tried again at the next frame.
 */
export function useCanvasFrames(
  canvas: RefObject<HTMLCanvasElement | null>,
  draw: FrameDraw,
  inputs: unknown,
): () => void {
  const latest = useRef(draw);
  useLayoutEffect(() => {
    latest.current = draw;
  });
  const request = useRef<() => void>(() => {});

  useEffect(() => {
    let pending = 0;
    const observes_size = typeof ResizeObserver === 'function';
    const schedule = () => {
      if (pending === 0) pending = requestAnimationFrame(frame);
    };
    const frame = () => {
      pending = 0;
      const el = canvas.current;
      if (!el) return;
      const { width: w, height: h } = el.getBoundingClientRect();
      if (w === 0 || h === 0) {
        if (!observes_size) schedule();
        return;
      }
      const r = window.devicePixelRatio || 1;
      const bw = Math.round(w * r);
      const bh = Math.round(h * r);
      // Resizing also clears; an unchanged size is cleared below, which saves reallocating the surface.
      if (el.width !== bw || el.height !== bh) {
        el.width = bw;
        el.height = bh;
      }
      const ctx = el.getContext('2d');
      if (!ctx) {
        schedule();
        return;
      }
      ctx.setTransform(r, 0, 0, r, 0, 0);
      ctx.clearRect(0, 0, w, h);
      latest.current(ctx, w, h);
    };

    const el = canvas.current;
    const size = observes_size && el ? new ResizeObserver(schedule) : null;
    if (el) size?.observe(el);
    const theme = new MutationObserver(schedule);
    theme.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    // A query on the current ratio turns false once when the ratio changes; it is then made for the new one.
    let ratio: MediaQueryList | null = null;
    const on_ratio = () => {
      watch_ratio();
      schedule();
    };
    const watch_ratio = () => {
      ratio?.removeEventListener('change', on_ratio);
      ratio = typeof window.matchMedia === 'function' ? window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`) : null;
      ratio?.addEventListener('change', on_ratio);
    };
    watch_ratio();

    request.current = schedule;
    schedule();
    return () => {
      request.current = () => {};
      cancelAnimationFrame(pending);
      size?.disconnect();
      theme.disconnect();
      ratio?.removeEventListener('change', on_ratio);
    };
  }, [canvas, inputs]);

  return useCallback(() => request.current(), []);
}

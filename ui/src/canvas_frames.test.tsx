import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCanvasFrames, type FrameDraw } from './canvas_frames';
import { LevelMeter } from './pages/LevelMeter';
import { fake_bridge, flush } from './test/fake';

// A hand-driven animation frame clock, resize observer, pixel-ratio query and canvas: the tests decide when a
// frame runs and see every frame that was asked for.
let frames: Map<number, FrameRequestCallback>;
let next_id: number;
let resize_callbacks: (() => void)[];
let ratio_queries: { media: string; listeners: Set<() => void> }[];
let size: { width: number; height: number };
let context: { available: boolean; fills: string[] };

function run_frames(): number {
  const due = [...frames.values()];
  frames.clear();
  for (const f of due) f(0);
  return due.length;
}

beforeEach(() => {
  frames = new Map();
  next_id = 1;
  resize_callbacks = [];
  ratio_queries = [];
  size = { width: 100, height: 60 };
  context = { available: true, fills: [] };
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
    frames.set(next_id, f);
    return next_id++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(cb: () => void) {
        resize_callbacks.push(cb);
      }
      observe() {}
      disconnect() {
        resize_callbacks = [];
      }
    },
  );
  vi.stubGlobal('matchMedia', (media: string) => {
    const q = { media, listeners: new Set<() => void>() };
    ratio_queries.push(q);
    return {
      media,
      addEventListener: (_: string, l: () => void) => q.listeners.add(l),
      removeEventListener: (_: string, l: () => void) => q.listeners.delete(l),
    };
  });
  vi.stubGlobal('devicePixelRatio', 1);
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(
    () => ({ ...size, x: 0, y: 0, top: 0, left: 0, right: size.width, bottom: size.height }) as DOMRect,
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((() => {
    if (!context.available) return null;
    const ctx = {
      fillStyle: '',
      setTransform: () => {},
      clearRect: () => {},
      beginPath: () => {},
      fill: () => {},
      fillRect: () => context.fills.push(ctx.fillStyle),
    };
    return ctx;
  }) as unknown as HTMLCanvasElement['getContext']);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.documentElement.className = '';
});

function Meter({ draw, inputs, expose }: { draw: FrameDraw; inputs?: unknown; expose?: (r: () => void) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const redraw = useCanvasFrames(canvas, draw, inputs);
  expose?.(redraw);
  return <canvas ref={canvas} data-testid="c" />;
}

function shown(inputs: unknown = 'a') {
  const draw = vi.fn<FrameDraw>();
  let redraw: () => void = () => {};
  const view = render(<Meter draw={draw} inputs={inputs} expose={(r) => (redraw = r)} />);
  const canvas = view.getByTestId('c') as HTMLCanvasElement;
  return { draw, view, canvas, redraw: () => redraw() };
}

describe('canvas drawing on change', () => {
  it('draws once when shown and then asks for no frame at rest', () => {
    const { draw, canvas } = shown();
    expect(frames.size).toBe(1);
    run_frames();
    expect(draw).toHaveBeenCalledTimes(1);
    expect(draw.mock.calls[0].slice(1)).toEqual([100, 60]);
    expect([canvas.width, canvas.height]).toEqual([100, 60]);
    expect(frames.size).toBe(0);
  });

  it('each kind of change asks for one drawing at the next frame, however many come within it', async () => {
    const cases: [string, (t: ReturnType<typeof shown>) => void | Promise<void>][] = [
      ['the caller (a new level)', (t) => [1, 2, 3].forEach(() => t.redraw())],
      ['new inputs', (t) => t.view.rerender(<Meter draw={t.draw} inputs="b" />)],
      [
        'the root class (theme)',
        async () => {
          document.documentElement.classList.add('dark');
          await flush();
        },
      ],
      ['the laid-out size', () => resize_callbacks.forEach((cb) => cb())],
      [
        'the pixel ratio',
        () => {
          vi.stubGlobal('devicePixelRatio', 2);
          ratio_queries.at(-1)!.listeners.forEach((l) => l());
        },
      ],
    ];
    for (const [name, change] of cases) {
      const t = shown();
      run_frames();
      await act(async () => {
        await change(t);
      });
      expect(frames.size, name).toBe(1);
      run_frames();
      expect(t.draw, name).toHaveBeenCalledTimes(2);
      expect(frames.size, name).toBe(0);
      cleanup();
      vi.stubGlobal('devicePixelRatio', 1);
      document.documentElement.className = '';
    }
  });

  it('follows the pixel ratio: backing store and the next change of ratio', () => {
    const { draw, canvas } = shown();
    run_frames();
    expect(ratio_queries.at(-1)!.media).toBe('(resolution: 1dppx)');
    vi.stubGlobal('devicePixelRatio', 2);
    ratio_queries.at(-1)!.listeners.forEach((l) => l());
    run_frames();
    expect([canvas.width, canvas.height]).toEqual([200, 120]);
    expect(draw.mock.calls[1].slice(1)).toEqual([100, 60]);
    // The old query is dropped, one for the new ratio listens.
    expect(ratio_queries.at(-2)!.listeners.size).toBe(0);
    expect(ratio_queries.at(-1)!.media).toBe('(resolution: 2dppx)');
    expect(ratio_queries.at(-1)!.listeners.size).toBe(1);
  });

  it('a canvas without size waits for its resize; one without a context tries again at the next frame', () => {
    size = { width: 0, height: 60 };
    const t = shown();
    run_frames();
    expect(t.draw).not.toHaveBeenCalled();
    expect(frames.size).toBe(0);
    size = { width: 100, height: 60 };
    resize_callbacks.forEach((cb) => cb());
    run_frames();
    expect(t.draw).toHaveBeenCalledTimes(1);

    context.available = false;
    t.redraw();
    for (let i = 0; i < 3; i++) expect(run_frames()).toBe(1);
    context.available = true;
    run_frames();
    expect(t.draw).toHaveBeenCalledTimes(2);
    expect(frames.size).toBe(0);
  });

  it('removing the canvas cancels its frame, and later requests do nothing', () => {
    const t = shown();
    t.view.unmount();
    expect(frames.size).toBe(0);
    t.redraw();
    expect(frames.size).toBe(0);
    expect(ratio_queries.every((q) => q.listeners.size === 0)).toBe(true);
  });
});

describe('main level meter', () => {
  it('asks for a frame only for a new level or a change of state, and draws what it holds', async () => {
    const fake = fake_bridge();
    const view = render(<LevelMeter isActive />);
    await act(() => flush());
    run_frames();
    for (let i = 0; i < 5; i++) expect(run_frames()).toBe(0);

    act(() => {
      fake.emit('audio:volume', { level: 1 });
      fake.emit('audio:volume', { level: 0.5 });
    });
    expect(frames.size).toBe(1);
    context.fills = [];
    run_frames();
    expect(context.fills.slice(-2)).toEqual(['hsla(0, 80%, 50%, 0.8)', 'hsla(60, 80%, 50%, 0.8)']);
    expect(frames.size).toBe(0);

    // Not a level: nothing to draw.
    act(() => void fake.emit('audio:volume', { level: 'loud' }));
    expect(frames.size).toBe(0);

    view.rerender(<LevelMeter isActive={false} />);
    expect(frames.size).toBe(1);
    context.fills = [];
    run_frames();
    expect(new Set(context.fills)).toEqual(new Set(['rgba(209, 213, 219, 0.5)']));
  });
});

import { describe, expect, it } from 'vitest';
import {
  MAIN_IDLE_DARK,
  MAIN_IDLE_LIGHT,
  draw_main_levels,
  draw_pill_levels,
  push_level,
  zero_levels,
  type BarCanvas,
} from './meter_drawing';

interface Bar {
  x: number;
  y: number;
  w: number;
  h: number;
  fill: string;
  radius?: number;
}

/** A canvas stand-in that records each filled bar. */
function recorder(rounded = true) {
  const bars: Bar[] = [];
  let path: Omit<Bar, 'fill'> | null = null;
  const ctx: BarCanvas = {
    fillStyle: '',
    fillRect(x, y, w, h) {
      bars.push({ x, y, w, h, fill: ctx.fillStyle as string });
    },
    beginPath() {
      path = null;
    },
    fill() {
      if (path) bars.push({ ...path, fill: ctx.fillStyle as string });
    },
  };
  if (rounded) {
    ctx.roundRect = (x, y, w, h, radius) => {
      path = { x, y, w, h, radius };
    };
  }
  return { ctx, bars };
}

describe('level lists', () => {
  it('keep the newest levels, drop the oldest, and skip what is not a number', () => {
    const levels = zero_levels(3);
    for (const v of [0.1, 'loud', 0.2, Number.NaN, 0.3, 0.4]) push_level(levels, v, 3);
    expect(levels).toEqual([0.2, 0.3, 0.4]);
  });
});

describe('main meter', () => {
  it('draws 40 bars with 2 px gaps, centred, coloured by level while active', () => {
    const { ctx, bars } = recorder();
    const levels = zero_levels(40);
    levels[0] = 1;
    levels[1] = 0.5;
    levels[2] = 0.01;
    draw_main_levels(ctx, levels, 478, 60, true, false);
    expect(bars).toHaveLength(40);
    const b = (478 - 78) / 40;
    expect(bars[0]).toEqual({ x: 0, y: (60 - 54) / 2, w: b, h: 54, fill: 'hsla(0, 80%, 50%, 0.8)' });
    expect(bars[1]).toMatchObject({ x: b + 2, h: 27, fill: 'hsla(60, 80%, 50%, 0.8)' });
    // 0.01 is idle-coloured even while active; silence is a 2 px bar.
    expect(bars[2]).toMatchObject({ h: 2, fill: MAIN_IDLE_LIGHT });
    expect(bars[39]).toMatchObject({ x: 39 * (b + 2), y: 29, h: 2, fill: MAIN_IDLE_LIGHT });
  });

  it('inactive bars keep their height in the idle colour of the theme; narrow canvases get 1 px bars', () => {
    const { ctx, bars } = recorder();
    const levels = zero_levels(40).fill(0.5);
    draw_main_levels(ctx, levels, 100, 60, false, true);
    expect(bars.every((bar) => bar.fill === MAIN_IDLE_DARK && bar.h === 27 && bar.w === 1)).toBe(true);
    expect(bars[39].x).toBe(39 * 3);
  });
});

describe('pill meter', () => {
  it('centres 28 rounded bars in their slots with height and opacity by the scaled level', () => {
    const { ctx, bars } = recorder();
    const levels = zero_levels(28);
    levels[26] = 0.1;
    levels[27] = 1 / 3.5;
    draw_pill_levels(ctx, levels, 120, 20);
    expect(bars).toHaveLength(28);
    const slot = 120 / 28;
    const b = slot * 0.45;
    expect(bars[0].x).toBeCloseTo(slot / 2 - b / 2);
    expect(bars[0]).toMatchObject({ y: 9, h: 2, fill: 'rgba(255, 255, 255, 0.55)' });
    expect(bars[0].w).toBeCloseTo(1.93, 2);
    // Fully rounded ends: half the narrower side.
    expect(bars[0].radius).toBeCloseTo(b / 2);
    expect(bars[26].h).toBeCloseTo(2 + 0.35 * 17);
    expect(bars[26].fill).toMatch(/^rgba\(255, 255, 255, 0\.69/);
    expect(bars[27]).toMatchObject({ y: 0.5, h: 19 });
    expect(bars[27].fill).toMatch(/^rgba\(255, 255, 255, 0\.95/);
    expect(bars[27].radius).toBeCloseTo(b / 2);
  });

  it('gives bars at least 1.5 px on a narrow canvas, and square bars without rounded rectangles', () => {
    const { ctx, bars } = recorder(false);
    draw_pill_levels(ctx, zero_levels(28), 30, 20);
    expect(bars).toHaveLength(28);
    expect(bars.every((bar) => bar.w === 1.5 && bar.radius === undefined)).toBe(true);
  });
});

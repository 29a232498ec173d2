// The two level meters' lists and bar geometry. Levels live in plain arrays outside React's state: a level
// changes the array and asks for a drawing, and only the drawing reads it.

/** The part of a 2D context the meters draw with. */
export interface BarCanvas {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  fill(): void;
  roundRect?: (x: number, y: number, w: number, h: number, radii: number) => void;
}

export function zero_levels(count: number): number[] {
  return new Array<number>(count).fill(0);
}

/**
 * Appends a level and drops the oldest once the list is longer than `count`; anything but a number is skipped.
 * True when the list changed.
 */
export function push_level(levels: number[], level: unknown, count: number): boolean {
  if (typeof level !== 'number' || !Number.isFinite(level)) return false;
  levels.push(level);
  while (levels.length > count) levels.shift();
  return true;
}

export const MAIN_METER_BARS = 40;
export const MAIN_METER_GAP = 2;
export const MAIN_IDLE_LIGHT = 'rgba(209, 213, 219, 0.5)';
export const MAIN_IDLE_DARK = 'rgba(75, 85, 99, 0.4)';

/** The main view's meter: 40 bars with 2 px gaps, centred vertically, green to red by level while active. */
export function draw_main_levels(
  ctx: BarCanvas,
  levels: readonly number[],
  w: number,
  h: number,
  active: boolean,
  dark: boolean,
): void {
  const b = Math.max(1, (w - (MAIN_METER_BARS - 1) * MAIN_METER_GAP) / MAIN_METER_BARS);
  const idle = dark ? MAIN_IDLE_DARK : MAIN_IDLE_LIGHT;
  for (let i = 0; i < MAIN_METER_BARS; i++) {
    const v = levels[i] ?? 0;
    const height = Math.max(2, v * h * 0.9);
    ctx.fillStyle = active && v > 0.01 ? `hsla(${120 - v * 120}, 80%, 50%, 0.8)` : idle;
    ctx.fillRect(i * (b + MAIN_METER_GAP), (h - height) / 2, b, height);
  }
}

export const PILL_METER_BARS = 28;
const PILL_GAIN = 3.5;

/** The pill's meter: 28 white bars centred in their slots, rounded ends, brighter and taller with the level. */
export function draw_pill_levels(ctx: BarCanvas, levels: readonly number[], w: number, h: number): void {
  const slot = w / PILL_METER_BARS;
  const b = Math.max(1.5, slot * 0.45);
  const c = h / 2;
  const m = h - 1;
  for (let i = 0; i < PILL_METER_BARS; i++) {
    const s = Math.min(1, (levels[i] ?? 0) * PILL_GAIN);
    const k = 2 + s * (m - 2);
    const x = slot * (i + 0.5) - b / 2;
    const y = c - k / 2;
    ctx.fillStyle = `rgba(255, 255, 255, ${Math.min(1, 0.55 + s * 0.4)})`;
    if (typeof ctx.roundRect === 'function') {
      ctx.beginPath();
      ctx.roundRect(x, y, b, k, Math.min(b / 2, k / 2));
      ctx.fill();
    } else {
      ctx.fillRect(x, y, b, k);
    }
  }
}

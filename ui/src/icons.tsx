// Inline drawings on a 24 by 24 view box, stroked in the current text colour, never filled. Each drawing is data,
// so that a list drawing many of them can take it as an image (icon_url) instead of a tree of elements.

type ShapeTag = 'rect' | 'path' | 'polyline' | 'line';

/** One stroked shape: its tag and its SVG attributes, written the same in JSX and in markup. */
type Shape = readonly [ShapeTag, Readonly<Record<string, string>>];

export interface IconDrawing {
  size: number;
  strokeWidth: number;
  shapes: readonly Shape[];
}

const COPY: IconDrawing = {
  size: 14,
  strokeWidth: 2,
  shapes: [
    ['rect', { x: '9', y: '9', width: '13', height: '13', rx: '2', ry: '2' }],
    ['path', { d: 'M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1' }],
  ],
};

const CHECK: IconDrawing = { size: 14, strokeWidth: 2.5, shapes: [['polyline', { points: '20 6 9 17 4 12' }]] };

const EDIT: IconDrawing = {
  size: 14,
  strokeWidth: 2,
  shapes: [
    ['path', { d: 'M12 20h9' }],
    ['path', { d: 'M16.5 3.5a2.121 2.121 0 0 1 3 3L7 19l-4 1 1-4Z' }],
  ],
};

const TRASH: IconDrawing = {
  size: 14,
  strokeWidth: 2,
  shapes: [
    ['polyline', { points: '3 6 5 6 21 6' }],
    ['path', { d: 'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6' }],
    ['path', { d: 'M10 11v6M14 11v6' }],
    ['path', { d: 'M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2' }],
  ],
};

const EMPTY_STATE: IconDrawing = {
  size: 56,
  strokeWidth: 1.5,
  shapes: [
    ['rect', { x: '3', y: '3', width: '14', height: '14', rx: '2', ry: '2' }],
    ['rect', { x: '7', y: '7', width: '14', height: '14', rx: '2', ry: '2' }],
  ],
};

const MIC: IconDrawing = {
  size: 40,
  strokeWidth: 1.5,
  shapes: [
    ['rect', { x: '9', y: '2', width: '6', height: '13', rx: '3', ry: '3' }],
    ['path', { d: 'M19 10v2a7 7 0 0 1-14 0v-2' }],
    ['line', { x1: '12', y1: '19', x2: '12', y2: '22' }],
  ],
};

export const ICON_DRAWINGS = { copy: COPY, check: CHECK, edit: EDIT, trash: TRASH } as const;

function StrokeIcon(props: { drawing: IconDrawing; size?: number; className?: string }) {
  const size = props.size ?? props.drawing.size;
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={props.drawing.strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={props.className}
      aria-hidden="true"
    >
      {props.drawing.shapes.map(([Tag, attrs], i) => (
        <Tag key={i} {...attrs} />
      ))}
    </svg>
  );
}

const escape_attr = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/**
 * The drawing as an <svg> element's markup, the same element StrokeIcon makes.
 */
export function icon_markup(drawing: IconDrawing, className?: string): string {
  const attrs: [string, string | number | undefined][] = [
    ['xmlns', 'http://www.w3.org/2000/svg'],
    ['width', drawing.size],
    ['height', drawing.size],
    ['viewBox', '0 0 24 24'],
    ['fill', 'none'],
    ['stroke', 'currentColor'],
    ['stroke-width', drawing.strokeWidth],
    ['stroke-linecap', 'round'],
    ['stroke-linejoin', 'round'],
    ['class', className],
    ['aria-hidden', 'true'],
  ];
  const list = (pairs: [string, string | number | undefined][]) =>
    pairs
      .filter(([, v]) => v !== undefined)
      .map(([k, v]) => ` ${k}="${escape_attr(String(v))}"`)
      .join('');
  const shapes = drawing.shapes.map(([tag, a]) => `<${tag}${list(Object.entries(a))}/>`).join('');
  return `<svg${list(attrs)}>${shapes}</svg>`;
}

/** The drawing as a CSS image, for a mask painted in the current text colour. */
export function icon_url(drawing: IconDrawing): string {
  return `url("data:image/svg+xml,${encodeURIComponent(icon_markup(drawing))}")`;
}

interface IconProps {
  className?: string;
}

export function CopyIcon({ className }: IconProps) {
  return <StrokeIcon drawing={COPY} className={className} />;
}

export function CheckIcon({ className }: IconProps) {
  return <StrokeIcon drawing={CHECK} className={className} />;
}

export function EditIcon({ className }: IconProps) {
  return <StrokeIcon drawing={EDIT} className={className} />;
}

export function TrashIcon({ className }: IconProps) {
  return <StrokeIcon drawing={TRASH} className={className} />;
}

export function EmptyStateIcon({ className }: IconProps) {
  return <StrokeIcon drawing={EMPTY_STATE} className={className} />;
}

export function MicIcon({ className, size = 40 }: IconProps & { size?: number }) {
  return <StrokeIcon drawing={MIC} size={size} className={className} />;
}

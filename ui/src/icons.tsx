import type { ReactNode } from 'react';

// Inline drawings on a 24 by 24 view box, stroked in the current text colour, never filled.
function StrokeIcon(props: { size: number; strokeWidth: number; className?: string; children: ReactNode }) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={props.size}
      height={props.size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={props.strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={props.className}
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

interface IconProps {
  className?: string;
}

export function CopyIcon({ className }: IconProps) {
  return (
    <StrokeIcon size={14} strokeWidth={2} className={className}>
      <rect x="9" y="9" width="13" height="13" rx="2" ry="2" />
      <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
    </StrokeIcon>
  );
}

export function CheckIcon({ className }: IconProps) {
  return (
    <StrokeIcon size={14} strokeWidth={2.5} className={className}>
      <polyline points="20 6 9 17 4 12" />
    </StrokeIcon>
  );
}

export function EditIcon({ className }: IconProps) {
  return (
    <StrokeIcon size={14} strokeWidth={2} className={className}>
      <path d="M12 20h9" />
      <path d="M16.5 3.5a2.121 2.121 0 0 1 3 3L7 19l-4 1 1-4Z" />
    </StrokeIcon>
  );
}

export function TrashIcon({ className }: IconProps) {
  return (
    <StrokeIcon size={14} strokeWidth={2} className={className}>
      <polyline points="3 6 5 6 21 6" />
      <path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
      <path d="M10 11v6M14 11v6" />
      <path d="M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
    </StrokeIcon>
  );
}

export function EmptyStateIcon({ className }: IconProps) {
  return (
    <StrokeIcon size={56} strokeWidth={1.5} className={className}>
      <rect x="3" y="3" width="14" height="14" rx="2" ry="2" />
      <rect x="7" y="7" width="14" height="14" rx="2" ry="2" />
    </StrokeIcon>
  );
}

export function MicIcon({ className, size = 40 }: IconProps & { size?: number }) {
  return (
    <StrokeIcon size={size} strokeWidth={1.5} className={className}>
      <rect x="9" y="2" width="6" height="13" rx="3" ry="3" />
      <path d="M19 10v2a7 7 0 0 1-14 0v-2" />
      <line x1="12" y1="19" x2="12" y2="22" />
    </StrokeIcon>
  );
}

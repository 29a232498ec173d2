import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CheckIcon, CopyIcon, EditIcon, ICON_DRAWINGS, TrashIcon, icon_markup } from './icons';

describe('icon markup', () => {
  it.each([
    ['copy', CopyIcon],
    ['check', CheckIcon],
    ['edit', EditIcon],
    ['trash', TrashIcon],
  ] as const)('%s is the element its component draws', (name, Icon) => {
    const drawn = render(<Icon className="x" />).container.firstElementChild!;
    const holder = document.createElement('div');
    holder.innerHTML = icon_markup(ICON_DRAWINGS[name], 'x');
    // The same serialised element (isEqualNode would tell the parser's namespaced xmlns from React's plain one).
    expect(holder.innerHTML).toBe(drawn.outerHTML);
    expect(holder.firstElementChild!.namespaceURI).toBe('http://www.w3.org/2000/svg');
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StoreContext, create_app_store, type AppStore } from '../store';
import { memory_storage } from '../test/fake';
import { ScratchpadList, edit_rows } from './ScratchpadList';

let store: AppStore;
let write_text: ReturnType<typeof vi.fn>;

beforeEach(() => {
  write_text = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: write_text }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(entries: string[]) {
  store = create_app_store(memory_storage({ 'voice-assistant-history': JSON.stringify(entries) }));
  render(
    <StoreContext.Provider value={store}>
      <ScratchpadList />
    </StoreContext.Provider>,
  );
}

const cards = () => screen.queryAllByTestId('scratchpad-card');
const button = (card: number, name: string) =>
  cards()[card].querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;
const field = () => screen.getByLabelText<HTMLTextAreaElement>('Edit text');

describe('Scratchpad', () => {
  it('shows the empty state without entries', () => {
    mount([]);
    expect(screen.getByText('Capture quick thoughts with your voice')).toBeTruthy();
    expect(cards()).toHaveLength(0);
  });

  it('saves an edit trimmed, deletes an entry edited to white space, and cancels with Escape', () => {
    mount(['one', 'two', 'three']);
    fireEvent.click(button(1, 'Edit'));
    expect(document.activeElement).toBe(field());
    expect(field().value).toBe('two');
    fireEvent.change(field(), { target: { value: '  two, edited \n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(store.getState().history).toEqual(['one', 'two, edited', 'three']);
    expect(screen.queryByLabelText('Edit text')).toBeNull();

    fireEvent.click(button(0, 'Edit'));
    fireEvent.change(field(), { target: { value: ' \n\t ' } });
    fireEvent.keyDown(field(), { key: 'Enter', ctrlKey: true });
    expect(store.getState().history).toEqual(['two, edited', 'three']);

    fireEvent.click(button(1, 'Edit'));
    fireEvent.change(field(), { target: { value: 'changed' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field().value).toBe('changed');
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(store.getState().history).toEqual(['two, edited', 'three']);
    expect(screen.queryByLabelText('Edit text')).toBeNull();
  });

  it('ignores keys during an input-method composition and saves with the Command key', () => {
    mount(['a']);
    fireEvent.click(button(0, 'Edit'));
    fireEvent.change(field(), { target: { value: 'b' } });
    fireEvent.keyDown(field(), { key: 'Escape', isComposing: true });
    expect(field().value).toBe('b');
    fireEvent.keyDown(field(), { key: 'Enter', metaKey: true });
    expect(store.getState().history).toEqual(['b']);
  });

  it('deleting an entry above the edited one keeps the same entry in edit mode with its text', () => {
    mount(['a', 'b', 'c']);
    fireEvent.click(button(2, 'Edit'));
    fireEvent.change(field(), { target: { value: 'c edited' } });
    fireEvent.click(button(0, 'Delete'));
    expect(store.getState().history).toEqual(['b', 'c']);
    expect(field().value).toBe('c edited');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(store.getState().history).toEqual(['b', 'c edited']);
  });

  it('a Clear during an edit ends it, so the next transcript is shown as a card', () => {
    mount(['a', 'b']);
    fireEvent.click(button(0, 'Edit'));
    act(() => store.getState().clearHistory());
    act(() => store.getState().addFinalText('fresh'));
    expect(screen.queryByLabelText('Edit text')).toBeNull();
    expect(cards()[0].textContent).toBe('fresh');
  });

  it('marks a copied entry for 1500 ms; a later copy moves the mark and keeps its own time', async () => {
    vi.useFakeTimers();
    mount(['a', 'b']);
    await act(async () => fireEvent.click(button(0, 'Copy')));
    expect(write_text).toHaveBeenCalledWith('a');
    expect(button(0, 'Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(button(1, 'Copy')));
    expect(button(0, 'Copy')).toBeTruthy();
    expect(button(1, 'Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(button(1, 'Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(500));
    expect(button(1, 'Copy')).toBeTruthy();
  });

  it('a refused clipboard write shows no mark', async () => {
    write_text.mockImplementation(() => Promise.reject(new Error('NotAllowedError')));
    mount(['a']);
    await act(async () => fireEvent.click(button(0, 'Copy')));
    expect(button(0, 'Copy')).toBeTruthy();
  });

  it('scrolls to the end when the list grows, never when it shrinks or first shows', () => {
    const scroll = vi.spyOn(Element.prototype, 'scrollIntoView');
    mount(['a', 'b']);
    expect(scroll).not.toHaveBeenCalled();
    act(() => store.getState().addFinalText('c'));
    expect(scroll).toHaveBeenCalledTimes(1);
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'end' });
    act(() => store.getState().deleteHistorySegment(0));
    expect(scroll).toHaveBeenCalledTimes(1);
  });

  it('sizes the edit field by its lines, from 2 to 8 rows', () => {
    expect([edit_rows('a'), edit_rows('a\nb\nc'), edit_rows('\n'.repeat(20))]).toEqual([2, 3, 8]);
  });
});

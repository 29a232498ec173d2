import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StoreContext, create_app_store } from '../store';
import { fake_bridge, flush, memory_storage } from '../test/fake';
import { HistoryView } from './HistoryView';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rec = (id: number, text: string) => ({ id, text, duration_ms: 1000, created_at: '2026-12-17T10:00:00' });

function mount() {
  const store = create_app_store(memory_storage());
  render(
    <StoreContext.Provider value={store}>
      <HistoryView />
    </StoreContext.Provider>,
  );
  return store;
}

const texts = () => Array.from(document.querySelectorAll('.history-text')).map((e) => e.textContent);

describe('HistoryView loads', () => {
  it('applies only the newest of overlapping loads', async () => {
    const fake = fake_bridge({ replies: { get_history: { hold: true }, get_history_count: { hold: true } } });
    mount();
    await act(() => flush());
    // Load 1 (page 0, no search) is held; start load 2 by searching.
    vi.useFakeTimers();
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'x' } });
    act(() => {
      vi.advanceTimersByTime(300);
    });
    vi.useRealTimers();
    expect(fake.calls_of('get_history')).toHaveLength(2);
    // Load 1 answers while load 2 is out: it is stale and dropped.
    await act(async () => {
      fake.release('get_history', { ok: [rec(1, 'stale')] });
      fake.release('get_history_count', { ok: 1 });
      await flush();
    });
    expect(texts()).toEqual([]);
    await act(async () => {
      fake.release('get_history', { ok: [rec(2, 'fresh')] });
      fake.release('get_history_count', { ok: 1 });
      await flush();
    });
    expect(texts()).toEqual(['fresh']);
  });

  it('Clear all drops a load still in flight', async () => {
    const fake = fake_bridge({
      replies: { get_history: { ok: [rec(1, 'a')] }, get_history_count: { ok: 1 }, delete_history: { ok: null } },
    });
    mount();
    await act(() => flush());
    expect(texts()).toEqual(['a']);
    fake.set_reply('get_history', { hold: true });
    fake.set_reply('delete_history', { hold: true });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await act(() => flush());
    act(() => {
      fake.release('delete_history', { ok: null });
    });
    await act(() => flush());
    // The reload after the delete is in flight; Clear all succeeds before it answers.
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    await act(async () => {
      fake.release('delete_history', { ok: null });
      await flush();
    });
    expect(screen.getByText('No records')).toBeTruthy();
    await act(async () => {
      fake.release('get_history', { ok: [rec(1, 'a')] });
      await flush();
    });
    expect(screen.getByText('No records')).toBeTruthy();
  });
});

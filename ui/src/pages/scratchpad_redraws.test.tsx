// How many Scratchpad cards a change redraws. A card's text paragraph is made only while that card is drawn, so
// counting the paragraphs the JSX runtime makes counts card redraws, whatever components hold them.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type * as JsxDevRuntime from 'react/jsx-dev-runtime';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribe_root_events } from '../root_events';
import { StoreContext, create_app_store, type Quota } from '../store';
import { fake_bridge, flush, memory_storage } from '../test/fake';
import { MainView } from './MainView';

const drawn = vi.hoisted(() => ({ cards: 0 }));

vi.mock('react/jsx-dev-runtime', async (original) => {
  const runtime = await original<typeof JsxDevRuntime>();
  return {
    ...runtime,
    jsxDEV: (type: unknown, props: { className?: unknown }, ...rest: unknown[]) => {
      if (type === 'p' && props?.className === 'scratchpad-text') drawn.cards++;
      return (runtime.jsxDEV as (...a: unknown[]) => unknown)(type, props, ...rest);
    },
  };
});

const QUOTA: Quota = { plan: 'free', minutes_used: 1, minutes_quota: 30, period_resets_at: '', upgrade_urls: null };
const stops: (() => void)[] = [];

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  cleanup();
});

async function main_view_with(cards: number) {
  const fake = fake_bridge({
    replies: {
      get_settings: { ok: {} },
      check_permissions: { ok: { platform: 'windows' } },
      get_quota: { ok: QUOTA },
    },
  });
  const notes = Array.from({ length: cards }, (_, i) => `Note ${i}`);
  const store = create_app_store(memory_storage({ 'voice-assistant-history': JSON.stringify(notes) }));
  store.getState().setSession({ state: 'signed_in', user: { id: 'u', email: 'a@b.c', name: '' } });
  stops.push(subscribe_root_events(store, 'main'));
  render(
    <StoreContext.Provider value={store}>
      <MainView />
    </StoreContext.Provider>,
  );
  await act(() => flush());
  return { fake, store };
}

/** The events of one dictation, each arriving on its own as the page receives them. */
async function dictate(fake: ReturnType<typeof fake_bridge>, text: string) {
  const events: [string, unknown][] = [
    ['recording:state', { state: 'recording' }],
    ...Array.from({ length: 5 }, (): [string, unknown] => ['audio:volume', { level: 0.3 }]),
    ['recording:state', { state: 'recognizing' }],
    ['transcription:result', { request_id: 'r', text, duration_ms: 900, billed_seconds: 1, quota: QUOTA }],
    ['recording:state', { state: 'done' }],
  ];
  for (const [name, payload] of events) {
    await act(async () => {
      fake.emit(name, payload);
      await flush();
    });
  }
}

describe('Scratchpad redraws', () => {
  it.each([25, 225])('a dictation with %i cards listed draws the new card alone', async (count) => {
    const { fake } = await main_view_with(count);
    expect(drawn.cards).toBeGreaterThanOrEqual(count);
    drawn.cards = 0;
    await dictate(fake, 'Fresh words.');
    expect(screen.getAllByTestId('scratchpad-card')).toHaveLength(count + 1);
    expect(drawn.cards).toBe(1);
  });

  it('copy, edit and delete redraw only the cards they change', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.resolve() },
      configurable: true,
    });
    await main_view_with(30);
    const card_button = (card: number, name: string) =>
      screen.getAllByTestId('scratchpad-card')[card].querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;

    drawn.cards = 0;
    await act(async () => fireEvent.click(card_button(3, 'Copy')));
    expect(drawn.cards).toBe(1);
    drawn.cards = 0;
    await act(async () => fireEvent.click(card_button(5, 'Copy')));
    expect(drawn.cards).toBe(2); // the mark leaves card 3 for card 5

    fireEvent.click(card_button(7, 'Edit'));
    drawn.cards = 0;
    fireEvent.change(screen.getByLabelText('Edit text'), { target: { value: 'typed' } });
    expect(drawn.cards).toBe(0);

    // Every card below a deleted one moves up a place, so those are drawn again; those above are not.
    drawn.cards = 0;
    fireEvent.click(card_button(27, 'Delete'));
    expect(drawn.cards).toBe(2);
  });
});

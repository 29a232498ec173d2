import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fake_bridge, flush } from '../test/fake';
import { PillView } from './PillView';

afterEach(cleanup);

describe('pill', () => {
  it('starts red, turns inactive on any other state, and cancels through cancel_recording alone', async () => {
    const fake = fake_bridge({ label: 'floating', replies: { cancel_recording: { err: 'lock error: poisoned' } } });
    render(<PillView />);
    await act(() => flush());
    const dot = () => document.querySelector('.pill-dot')!.getAttribute('data-active');
    expect(dot()).toBe('true');
    for (const [state, want] of [['recognizing', 'false'], ['recording', 'true'], ['whatever', 'false'], ['recording', 'true']]) {
      act(() => void fake.emit('recording:state', { state }));
      expect(dot()).toBe(want);
    }
    const esc = screen.getByRole('button', { name: 'ESC' });
    expect(esc.getAttribute('title')).toBe('Cancel (Esc)');
    await act(async () => {
      fireEvent.click(esc);
      await flush();
    });
    expect(fake.calls.filter((c) => !c.cmd.startsWith('plugin:'))).toEqual([{ cmd: 'cancel_recording', args: {} }]);
    expect(dot()).toBe('true');
  });
});

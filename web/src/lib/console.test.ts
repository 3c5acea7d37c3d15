import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { CONSOLE_FLUSH_MS, makeConsoles } from './console';
import { manualFrames } from '../../tests/manual_frames';

describe('makeConsoles', () => {
  const { drawFrame } = manualFrames();

  it('lands every burst of a frame in one change, at the frame', () => {
    const c = makeConsoles<string>(10);
    const changes: number[] = [];
    const stop = c.subscribe((v) => changes.push(v));
    c.append('a', ['1', '2']);
    c.append('a', ['3']);
    c.append('b', ['x']);
    expect(changes).toEqual([0]);
    drawFrame();
    expect(changes).toEqual([0, 1]);
    expect(c.ring('a').length).toBe(3);
    // The frame's change was the only one: the fallback timer was called off.
    vi.advanceTimersByTime(CONSOLE_FLUSH_MS * 2);
    expect(changes).toEqual([0, 1]);
    c.clear('a');
    drawFrame();
    expect(changes).toEqual([0, 1, 2]);
    stop();
  });

  it('still lands the lines when no frame is drawn (a hidden window)', () => {
    const c = makeConsoles<string>(10);
    c.append('a', ['1']);
    expect(get(c)).toBe(0);
    vi.advanceTimersByTime(CONSOLE_FLUSH_MS);
    expect(get(c)).toBe(1);
    // The frame that comes later has nothing left to land.
    drawFrame();
    expect(get(c)).toBe(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { CONSOLE_FLUSH_MS, makeConsoles } from './console';

describe('makeConsoles', () => {
  // Frames are drawn only when the test says so.
  let frames: Map<number, () => void>;
  let nextFrame: number;
  const drawFrame = () => {
    const due = [...frames.values()];
    frames.clear();
    due.forEach((f) => f());
  };

  beforeEach(() => {
    vi.useFakeTimers();
    frames = new Map();
    nextFrame = 1;
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => {
      frames.set(nextFrame, f);
      return nextFrame++;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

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

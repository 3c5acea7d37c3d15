import { afterEach, beforeEach, vi } from 'vitest';

// Animation frames under the test's hand: fake timers, and a frame is drawn
// only when the test calls `drawFrame`, with the frame's time if it gives one.
// Call once inside a `describe`.
export function manualFrames(): { drawFrame: (time?: number) => void } {
  let frames = new Map<number, (time?: number) => void>();
  let nextFrame = 1;

  beforeEach(() => {
    vi.useFakeTimers();
    frames = new Map();
    nextFrame = 1;
    vi.stubGlobal('requestAnimationFrame', (f: (time?: number) => void) => {
      frames.set(nextFrame, f);
      return nextFrame++;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  return {
    drawFrame: (time?: number) => {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((f) => f(time));
    },
  };
}

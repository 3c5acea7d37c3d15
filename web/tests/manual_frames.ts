import { afterEach, beforeEach, vi } from 'vitest';

// Animation frames under the test's hand: fake timers, and a frame is drawn
// only when the test calls `drawFrame`. Call once inside a `describe`.
export function manualFrames(): { drawFrame: () => void } {
  let frames = new Map<number, () => void>();
  let nextFrame = 1;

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

  return {
    drawFrame: () => {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((f) => f());
    },
  };
}

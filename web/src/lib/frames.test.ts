import { describe, expect, it, vi } from 'vitest';
import { FRAME_WAIT_MS, whenDrawn } from './frames';
import { manualFrames } from '../../tests/manual_frames';

describe('whenDrawn', () => {
  const { drawFrame } = manualFrames();

  it('runs once, in the task after the next frame', () => {
    const run = vi.fn();
    whenDrawn(run);
    vi.advanceTimersByTime(10);
    expect(run).not.toHaveBeenCalled();
    drawFrame();
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
    drawFrame();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('runs after its wait where no frame is drawn, and not again on a late frame', () => {
    const run = vi.fn();
    whenDrawn(run);
    vi.advanceTimersByTime(FRAME_WAIT_MS - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    drawFrame();
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['before the frame', () => {}],
    ['between the frame and its task', drawFrame],
  ])('never runs when cancelled %s', (_, before) => {
    const run = vi.fn();
    const cancel = whenDrawn(run);
    before();
    cancel();
    drawFrame();
    vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
    expect(run).not.toHaveBeenCalled();
  });

  it('runs after its wait where the page has no frames at all', () => {
    vi.unstubAllGlobals();
    const run = vi.fn();
    whenDrawn(run);
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });
});

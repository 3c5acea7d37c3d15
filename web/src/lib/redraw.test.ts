import { describe, expect, it, vi } from 'vitest';
import { QUIET_MS, redrawPerFrame } from './redraw';
import { manualFrames } from '../../tests/manual_frames';

describe('redrawPerFrame', () => {
  const { drawFrame } = manualFrames();
  const FRAME = 16;
  const WAIT = 100;

  it('draws once at the next frame however often it is asked', () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, WAIT);
    r.schedule();
    r.schedule();
    expect(work).not.toHaveBeenCalled();
    drawFrame();
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FRAME);
    drawFrame();
    vi.advanceTimersByTime(2 * WAIT);
    expect(work).toHaveBeenCalledTimes(1);
  });

  // An ask is timed at the end of its task.
  const endOfTask = () => Promise.resolve();

  it('in a flood, draws once every wait at most, and at the first frame after the changes stop', async () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, WAIT);
    r.schedule();
    drawFrame();
    expect(work).toHaveBeenCalledTimes(1);
    // A change comes just before each frame: drawn again only once the wait
    // has passed since the last draw (frame 7 is 112 ms on).
    const drawnAt: number[] = [];
    for (let n = 1; n <= 14; n++) {
      vi.advanceTimersByTime(FRAME - 1);
      r.schedule();
      await endOfTask();
      vi.advanceTimersByTime(1);
      const before = work.mock.calls.length;
      drawFrame();
      if (work.mock.calls.length > before) drawnAt.push(n);
    }
    expect(drawnAt).toEqual([7, 14]);
    // The changes stop: the next frame draws, however soon after the last draw.
    vi.advanceTimersByTime(1);
    r.schedule();
    await endOfTask();
    vi.advanceTimersByTime(QUIET_MS);
    drawFrame();
    expect(work).toHaveBeenCalledTimes(4);
    // Still coming at the frame: left for a later one, which draws once
    // they have stopped.
    r.schedule();
    await endOfTask();
    drawFrame();
    expect(work).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(FRAME);
    drawFrame();
    expect(work).toHaveBeenCalledTimes(5);
  });

  it('draws after its wait where no frame comes, and a flush draws at once', async () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, WAIT);
    r.schedule();
    vi.advanceTimersByTime(WAIT - 1);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
    // A flood's skipped frame doesn't hold back a flush, and the flushed
    // work doesn't run again.
    r.schedule();
    await endOfTask();
    drawFrame();
    expect(work).toHaveBeenCalledTimes(1);
    r.flush();
    expect(work).toHaveBeenCalledTimes(2);
    r.flush();
    drawFrame();
    vi.advanceTimersByTime(2 * WAIT);
    expect(work).toHaveBeenCalledTimes(2);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { FLOOD_GAP_MS, redrawPerFrame } from './redraw';
import { manualFrames } from '../../tests/manual_frames';

describe('redrawPerFrame', () => {
  const { drawFrame } = manualFrames();
  const FRAME = 16;

  it('draws once at the next frame however often it is asked', () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, 100);
    r.schedule();
    r.schedule();
    expect(work).not.toHaveBeenCalled();
    drawFrame(1000);
    expect(work).toHaveBeenCalledTimes(1);
    drawFrame(1000 + FRAME);
    vi.advanceTimersByTime(200);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('in a flood, leaves the frame after a drawn one to the stream and draws at the one after', () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, 100);
    let t = 1000;
    r.schedule();
    drawFrame(t);
    expect(work).toHaveBeenCalledTimes(1);
    // Asked again at once, frame after frame: every other frame draws.
    const drawnAt: number[] = [];
    for (let n = 1; n <= 6; n++) {
      r.schedule();
      t += FRAME;
      const before = work.mock.calls.length;
      drawFrame(t);
      if (work.mock.calls.length > before) drawnAt.push(n);
    }
    expect(drawnAt).toEqual([2, 4, 6]);
    // After a quiet spell the next frame draws at once.
    t += FLOOD_GAP_MS + FRAME;
    r.schedule();
    drawFrame(t);
    expect(work).toHaveBeenCalledTimes(5);
  });

  it('draws after its wait where no frame comes, and a flush draws at once', () => {
    const work = vi.fn();
    const r = redrawPerFrame(work, 100);
    r.schedule();
    vi.advanceTimersByTime(99);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
    // A frame a flood leaves to the stream doesn't hold back a flush, and
    // the flushed work doesn't run again.
    r.schedule();
    drawFrame(2000);
    r.schedule();
    drawFrame(2000 + FRAME);
    expect(work).toHaveBeenCalledTimes(2);
    r.flush();
    expect(work).toHaveBeenCalledTimes(3);
    r.flush();
    drawFrame(2000 + 2 * FRAME);
    vi.advanceTimersByTime(200);
    expect(work).toHaveBeenCalledTimes(3);
  });
});

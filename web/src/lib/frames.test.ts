import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_WAIT_MS, watchSize, whenDrawn } from './frames';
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

describe('watchSize', () => {
  manualFrames();
  // A stand-in observer: the test says when the page has been laid out.
  let observers: { cb: () => void; el: unknown; on: boolean }[] = [];
  const laidOut = () => observers.filter((o) => o.on).forEach((o) => o.cb());
  beforeEach(() => {
    observers = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        private o: { cb: () => void; el: unknown; on: boolean };
        constructor(cb: () => void) {
          this.o = { cb, el: null, on: false };
          observers.push(this.o);
        }
        observe(el: unknown) {
          this.o.el = el;
          this.o.on = true;
        }
        disconnect() {
          this.o.on = false;
        }
      },
    );
  });
  const el = {} as HTMLElement;

  it('hears each layout, and never reads the size before one when the page is drawn', () => {
    const seen = vi.fn();
    watchSize(el, seen);
    expect(seen).not.toHaveBeenCalled();
    laidOut();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen).toHaveBeenCalledWith(el);
    vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
    expect(seen).toHaveBeenCalledTimes(1);
    laidOut();
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a window that lays nothing out', () => {}],
    ['a page with no observer at all', () => vi.stubGlobal('ResizeObserver', undefined)],
  ])('reads the size after its wait in %s', (_, before) => {
    before();
    const seen = vi.fn();
    watchSize(el, seen);
    vi.advanceTimersByTime(FRAME_WAIT_MS - 1);
    expect(seen).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('hears nothing once stopped', () => {
    const seen = vi.fn();
    const stop = watchSize(el, seen);
    stop();
    laidOut();
    vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
    expect(seen).not.toHaveBeenCalled();
  });
});

// Coalesces redraws: however many changes arrive between two frames, the
// work that shows them runs once, at the next frame. While changes flood in
// (a redraw asked for again in the frame right after the last one), every
// other frame is left to taking them in and the one after it draws, so a
// stream's drawing doesn't take half the page's time. A hidden window draws
// no frames, so a timer still runs the work after `maxWaitMs`.
export interface Redraw {
  // Asks for the work to run at the next frame (once, however often asked).
  schedule(): void;
  // Runs the asked-for work now, if any is pending.
  flush(): void;
}

// A redraw asked for at a frame less than this long after the last one is
// one of a flood.
export const FLOOD_GAP_MS = 24;

export function redrawPerFrame(work: () => void, maxWaitMs: number): Redraw {
  let pending = false;
  let frame: number | undefined;
  let fallback: ReturnType<typeof setTimeout> | undefined;
  // The time of the last frame that drew.
  let drewAt = -Infinity;

  function flush(): void {
    if (!pending) return;
    pending = false;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    frame = fallback = undefined;
    work();
  }

  function draw(time: number): void {
    frame = undefined;
    drewAt = time;
    flush();
  }

  function atFrame(time: number): void {
    frame = undefined;
    if (time - drewAt < FLOOD_GAP_MS) frame = requestAnimationFrame(draw);
    else draw(time);
  }

  function schedule(): void {
    if (pending) return;
    pending = true;
    // At the frame itself (no timer firing between two frames and leaving
    // the next one idle).
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(atFrame);
    fallback = setTimeout(flush, maxWaitMs);
  }

  return { schedule, flush };
}

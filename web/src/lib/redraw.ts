// Coalesces redraws: however many changes arrive between two frames, the
// work that shows them runs once, at the next frame. A hidden window draws
// no frames, so a timer still runs it after `maxWaitMs`.
export interface Redraw {
  // Asks for the work to run at the next frame (once, however often asked).
  schedule(): void;
  // Runs the asked-for work now, if any is pending.
  flush(): void;
}

export function redrawPerFrame(work: () => void, maxWaitMs: number): Redraw {
  let pending = false;
  let frame: number | undefined;
  let fallback: ReturnType<typeof setTimeout> | undefined;

  function flush(): void {
    if (!pending) return;
    pending = false;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    frame = fallback = undefined;
    work();
  }

  function schedule(): void {
    if (pending) return;
    pending = true;
    // At the frame itself (no timer firing between two frames and leaving
    // the next one idle).
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(flush);
    fallback = setTimeout(flush, maxWaitMs);
  }

  return { schedule, flush };
}

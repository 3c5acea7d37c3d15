// Coalesces redraws: however many changes arrive between two frames, the
// work that shows them runs once, at the next frame. While changes flood in
// (the last one came only just before the frame), the view is drawn at most
// once every `maxWaitMs`, so drawing doesn't hold back taking the stream in;
// the first frame after the changes stop draws. A hidden window draws no
// frames, so a timer still runs the work after `maxWaitMs`.
export interface Redraw {
  // Asks for the work to run at the next frame (once, however often asked).
  schedule(): void;
  // Runs the asked-for work now, if any is pending.
  flush(): void;
}

// A frame that comes less than this long after the last change finds the
// changes still coming in.
export const QUIET_MS = 4;

export function redrawPerFrame(work: () => void, maxWaitMs: number): Redraw {
  let pending = false;
  let frame: number | undefined;
  let fallback: ReturnType<typeof setTimeout> | undefined;
  // When the work last ran, and when it was last asked for (pending or not):
  // the end of the task that asked, read once however many asks it made.
  let drewAt = -Infinity;
  let askedAt = -Infinity;
  let stamping = false;
  const stamp = () => {
    askedAt = performance.now();
    stamping = false;
  };

  function flush(): void {
    if (!pending) return;
    pending = false;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    frame = fallback = undefined;
    drewAt = performance.now();
    work();
  }

  function atFrame(): void {
    frame = undefined;
    const now = performance.now();
    if (now - askedAt < QUIET_MS && now - drewAt < maxWaitMs) frame = requestAnimationFrame(atFrame);
    else flush();
  }

  function schedule(): void {
    if (!stamping) {
      stamping = true;
      queueMicrotask(stamp);
    }
    if (pending) return;
    pending = true;
    // At the frame itself (no timer firing between two frames and leaving
    // the next one idle).
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(atFrame);
    fallback = setTimeout(flush, maxWaitMs);
  }

  return { schedule, flush };
}

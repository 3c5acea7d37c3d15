// Work that should wait for the page's next frame: `whenDrawn(run)` calls
// `run` in a task of its own once the next frame has been drawn, so that a
// page first shows its frame and a long list then renders apart from the
// page's start. A hidden window draws no frames: there `run` is called
// after `FRAME_WAIT_MS` all the same. Returns a function that cancels the
// call (for a page left before it came).
export const FRAME_WAIT_MS = 100;

export function whenDrawn(run: () => void): () => void {
  let done = false;
  const stop = () => {
    done = true;
    clearTimeout(fallback);
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
  const once = () => {
    if (done) return;
    stop();
    run();
  };
  const fallback = setTimeout(once, FRAME_WAIT_MS);
  // After the frame's callbacks, the frame is drawn: the task after it
  // comes when it is on screen.
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(once, 0)) : undefined;
  return stop;
}

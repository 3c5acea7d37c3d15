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

// Tells `seen` the element's size each time the page lays it out anew, from
// a ResizeObserver: it hears of the size once layout has run for a frame, so
// a page being mounted is never made to lay out before its frame (which
// would force the whole page's layout inside the mounting task). A hidden
// window draws no frames: there the size is read after `FRAME_WAIT_MS`.
// Elements in `more` are watched by the same observer, so one call hears of
// them all, before `seen` has changed anything (a second observer would read
// its size after the first's changes, and lay the page out for it).
// Returns a function that stops watching.
export function watchSize(el: HTMLElement, seen: (el: HTMLElement) => void, ...more: HTMLElement[]): () => void {
  return watchEntries(el, () => seen(el), ...more);
}

// The same, handing `seen` the observer's entries (none after the wait), so
// that it can tell which sizes changed without reading them.
export function watchEntries(el: HTMLElement, seen: (entries?: ResizeObserverEntry[]) => void, ...more: HTMLElement[]): () => void {
  let heard = false;
  const fallback = setTimeout(() => {
    if (!heard) seen();
  }, FRAME_WAIT_MS);
  const observer =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver((entries) => {
          heard = true;
          clearTimeout(fallback);
          seen(entries);
        });
  for (const e of [el, ...more]) observer?.observe(e);
  return () => {
    clearTimeout(fallback);
    observer?.disconnect();
  };
}

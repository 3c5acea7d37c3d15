// The scrolled rooms of a dialog (its body, a list kept to a few lines).
//
// `scrollRoom(label)`: a room the keyboard can reach and that says when it
// has more below its view. While its content is taller than its view and it
// holds no control to tab to, the room itself takes the Tab (tabindex 0, a
// region named `label`), so the arrow keys scroll it. While content stands
// below its view it carries `data-more` (the sign at its bottom edge reads
// it); scrolled to the end, it doesn't.
//
// `inView`: what a dialog says after the player's act (an error, a result,
// the progress a click started) is read where it lands. It is brought into
// each scrolled room that holds it, innermost first, by the least scroll
// that shows it, up to the dialog: only the rooms scroll, the dialog's top
// and the page behind stay. It does so when the element comes.

// What takes the Tab inside a room (an inert stand-in's controls don't).
const CONTROLS = ':is(input,select,textarea,button,a[href],summary,[tabindex]:not([tabindex="-1"])):not([inert] *)';

export function scrollRoom(label: () => string): (el: HTMLElement) => () => void {
  return (el) => {
    const update = () => {
      const over = el.scrollHeight - el.clientHeight > 1;
      const bare = over && !el.querySelector(CONTROLS);
      el.toggleAttribute('data-more', over && el.scrollTop + el.clientHeight < el.scrollHeight - 1);
      if (bare) {
        el.tabIndex = 0;
        el.role = 'region';
        el.ariaLabel = label();
      } else if (el.hasAttribute('data-scroll-room')) for (const a of ['tabindex', 'role', 'aria-label']) el.removeAttribute(a);
      el.toggleAttribute('data-scroll-room', bare);
    };
    // Its own size (a resize, the dialog placed) and what it holds change.
    const sized = new ResizeObserver(update);
    const changed = new MutationObserver(update);
    sized.observe(el);
    changed.observe(el, { childList: true, subtree: true, characterData: true, attributeFilter: ['disabled', 'inert', 'href'] });
    el.addEventListener('scroll', update);
    return () => {
      sized.disconnect();
      changed.disconnect();
      el.removeEventListener('scroll', update);
    };
  };
}

export function inView(el: HTMLElement): void {
  const stop = el.closest('[role=dialog]')?.parentElement;
  for (let room = el.parentElement; room && room !== stop; room = room.parentElement) {
    if (!/auto|scroll/.test(getComputedStyle(room).overflowY)) continue;
    const r = el.getBoundingClientRect();
    const top = room.getBoundingClientRect().top + room.clientTop;
    const below = r.bottom - top - room.clientHeight;
    // One taller than the room shows its top.
    room.scrollTop += r.top < top ? r.top - top : below > 0 ? Math.min(below, r.top - top) : 0;
  }
}

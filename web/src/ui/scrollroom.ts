// The scrolled rooms of a dialog (its body, a list kept to a few lines).
//
// `scrollRoom(label)`: a room the keyboard can read to its end and that says
// when it has more below its view. While its content is taller than its
// view and some of it stands past its last control (text no Tab brings into
// view, or no control at all), the room itself takes the Tab (tabindex 0, a
// region named `label`), so the arrow keys and End scroll it. While it
// scrolls it carries `data-over` (the dialog's sign of more below takes its
// place under the view then), and while content, not its padding, stands
// below its view `data-more` (the sign reads it); scrolled to the end, it
// doesn't. A room inside the body shows the sign itself, at the foot of
// its view (`data-more` holds its words), but not while that foot stands at
// the body's own sign: one sign says it then.
//
// With `said`, the room is a dialog's body, and what the dialog says after
// the player's act comes into view when it comes: a failure (an error under
// a field, a command's error with its details, a task's failure), a result,
// the progress a click started, a line of waiting, marked `data-said`. It is
// brought into each scrolled room that holds it, innermost first, by the
// least scroll that shows it, up to the dialog: only the rooms scroll, the
// dialog's top and the page behind stay.

import { t } from '../lib/phrases';

// What takes the Tab inside a room (an inert stand-in's controls don't).
const CONTROLS = ':is(input,select,textarea,button,a[href],summary,[tabindex]:not([tabindex="-1"])):not([inert] *)';
const SAID = ':is([data-said],.field-error,[role=alert],[role=status]):not([inert] *)';
const bottom = (el: Element) => el.getBoundingClientRect().bottom;
// The rooms inside a dialog's body, each with its sign's update: the body
// scrolled or changed moves them against its own sign.
const signs = new WeakMap<Element, () => void>();
// About a sign's height: an inner room's sign within it of the body's foot
// would stand on the body's sign.
const SIGN_ROOM = 24;
const foot = (el: Element) => el.getBoundingClientRect().top + el.clientTop + el.clientHeight;

// Whether the sign of the inner room `el` would stand against its dialog
// body's sign, which shows: the body's says it then.
function onBodySign(el: HTMLElement): boolean {
  const body = el.parentElement?.closest('[data-more][data-body-room]');
  if (!body) return false;
  const at = foot(body);
  const own = foot(el);
  return own > at - SIGN_ROOM && own - SIGN_ROOM < at;
}

export function scrollRoom(label: () => string, said = false): (el: HTMLElement) => () => void {
  return (el) => {
    // Where the content ends, from the top of the room's content.
    let end = 0;
    const more = () => {
      if (end > el.scrollTop + el.clientHeight + 1 && (said || !onBodySign(el))) el.setAttribute('data-more', t('moreBelow'));
      else el.removeAttribute('data-more');
      if (said) for (const room of el.querySelectorAll('[data-inner-room]')) signs.get(room)?.();
    };
    const update = () => {
      const top = el.getBoundingClientRect().top + el.clientTop - el.scrollTop;
      const last = Math.max(...[...el.children].map(bottom));
      const over = el.scrollHeight - el.clientHeight > 1;
      const bare = over && last > Math.max(...[...el.querySelectorAll(CONTROLS)].map(bottom)) + 1;
      end = over ? last - top : 0;
      el.toggleAttribute('data-over', over);
      more();
      if (bare) {
        el.tabIndex = 0;
        el.role = 'region';
        el.ariaLabel = label();
      } else if (el.hasAttribute('data-scroll-room')) for (const a of ['tabindex', 'role', 'aria-label']) el.removeAttribute(a);
      el.toggleAttribute('data-scroll-room', bare);
    };
    // Its own size (a resize, the dialog placed) and what it holds change.
    const sized = new ResizeObserver(update);
    // What is said is placed once the room knows whether it scrolls (the
    // sign takes its room below the view then), and the sign follows it.
    const changed = new MutationObserver((records) => {
      update();
      if (said)
        for (const r of records)
          for (const n of r.addedNodes)
            if (n instanceof Element) for (const m of [n, ...n.querySelectorAll(SAID)]) if (m.matches(SAID)) inView(m.closest('[data-said]') ?? m);
      more();
    });
    el.toggleAttribute(said ? 'data-body-room' : 'data-inner-room', true);
    if (!said) signs.set(el, more);
    sized.observe(el);
    changed.observe(el, { childList: true, subtree: true, characterData: true, attributeFilter: ['disabled', 'inert', 'href'] });
    el.addEventListener('scroll', more);
    return () => {
      sized.disconnect();
      changed.disconnect();
      el.removeEventListener('scroll', more);
    };
  };
}

function inView(el: Element): void {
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

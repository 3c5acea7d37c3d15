// What a dialog does with the keyboard: it takes the focus when it opens
// (its first field, else its first button), keeps Tab and Shift+Tab inside,
// makes the page behind inert and gives the focus back to its opener when it
// closes. Dialogs can stack; only the top one answers Escape.

const FOCUSABLE = 'input, select, textarea, button, a[href], [tabindex]:not([tabindex="-1"])';
const FIELDS = 'input, select, textarea';

// How many open dialogs made each element inert, so that one closing leaves
// the others' inert parts as they were.
const inertBy = new Map<Element, number>();
const stack: HTMLElement[] = [];

function usable(el: Element): boolean {
  const h = el as HTMLElement & { disabled?: boolean };
  if (h.disabled || h.closest('[inert]')) return false;
  if (h instanceof HTMLInputElement && h.type === 'hidden') return false;
  return h.getClientRects().length > 0 && getComputedStyle(h).visibility !== 'hidden';
}

export function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(usable);
}

// The first field, else the first control (the title's close button only
// when it is the one), else the dialog itself. A scrolled room that takes
// the Tab only because it holds no control is no first stop.
function firstOf(box: HTMLElement): HTMLElement {
  const field = [...box.querySelectorAll<HTMLElement>(FIELDS)].find(usable);
  const controls = focusables(box).filter((c) => !c.hasAttribute('data-scroll-room'));
  return field ?? controls.find((c) => !c.hasAttribute('data-modal-close')) ?? controls[0] ?? box;
}

// The focus goes in without scrolling: a first field below the body's view
// (content that came late, a low window) must not scroll away what the
// dialog shows first; the Tab brings it into view when the player gets there.
export function focusFirst(box: HTMLElement): void {
  firstOf(box).focus({ preventScroll: true });
}

// What came after a dialog's wait takes the focus from the button that held
// it meanwhile, as its first field takes it when it opens; a field the
// player is in keeps it.
export function settleIn(testid: string): void {
  const box = document.querySelector<HTMLElement>(`[data-testid=${testid}]`);
  const at = document.activeElement;
  if (box && !at?.matches(FIELDS) && (!at || at === document.body || box.contains(at))) focusFirst(box);
}

// The layer that stands above every dialog and stays live under them (the
// toasts: an error raised from a dialog must be readable and dismissable).
const ABOVE_DIALOGS = '[data-above-dialogs]';

// Everything outside `keep`, up to the body, made inert, but the layer above
// dialogs. Returns the undo.
function inertOutside(keep: HTMLElement): () => void {
  const made: Element[] = [];
  for (let el: HTMLElement | null = keep; el && el !== document.body; el = el.parentElement) {
    const parent: HTMLElement | null = el.parentElement;
    if (!parent) break;
    for (const sibling of [...parent.children] as Element[]) {
      if (sibling === el || sibling.tagName === 'SCRIPT' || sibling.matches(ABOVE_DIALOGS)) continue;
      const n = inertBy.get(sibling) ?? 0;
      if (n === 0 && sibling.hasAttribute('inert')) continue;
      inertBy.set(sibling, n + 1);
      sibling.setAttribute('inert', '');
      made.push(sibling);
    }
  }
  return () => {
    for (const el of made) {
      const n = (inertBy.get(el) ?? 1) - 1;
      if (n > 0) inertBy.set(el, n);
      else {
        inertBy.delete(el);
        el.removeAttribute('inert');
      }
    }
  };
}

// Holds the dialog whose outermost element is `root` and whose box is `box`
// until the returned function is called.
export function holdDialog(root: HTMLElement, box: HTMLElement, onclose: () => void): () => void {
  const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  // A dialog opened over another hides it too: the one below is made inert
  // with the rest of the page.
  const release = inertOutside(root);
  stack.push(root);
  focusFirst(box);
  // Content that arrives later (a list read on open) takes the first focus
  // too, until the player moves it.
  let placed: Element | null = document.activeElement;
  const settle = new MutationObserver(() => {
    if (document.activeElement !== placed) return settle.disconnect();
    const first = firstOf(box);
    if (first !== placed) {
      first.focus({ preventScroll: true });
      placed = first;
    }
  });
  settle.observe(box, { childList: true, subtree: true });
  const moved = () => settle.disconnect();
  box.addEventListener('keydown', moved, { once: true });
  box.addEventListener('pointerdown', moved, { once: true });

  const onKey = (e: KeyboardEvent) => {
    if (stack[stack.length - 1] !== root) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      onclose();
      return;
    }
    if (e.key !== 'Tab') return;
    const stops = focusables(box);
    if (stops.length === 0) {
      e.preventDefault();
      box.focus();
      return;
    }
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    const inside = at instanceof Node && box.contains(at);
    if (e.shiftKey && (!inside || at === first || at === box)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (!inside || at === last)) {
      e.preventDefault();
      first.focus();
    }
  };
  // The focus can't leave by the pointer either: a click on the backdrop
  // closes (a dialog nothing was typed in), and anything else outside is
  // inert, but the toasts above.
  const onFocusIn = (e: FocusEvent) => {
    if (stack[stack.length - 1] !== root) return;
    if (e.target instanceof Element && e.target.closest(ABOVE_DIALOGS)) return;
    if (e.target instanceof Node && !box.contains(e.target)) focusFirst(box);
  };
  window.addEventListener('keydown', onKey);
  document.addEventListener('focusin', onFocusIn);
  return () => {
    settle.disconnect();
    window.removeEventListener('keydown', onKey);
    document.removeEventListener('focusin', onFocusIn);
    const i = stack.indexOf(root);
    if (i >= 0) stack.splice(i, 1);
    release();
    // A field of the dialog that had the focus leaves WebKit's caret where
    // the dialog stood, and WebKit brings that caret into view after its next
    // layout, scrolling the page behind away from the opener: the caret goes
    // with the dialog (the page behind was inert, so it held no selection).
    const selection = document.getSelection();
    if (selection?.type === 'Caret') selection.removeAllRanges();
    if (opener?.isConnected && !opener.closest('[inert]')) {
      opener.focus();
      // The page behind may have scrolled while the dialog was open (a field
      // brought into view scrolls it too), and WebKit's focus brings the
      // opener into view only after its next layout.
      opener.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
  };
}

// A hidden stand-in that keeps the room of what comes later (`.kept` in
// app.css) carries no test ids: only what shows is found.
export function standIn(el: HTMLElement): void {
  for (const e of el.querySelectorAll('[data-testid]')) e.removeAttribute('data-testid');
}

// From a player's act on, the dialog holding `el` keeps its place: what
// comes after scrolls in its body, under the sign of more below, and moves
// nothing the pointer may rest on. With `rise` (a new step in place of the
// one acted on, the pointer on the footer) only its footer stays: what the
// body grows by first takes the room above the dialog, its top going up, so
// that a dialog with room to spare shows all.
export function holdRoom(el: Element | undefined, rise = false): void {
  const box = el?.closest<HTMLElement>('[role=dialog]');
  const room = box?.querySelector<HTMLElement>('.room');
  if (!box || !room) return;
  const h = `${room.getBoundingClientRect().height}px`;
  if (!rise) return void (room.style.height = h);
  const root = box.parentElement!;
  // The room below is read while the room still holds its height: let go
  // first, a body that shrinks would lift the footer it keeps.
  const below = root.getBoundingClientRect().bottom - parseFloat(getComputedStyle(root).paddingBottom) - box.getBoundingClientRect().bottom;
  room.style.height = '';
  room.style.minHeight = h;
  root.style.setProperty('--above', '1 1 0');
  root.style.setProperty('--below', `0 0 ${below}px`);
}

// Lets a held dialog's room go (the window was resized): it takes the room
// its body needs again, up to the window's.
export function releaseRoom(box: HTMLElement): void {
  const room = box.querySelector<HTMLElement>('.room');
  room?.style.removeProperty('height');
  room?.style.removeProperty('min-height');
}

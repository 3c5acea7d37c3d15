// Holding a dialog's answer in the real window and checking that what the
// player can point at stays put when it comes. The page's calls leave
// through `fetch` to ipc://localhost/<command>: a held command's request is
// kept in the page until `letGo` sends it (its answer then comes as it
// would), or never sent when the dialog is closed meanwhile (`dropHeld`).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { expect } from 'vitest';
import type { Session } from './webdriver';

// The sizes the dialogs are checked at: the smallest window and a common one.
export const SIZES = [
  { width: 960, height: 600 },
  { width: 1280, height: 800 },
] as const;

export type Box = { x: number; y: number; width: number; height: number };

const INSTALL = `
  if (!window.__held) {
    const send = window.fetch.bind(window);
    window.__held = { names: new Set(), waiting: [], calls: {} };
    window.fetch = (url, init) => {
      const text = String(url);
      const command = text.startsWith('ipc://localhost/') ? decodeURIComponent(text.slice('ipc://localhost/'.length)) : null;
      const h = window.__held;
      if (command !== null) h.calls[command] = (h.calls[command] ?? 0) + 1;
      if (command === null || !h.names.has(command)) return send(url, init);
      return new Promise((done, fail) => h.waiting.push({ command, go: () => send(url, init).then(done, fail), answer: done }));
    };
  }
`;

// From now on, `command`'s requests wait in the page.
export async function hold(s: Session, command: string): Promise<void> {
  await s.run(`${INSTALL}; window.__held.names.add(arguments[0]);`, command);
}

// How many times the page has called `command` since the first hold.
export function callsOf(s: Session, command: string): Promise<number> {
  return s.run<number>('return window.__held?.calls[arguments[0]] ?? 0', command);
}

// Waits until a request of `command` is held.
export function heldCall(s: Session, command: string, timeoutMs = 20_000): Promise<boolean> {
  return s.until<boolean>('return !!window.__held?.waiting.some((w) => w.command === arguments[0])', timeoutMs, command);
}

// Sends the held requests of `command`, and stops holding it.
export async function letGo(s: Session, command: string): Promise<void> {
  await s.run(
    `const h = window.__held;
     h.names.delete(arguments[0]);
     const going = h.waiting.filter((w) => w.command === arguments[0]);
     h.waiting = h.waiting.filter((w) => w.command !== arguments[0]);
     for (const w of going) w.go();`,
    command,
  );
}

// Stops holding `command`; its held requests are never sent.
export async function dropHeld(s: Session, command: string): Promise<void> {
  await s.run(
    `const h = window.__held;
     h.names.delete(arguments[0]);
     h.waiting = h.waiting.filter((w) => w.command !== arguments[0]);`,
    command,
  );
}

// Answers the held requests of `command` in the page with `err`, as the
// back end answers a call that failed (the request is never sent), and
// stops holding it.
export async function failHeld(s: Session, command: string, err: { code: string; message: string; params?: Record<string, unknown>; detail?: string }): Promise<void> {
  await s.run(
    `const h = window.__held;
     h.names.delete(arguments[0]);
     const going = h.waiting.filter((w) => w.command === arguments[0]);
     h.waiting = h.waiting.filter((w) => w.command !== arguments[0]);
     for (const w of going) w.answer(new Response(JSON.stringify({ err: arguments[1] })));`,
    command,
    err,
  );
}

// Delivers the back end's event `name` to the page, as the launcher does.
export async function emit(s: Session, name: string, payload: unknown): Promise<void> {
  await s.run('window.__VARU__._dispatch(arguments[0], arguments[1])', name, payload);
}

// Whether what `css` names in the dialog `testid` can be read where it is:
// its box inside the view of every scrolled room that holds it, up to the
// dialog, inside the window, and clear of the dialog's sign of more below
// while that shows. Says where it stood when it can't.
export function readable(s: Session, testid: string, css: string): Promise<string> {
  return s.run<string>(
    `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const el = [...box.querySelectorAll(arguments[1])].at(-1);
     if (!el) return 'not shown';
     const r = el.getBoundingClientRect();
     if (r.top < -0.5 || r.bottom > innerHeight + 0.5) return 'outside the window: ' + r.top + '–' + r.bottom;
     for (let room = el.parentElement; room && room !== box.parentElement; room = room.parentElement) {
       const y = getComputedStyle(room).overflowY;
       if (y !== 'auto' && y !== 'scroll' && y !== 'hidden') continue;
       const v = room.getBoundingClientRect();
       const top = v.top + room.clientTop;
       const bottom = top + room.clientHeight;
       if (r.top < top - 0.5 || r.bottom > bottom + 0.5)
         return 'outside the view of ' + (room.dataset.testid ?? room.className) + ': ' + r.top + '–' + r.bottom + ' in ' + top + '–' + bottom;
     }
     const sign = box.querySelector('[data-testid=modal-more]');
     const m = sign.getBoundingClientRect();
     if (getComputedStyle(sign).visibility === 'visible' && m.height > 0 && r.bottom > m.top + 0.5 && r.top < m.bottom - 0.5)
       return 'under the sign of more below: ' + r.top + '–' + r.bottom + ', the sign ' + m.top + '–' + m.bottom;
     return 'in view';`,
    testid,
    css,
  );
}

let axeSource: string | undefined;

// The scrolled rooms of the page that the keyboard can't reach, by axe-core
// (its rule scrollable-region-focusable), as WebKit lays them out.
export async function unreachableRooms(s: Session): Promise<string[]> {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await s.run<boolean>("return 'axe' in window"))) await s.run(`${axeSource};\nreturn true;`);
  return s.runAsync<string[]>(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { runOnly: ['scrollable-region-focusable'], resultTypes: ['violations'] })
       .then((r) => done(r.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ')))), (e) => done(['axe failed: ' + e]));`,
  );
}

// The scrolled rooms of the dialog `testid` (not its text boxes) whose
// content's end no key brings into view: the Tab walked through every stop
// of the dialog, End pressed on each stop that is such a room (its scroll
// may be smooth: its end is waited for).
export async function unreadByKey(s: Session, testid: string): Promise<string[]> {
  const note = () =>
    s.run<{ rooms: number; room: boolean }>(
      `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
       const rooms = (window.__rooms ??= new Map());
       for (const room of box.querySelectorAll('*')) {
         if (room.matches('input, textarea, select') || !/auto|scroll/.test(getComputedStyle(room).overflowY) || room.scrollHeight <= room.clientHeight + 1) continue;
         const end = room.getBoundingClientRect().top + room.clientTop + room.clientHeight;
         const last = Math.max(...[...room.children].map((c) => c.getBoundingClientRect().bottom));
         rooms.set(room, rooms.get(room) || last <= end + 1);
       }
       return { rooms: rooms.size, room: rooms.has(document.activeElement) };`,
      testid,
    );
  await s.run('window.__rooms = new Map()');
  if (!(await note()).rooms) return [];
  const stops = await s.run<number>('return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').querySelectorAll(\'button, input, select, textarea, a[href], [tabindex]\').length', testid);
  for (let i = 0; i < stops + 2; i++) {
    await s.press('\uE004');
    if (!(await note()).room) continue;
    await s.press('\uE010');
    await s.until<boolean>('const a = document.activeElement; return a.scrollTop + a.clientHeight >= a.scrollHeight - 1', 5_000).catch(() => false);
    await note();
  }
  return s.run<string[]>('return [...window.__rooms].filter(([, read]) => !read).map(([room]) => room.dataset.testid ?? room.className)');
}

// Sizes the window so that the page's view is `size`.
export async function sizeWindow(s: Session, size: { width: number; height: number }): Promise<void> {
  const view = () => s.run<{ width: number; height: number }>('return { width: innerWidth, height: innerHeight }');
  let want = { ...size };
  for (let i = 0; i < 3; i++) {
    await s.driver.request('POST', `/session/${s.id}/window/rect`, want);
    const seen = await s.until<{ width: number; height: number } | null>(
      `return innerWidth === arguments[0] && innerHeight === arguments[1] ? null : { width: innerWidth, height: innerHeight }`,
      2_000,
      want.width,
      want.height,
    ).catch(() => null);
    const now = seen ?? (await view());
    if (now.width === size.width && now.height === size.height) return;
    // The window's frame takes the difference.
    want = { width: want.width + size.width - now.width, height: want.height + size.height - now.height };
  }
  expect(await view(), 'the page\'s view after sizing the window').toEqual(size);
}

// Where each control of the dialog `testid` stands, by test id (else its tag
// and text), numbered where several share a name; without those in its
// footer when `footer` is false.
export function controls(s: Session, testid: string, footer = true): Promise<Record<string, Box>> {
  return s.run<Record<string, Box>>(
    `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const seen = new Map();
     const out = {};
     for (const el of box.querySelectorAll('button, input, select, textarea, a[href], summary')) {
       if (!arguments[1] && el.closest('.footer')) continue;
       if (el.closest('[inert]')) continue;
       const r = el.getBoundingClientRect();
       if (r.width === 0 && r.height === 0) continue;
       const name = el.getAttribute('data-testid') ?? (el.tagName.toLowerCase() + ' ' + (el.textContent ?? '').trim());
       const n = (seen.get(name) ?? 0) + 1;
       seen.set(name, n);
       out[name + ' #' + n] = { x: r.x, y: r.y, width: r.width, height: r.height };
     }
     return out;`,
    testid,
    footer,
  );
}

// Where each control of the head and body of the dialog `testid` stands in
// its layout: inside scrolled rooms, as if none were scrolled (a scroll that
// brings a line into view moves no control; a line pushed in above them
// does).
export function laidOut(s: Session, testid: string): Promise<Record<string, Box>> {
  return s.run<Record<string, Box>>(
    `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const seen = new Map();
     const out = {};
     for (const el of box.querySelectorAll('button, input, select, textarea, a[href], summary')) {
       if (el.closest('[inert], .footer')) continue;
       const r = el.getBoundingClientRect();
       if (r.width === 0 && r.height === 0) continue;
       let y = r.y;
       for (let room = el.parentElement; room && room !== box; room = room.parentElement) y += room.scrollTop;
       const name = el.getAttribute('data-testid') ?? (el.tagName.toLowerCase() + ' ' + (el.textContent ?? '').trim());
       const n = (seen.get(name) ?? 0) + 1;
       seen.set(name, n);
       out[name + ' #' + n] = { x: r.x, y, width: r.width, height: r.height };
     }
     return out;`,
    testid,
  );
}

// The controls of `before` that moved or changed size by more than half a
// pixel in `after`, each with its place before and after.
export function moved(before: Record<string, Box>, after: Record<string, Box>): string[] {
  const far = (a: Box, b: Box) => (['x', 'y', 'width', 'height'] as const).some((k) => Math.abs(a[k] - b[k]) > 0.5);
  return Object.entries(before)
    .filter(([k, b]) => after[k] && far(b, after[k]))
    .map(([k, b]) => `${k}: ${JSON.stringify(b)} → ${JSON.stringify(after[k])}`);
}

// Records the dialog's controls, runs `change` (an answer let go, a click's
// status coming) and gives those that didn't stay.
export async function movesOf(s: Session, testid: string, change: () => Promise<unknown>, what: string, footer = true): Promise<string[]> {
  const before = await controls(s, testid, footer);
  expect(Object.keys(before).length, `${what}: controls before`).toBeGreaterThan(0);
  await change();
  return moved(before, await controls(s, testid, footer));
}

// As `movesOf`, requiring every control that was there to stay.
export async function staysPut(s: Session, testid: string, change: () => Promise<unknown>, what: string, footer = true): Promise<void> {
  expect(await movesOf(s, testid, change, what, footer), what).toEqual([]);
}

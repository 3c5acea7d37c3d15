// Holding a dialog's answer in the real window and checking that what the
// player can point at stays put when it comes. The page's calls leave
// through `fetch` to ipc://localhost/<command>: a held command's request is
// kept in the page until `letGo` sends it (its answer then comes as it
// would), or never sent when the dialog is closed meanwhile (`dropHeld`).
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
      return new Promise((done, fail) => h.waiting.push({ command, go: () => send(url, init).then(done, fail) }));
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

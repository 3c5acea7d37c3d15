// Page-wide UI state: toasts, the open dialog, and the one road by which a
// failed call is shown to the user.
import { writable } from 'svelte/store';
import { normalizeError, type BridgeError } from './bridge';
import type { CommandError, Why } from './types';
import { errorText, t } from './phrases';

export interface Toast {
  id: number;
  text: string;
  error?: CommandError;
  kind: 'info' | 'error';
  // What the toast offers: a route of the page, or something to do.
  action?: { label: string; href: string } | { label: string; run: () => void };
  // An address shown to copy (a link that couldn't be opened).
  address?: string;
  // What the toast is about, so that it goes once that is dealt with
  // (`clearToasts`) and a newer toast of the same cause replaces it.
  cause?: string;
}

export const toasts = writable<Toast[]>([]);
let nextToast = 1;

// At most this many toasts stand at once: the newest; the older wait
// behind them until those go.
export const MOST_TOASTS = 3;
const INFO_MS = 6000;
const ERROR_MS = 15000;
// The toasts the pointer or the focus is in: they wait until it leaves.
const held = new Set<number>();

// A toast goes by itself after a while, an error later than the rest,
// unless it `stays` (a list the player needs time to read) or is an error
// that offers something to do (it stays until done, dismissed, or its cause
// is dealt with).
export function toast(text: string, kind: Toast['kind'] = 'info', error?: CommandError, action?: Toast['action'], stays = false, address?: string, cause?: string): void {
  const id = nextToast++;
  toasts.update((list) => {
    const others = cause === undefined ? list : list.filter((x) => x.cause !== cause);
    return [...others, { id, text, kind, error, action, ...(address ? { address } : {}), ...(cause !== undefined ? { cause } : {}) }];
  });
  if (stays || (kind === 'error' && action)) return;
  expireLater(id, kind === 'info' ? INFO_MS : ERROR_MS);
}

function expireLater(id: number, ms: number): void {
  if (typeof setTimeout !== 'function') return;
  setTimeout(() => (held.has(id) ? expireLater(id, 2000) : dismissToast(id)), ms);
}

// Marks the toast as being read (the pointer or the focus in it) or not.
export function holdToast(id: number, hold: boolean): void {
  if (hold) held.add(id);
  else held.delete(id);
}

// Takes away the toasts about `cause` (or about any cause it accepts).
export function clearToasts(cause: string | ((cause: string) => boolean)): void {
  const about = typeof cause === 'string' ? (c: string) => c === cause : cause;
  toasts.update((list) => (list.some((x) => x.cause !== undefined && about(x.cause)) ? list.filter((x) => x.cause === undefined || !about(x.cause)) : list));
}

// The toasts' column takes the lower right of the view: the main area ends
// above it (the shell reads its height from `--toast-room`), so no toast
// stands over a control of a page, wherever the page is scrolled.
export function reserveToastRoom(column: HTMLElement): () => void {
  const root = document.documentElement.style;
  const measured = new ResizeObserver(() => {
    const h = column.getBoundingClientRect().height;
    // The column's own margin below and a gap above it.
    root.setProperty('--toast-room', h > 0 ? `${Math.ceil(h) + 24}px` : '0px');
  });
  measured.observe(column);
  return () => {
    measured.disconnect();
    root.removeProperty('--toast-room');
  };
}

export function dismissToast(id: number): void {
  held.delete(id);
  toasts.update((list) => list.filter((x) => x.id !== id));
}

// Faults of the page or of the bridge (refusals): logged whole, shown as a
// generic message; dev builds also get the red banner.
export const faults = writable<string[]>([]);

// Shows a failure: a command error with its catalogue text (details behind
// a button), a refusal as a generic toast; `cancelled` shows nothing.
// Returns the normalised error for callers that word it inline instead.
// `cause` names what the toast is about (see `Toast.cause`).
export function showError(e: unknown, cause?: string): BridgeError {
  const err = normalizeError(e);
  if (err.kind === 'refusal') {
    console.error('launcher refusal:', err.text);
    faults.update((f) => [...f, err.text]);
    toast(t('genericError'), 'error');
  } else if (err.error.code !== 'cancelled') {
    toast(errorText(err.error), 'error', err.error, undefined, false, undefined, cause);
  }
  return err;
}

export type Dialog =
  | { kind: 'newInstance' }
  | { kind: 'duplicate'; instanceId: string; name: string }
  | { kind: 'rename'; instanceId: string; name: string }
  | { kind: 'group'; instanceId: string; group: string }
  | { kind: 'delete'; instanceId: string; name: string }
  | { kind: 'icon'; instanceId: string; name: string; icon: string }
  | { kind: 'launchRefused'; instanceId: string; problems: Why[]; quickPlay: unknown }
  | { kind: 'launchBlocked'; instanceId: string; error: CommandError }
  | { kind: 'join'; address: string; name: string; src: string }
  | { kind: 'retarget'; instanceId: string }
  | { kind: 'export'; instanceId: string }
  | { kind: 'share'; instanceId: string }
  // A share link to open; none asks the player to paste one.
  | { kind: 'shareLink'; link?: string }
  | { kind: 'import' }
  | { kind: 'playGame'; gameId: string };

export const dialog = writable<Dialog | null>(null);

// A screen loaded with its first use, which keeps the first script small.
// Screens come from the launcher's own files: one that fails to load is
// shown as an error (the place it would fill stays empty). Once loaded, the
// module itself is handed back, not a promise of it, so a `Lazy` place of it
// draws the screen in the same pass as what is around it.
export function lazyScreen<T>(load: () => Promise<T>): () => T | Promise<T> {
  let loaded: { module: T } | null = null;
  return () =>
    loaded?.module ??
    load().then(
      (module) => {
        loaded = { module };
        return module;
      },
      (e) => {
        showError(e);
        throw e;
      },
    );
}

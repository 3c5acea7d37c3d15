// The only way the page talks to the launcher: the transport the launcher
// injects as `window.__VARU__` (screen tests install a fake one in its
// place). A failed call rejects with either a `CommandError` object (the
// command's own failure) or a plain string (a refusal of the framework:
// unknown command, bad arguments, not allowed); `invoke` turns both into a
// `BridgeError` so callers can tell them apart.
import type { CommandError } from './types';

export type { CommandError };

export type BridgeError = { kind: 'command'; error: CommandError } | { kind: 'refusal'; text: string };

export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VARU__?: Transport;
  }
}

function transport(): Transport {
  const t = typeof window === 'undefined' ? undefined : window.__VARU__;
  if (!t) throw new Error('the launcher bridge is missing');
  return t;
}

export function isCommandError(value: unknown): value is CommandError {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as CommandError).code === 'string' &&
    typeof (value as CommandError).message === 'string'
  );
}

export function isBridgeError(value: unknown): value is BridgeError {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as { kind?: unknown; error?: unknown; text?: unknown };
  return (v.kind === 'command' && isCommandError(v.error)) || (v.kind === 'refusal' && typeof v.text === 'string');
}

// Tells the two kinds of rejection apart by their type. Anything that is not
// an error record (a string, or a stray exception of the page itself) counts
// as a refusal: it is a fault, never something to word for the user.
export function normalizeError(value: unknown): BridgeError {
  if (isBridgeError(value)) return value;
  if (isCommandError(value)) return { kind: 'command', error: value };
  if (typeof value === 'string') return { kind: 'refusal', text: value };
  if (value instanceof Error) return { kind: 'refusal', text: value.message };
  let text: string;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  return { kind: 'refusal', text };
}

export function isCancelled(e: BridgeError): boolean {
  return e.kind === 'command' && e.error.code === 'cancelled';
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await transport().invoke(command, args)) as T;
  } catch (e) {
    throw normalizeError(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return transport().listen(event, (e) => handler(e.payload as T));
}

// Framework window commands of the calling window (granted to the page).
export const appWindow = {
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  close: () => invoke<null>('plugin:window|close'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
};

// The only way the page talks to the launcher: the bridge the launcher
// injects as `window.__VARU__`. A failed call rejects with either a
// `CommandError` object (the command's own failure) or a plain string (a
// refusal of the framework: unknown command, bad arguments, not allowed).

export interface CommandError {
  code: string;
  message: string;
  params?: Record<string, string | number>;
  detail?: string;
}

export type CallFailure =
  | { kind: 'command'; error: CommandError }
  | { kind: 'refused'; text: string };

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VARU__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__VARU__;
  if (!b) throw new Error('the launcher bridge is missing');
  return b;
}

export function isCommandError(value: unknown): value is CommandError {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as CommandError).code === 'string' &&
    typeof (value as CommandError).message === 'string'
  );
}

// Tells the two kinds of rejection apart by their type.
export function classifyFailure(value: unknown): CallFailure {
  if (isCommandError(value)) return { kind: 'command', error: value };
  return { kind: 'refused', text: typeof value === 'string' ? value : String(value) };
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await bridge().invoke(command, args)) as T;
  } catch (e) {
    throw classifyFailure(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return bridge().listen(event, (e) => handler(e.payload as T));
}

// Framework window commands of the calling window.
export const appWindow = {
  startDragging: () => invoke('plugin:window|start_dragging'),
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
};

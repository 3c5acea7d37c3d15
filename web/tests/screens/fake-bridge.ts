// The fake launcher transport the screen tests install in place of the
// launcher's own, before any page script runs. It answers each command from
// a table of handlers, records every call, emits events on cue and keeps
// calls open until the test releases them.

export type Handler =
  | { value: unknown; delayMs?: number }
  | { error: { code: string; message: string; params?: Record<string, unknown>; detail?: string }; delayMs?: number }
  | { refusal: string; delayMs?: number }
  | { hold: true }
  // Answers by the value of one argument; any other value gets `value` with
  // that argument copied in.
  | { byArg: string; values: Record<string, unknown>; value: unknown; delayMs?: number };

export interface FakeConfig {
  handlers: Record<string, Handler | Handler[]>;
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

// Runs inside the page: it may use nothing from this module's scope.
export function installFake(config: FakeConfig): void {
  const handlers: Record<string, Handler | Handler[]> = config.handlers;
  const calls: RecordedCall[] = [];
  const unknown: string[] = [];
  const listeners = new Map<string, Map<number, (e: { event: string; payload: unknown }) => void>>();
  const held = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  let nextId = 1;
  let seq = 0;

  function answer(h: Handler): Promise<unknown> {
    if ('hold' in h) return new Promise(() => {});
    if ('byArg' in h) throw new Error('byArg handlers are answered in invoke');
    const run = () => {
      if ('value' in h) return Promise.resolve(JSON.parse(JSON.stringify(h.value ?? null)));
      if ('error' in h) return Promise.reject(JSON.parse(JSON.stringify(h.error)));
      return Promise.reject(h.refusal);
    };
    if (!h.delayMs) return run();
    return new Promise((r) => setTimeout(r, h.delayMs)).then(run);
  }

  const fake = {
    calls,
    unknown,
    set(name: string, h: Handler | Handler[]) {
      handlers[name] = h;
    },
    emit(event: string, payload: unknown) {
      const set = listeners.get(event);
      if (!set) return 0;
      for (const h of [...set.values()]) h({ event, payload: JSON.parse(JSON.stringify(payload)) });
      return set.size;
    },
    listening(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    // Answers the oldest held call of a command.
    release(name: string, outcome: { value?: unknown; error?: unknown }) {
      const waiting = held.get(name)?.shift();
      if (!waiting) return false;
      if ('error' in outcome) waiting.reject(outcome.error);
      else waiting.resolve(outcome.value ?? null);
      return true;
    },
    count(name: string) {
      return calls.filter((c) => c.cmd === name).length;
    },
  };

  const transport = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: seq++ });
      let h = handlers[cmd];
      if (Array.isArray(h)) h = h.length > 1 ? h.shift()! : h[0];
      if (!h) {
        unknown.push(cmd);
        return Promise.reject(`Command ${cmd} not found`);
      }
      if ('hold' in h)
        return new Promise((resolve, reject) => {
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd)!.push({ resolve, reject });
        });
      if ('byArg' in h) {
        const key = String((args ?? {})[h.byArg]);
        const value = key in h.values ? h.values[key] : { ...(h.value as object), [h.byArg]: key };
        return answer({ value, delayMs: h.delayMs });
      }
      return answer(h);
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return Promise.resolve(() => listeners.get(event)?.delete(id));
    },
  };

  Object.defineProperty(window, '__FAKE__', { value: fake });
  Object.defineProperty(window, '__VARU__', { value: transport });
}

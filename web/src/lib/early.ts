// The page's first calls: every event listened to, then the start-up reads
// and the first screen's own (see `screenReads`), sent by a small script of
// their own (src/early.ts) as soon as the document is parsed, while the rest
// of the bundle is still being compiled. Their answers come in meanwhile, so
// they are in hand when the shell mounts instead of only then being asked
// for (lib/startup.ts says in which task each is taken). The events that
// come before the event store takes them (`deliver`) are held, in order.
//
// This module loads before the rest: it imports nothing but the transport.
import { invoke, listen } from './bridge';
import type { AnswerOf, CommandName } from './firstreads';
import type { EventName, Events } from './eventnames';
import { EVENT_NAMES } from './eventnames';
import { parseRoute } from './routes';

// Takes each event with the payload the back end sends for its name.
type Sink = <K extends EventName>(name: K, payload: Events[K]) => void;

export interface EarlyCalls {
  // The start-up reads, the library's first (a card needs the tasks too).
  reads: {
    tasks_list: Promise<AnswerOf<'tasks_list'>>;
    instance_list: Promise<AnswerOf<'instance_list'>>;
    settings_get: Promise<AnswerOf<'settings_get'>>;
    app_info: Promise<AnswerOf<'app_info'>>;
    accounts_list: Promise<AnswerOf<'accounts_list'>>;
  };
  // Passes the held events to `sink`, then every later one as it comes;
  // resolves once the transport has taken every listener, rejects if it
  // refused one.
  deliver(sink: Sink): Promise<void>;
  // Whether the first screen's answers had all come as the shell mounted,
  // none of them a long list (see `LONG_ANSWER`): they are then taken in
  // the task that mounts it, and so are the start-up reads (lib/startup.ts),
  // so that the first frame shows the screen whole; else each is handed on
  // to a task after the mount's, as an answer over the transport would be.
  // True for a screen without reads of its own. Decided at its first ask.
  screenWhole(): boolean;
  // The answer to the first screen's call of `name` with `args`, if it was
  // sent here and not taken yet: handed out once.
  take(name: CommandName, args: Record<string, unknown>): Promise<unknown> | undefined;
  // Drops the first screen's answers nobody took (called once that screen
  // has had its first frame: a later call asks afresh).
  drop(): void;
}

// The reads whose answers a screen draws first, for the address the page
// opens at: an instance's page reads the instance, its content tab the
// files of its kind.
function screenReads(hash: string): [CommandName, Record<string, unknown>][] {
  const r = parseRoute(hash);
  if (r.page !== 'instance') return [];
  const out: [CommandName, Record<string, unknown>][] = [['instance_get', { instanceId: r.id }]];
  if (r.tab === 'content') {
    const kind = r.kind ?? 'mod';
    out.push(['content_list', { instanceId: r.id, kind }]);
    // The mods' health strip is drawn with their rows.
    if (kind === 'mod') out.push(['content_health', { instanceId: r.id }]);
  }
  return out;
}

// The most items a list taken in the task that mounts the shell holds: a
// longer one is handed on to a task after it, so that the mount's stays short.
export const LONG_ANSWER = 500;
export const isLong = (v: unknown): boolean => Array.isArray(v) && v.length > LONG_ANSWER;

// A first screen's read, with its answer once it has come.
type ScreenRead = { answer: Promise<unknown>; value?: { v: unknown } };

const callKey = (name: string, args: Record<string, unknown>) => `${name}\n${JSON.stringify(args)}`;

// A promise settled as `p` is, but in a task after the one that takes it,
// as an answer over the transport would be: the task that mounts the shell
// doesn't also draw a big first list, and the first frame isn't held for it.
const tasks = typeof MessageChannel === 'undefined' ? null : new MessageChannel();
const queued: (() => void)[] = [];
if (tasks) tasks.port1.onmessage = () => queued.shift()?.();
function nextTask(run: () => void): void {
  if (!tasks) return void setTimeout(run, 0);
  queued.push(run);
  tasks.port2.postMessage(null);
}
export function handOn<T>(p: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) =>
    p.then(
      (v) => nextTask(() => resolve(v)),
      (e) => nextTask(() => reject(e)),
    ),
  );
}

let made: { transport: unknown; calls: EarlyCalls } | null = null;

const currentTransport = () => (typeof window === 'undefined' ? undefined : window.__VARU__);

// The calls of this page's transport, made on the first use.
export function earlyCalls(): EarlyCalls {
  const transport = currentTransport();
  if (made && made.transport === transport) return made.calls;
  // The events come before a sink, each kept as its handing to one.
  const held: ((to: Sink) => void)[] = [];
  let sink: Sink | null = null;
  const listenTo = <K extends EventName>(name: K) =>
    listen<Events[K]>(name, (p) => (sink ? sink(name, p) : held.push((to) => to(name, p))));
  let listening: Promise<void>;
  try {
    listening = Promise.all(EVENT_NAMES.map(listenTo)).then(() => {});
  } catch (e) {
    listening = Promise.reject(e);
  }
  // Failures are shown by start-up, which may take them a while later.
  const kept = <T>(p: Promise<T>): Promise<T> => {
    p.catch(() => {});
    return p;
  };
  listening = kept(listening);
  const read = <K extends CommandName>(name: K) => kept(invoke<AnswerOf<K>>(name));
  const screen = new Map<string, ScreenRead>();
  for (const [name, args] of screenReads(typeof location === 'undefined' ? '' : location.hash)) {
    const read: ScreenRead = { answer: kept(invoke(name, args)) };
    read.answer.then((v) => (read.value = { v }), () => {});
    screen.set(callKey(name, args), read);
  }
  // Decided once, as the shell mounts (the first screen takes its answers
  // in that task, start-up just after it).
  let whole: boolean | null = null;
  const screenWhole = () => (whole ??= [...screen.values()].every((r) => r.value && !isLong(r.value.v)));
  const calls: EarlyCalls = {
    reads: {
      tasks_list: read('tasks_list'),
      instance_list: read('instance_list'),
      settings_get: read('settings_get'),
      app_info: read('app_info'),
      accounts_list: read('accounts_list'),
    },
    deliver(to) {
      sink = to;
      for (const hand of held.splice(0)) hand(to);
      return listening;
    },
    screenWhole,
    take(name, args) {
      const key = callKey(name, args);
      const read = screen.get(key);
      if (!read) return undefined;
      const inMount = screenWhole();
      screen.delete(key);
      return inMount ? read.answer : handOn(read.answer);
    },
    drop() {
      screen.clear();
    },
  };
  made = { transport, calls };
  return calls;
}

// The first screen's answer to a call of `name` with `args`, if the page's
// first script sent it and nobody took it yet (see `take`); starts nothing.
export function earlyAnswer(name: CommandName, args: Record<string, unknown>): Promise<unknown> | undefined {
  return made && made.transport === currentTransport() ? made.calls.take(name, args) : undefined;
}

// Saved servers, their live pings and the time played on each: one store
// per kind, fed by answers and by `servers_changed` / `server_time_changed`.
import { get, writable, type Readable } from 'svelte/store';
import { isCommandError } from './bridge';
import { call } from './commands';
import type { MinetricAnswer, TrackedServer } from './discover';
import { t } from './phrases';

export type { LauncherServer, NewServer, ServerPatch, MotdRun, PingResult, InstanceServer, CompatResult, ServerTimeEntry } from './types';
import type { CommandError, LauncherServer, MotdRun, PingResult, ServerTimeEntry } from './types';

export const NAME_MAX = 64;

// The key play time is stored under: trimmed, ASCII lowered (other letters
// kept as they are), cut at "?", the default port dropped.
export function serverTimeKey(address: string): string {
  let key = address.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
  const q = key.indexOf('?');
  if (q >= 0) key = key.slice(0, q);
  if (key.endsWith(':25565')) key = key.slice(0, -6);
  return key;
}

// The key saved servers are told apart by (the same rule without the cut).
export function serverListKey(address: string): string {
  const key = address.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
  return key.endsWith(':25565') ? key.slice(0, -6) : key;
}

// Names count in code points, as the back end cuts them.
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// The game's sixteen colour names; anything else is a "#rrggbb" of its own.
const NAMED: Record<string, string> = {
  black: '#000000',
  dark_blue: '#0000aa',
  dark_green: '#00aa00',
  dark_aqua: '#00aaaa',
  dark_red: '#aa0000',
  dark_purple: '#aa00aa',
  gold: '#ffaa00',
  gray: '#aaaaaa',
  dark_gray: '#555555',
  blue: '#5555ff',
  green: '#55ff55',
  aqua: '#55ffff',
  red: '#ff5555',
  light_purple: '#ff55ff',
  yellow: '#ffff55',
  white: '#ffffff',
};

export interface MotdPiece {
  text: string;
  color?: string;
  weight?: 'bold';
  fontStyle?: 'italic';
  decoration?: string;
}

// A MOTD run as the text and styles it is drawn with. Obfuscated text is
// masked to its length (in code points), with no timer.
export function motdPiece(run: MotdRun): MotdPiece {
  const out: MotdPiece = { text: run.obfuscated ? '▒'.repeat(codePoints(run.text)) : run.text };
  if (run.color) {
    const c = NAMED[run.color] ?? (/^#[0-9a-fA-F]{6}$/.test(run.color) ? run.color.toLowerCase() : undefined);
    if (c) out.color = c;
  }
  if (run.bold) out.weight = 'bold';
  if (run.italic) out.fontStyle = 'italic';
  const lines = [run.underlined && 'underline', run.strikethrough && 'line-through'].filter(Boolean);
  if (lines.length) out.decoration = lines.join(' ');
  return out;
}

// A failed ping in words: by its code, and by its text where one code has two.
export function pingFailureText(p: Pick<PingResult, 'error' | 'errorCode'>): string {
  switch (p.errorCode) {
    case 'invalid':
      return p.error === 'Invalid address' ? t('ping.invalidAddress') : t('ping.invalidResponse');
    case 'unknown_host':
      return p.error === "Can't resolve address" ? t('ping.cantResolve') : t('ping.unknownHost');
    case 'refused':
      return t('ping.offline');
    case 'offline':
      return t('ping.unreachable');
    case 'no_response':
      return t('ping.noResponse');
    case 'timeout':
      return t('ping.timeout');
    default:
      return p.error || t('ping.offline');
  }
}

// Latency in bars, 0 to 4.
export function latencyBars(ms: number | undefined): number {
  if (ms === undefined) return 0;
  if (ms < 150) return 4;
  if (ms < 300) return 3;
  if (ms < 600) return 2;
  return 1;
}

export const servers = (() => {
  const { subscribe, set } = writable<{ loaded: boolean; list: LauncherServer[] }>({ loaded: false, list: [] });
  return {
    subscribe,
    replace: (list: LauncherServer[]) => set({ loaded: true, list }),
    async load(): Promise<void> {
      set({ loaded: true, list: await call('server_list') });
    },
  };
})();

export const serverTimes = (() => {
  const { subscribe, set } = writable<Map<string, ServerTimeEntry>>(new Map());
  const replace = (list: ServerTimeEntry[]) => set(new Map(list.map((e) => [e.key, e])));
  return {
    subscribe,
    replace,
    async load(): Promise<void> {
      replace(await call('server_time_list', {}));
    },
  };
})();

export function timeFor(times: Map<string, ServerTimeEntry>, address: string): ServerTimeEntry | undefined {
  return times.get(serverTimeKey(address));
}

// How long a ping's answer is reused, as the back end caches it.
export const PING_REUSE_MS = 15_000;

export interface PingState {
  result?: PingResult;
  loading: boolean;
}

// The longest a change of the pings waits for its frame: a window that draws
// no frames (hidden, say) still gets its rows.
const PING_FLUSH_MS = 100;

// Pings by address: one call in flight per address, an answer reused for
// 15 s unless a fresh one is asked for. An answer only lands on its own
// address, whatever order they come in. Every change made within one frame
// (200 pings started, their answers arriving together) reaches the
// subscribers as one update, so a page of many servers draws once a frame
// instead of once a server; a new subscriber (and `get`) sees every change
// made so far.
export function pingStore(
  ping: (address: string) => Promise<PingResult> = (address) => call('server_ping', { address }),
  now: () => number = () => Date.now(),
): Readable<Map<string, PingState>> & { ping(address: string, fresh?: boolean): Promise<PingResult> } {
  const state = writable<Map<string, PingState>>(new Map());
  const inFlight = new Map<string, Promise<PingResult>>();
  const answered = new Map<string, { at: number; result: PingResult }>();
  const pending = new Map<string, PingState>();
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (pending.size === 0) return;
    const changes = [...pending];
    pending.clear();
    state.update((m) => {
      const next = new Map(m);
      for (const [address, s] of changes) next.set(address, s);
      return next;
    });
  };
  const put = (address: string, s: PingState) => {
    pending.set(address, s);
    if (scheduled) return;
    scheduled = true;
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(flush);
    setTimeout(flush, PING_FLUSH_MS);
  };
  return {
    subscribe(run, invalidate) {
      flush();
      return state.subscribe(run, invalidate);
    },
    ping(address: string, fresh = false): Promise<PingResult> {
      const cached = answered.get(address);
      if (cached && !fresh && now() - cached.at < PING_REUSE_MS) return Promise.resolve(cached.result);
      const running = inFlight.get(address);
      if (running) return running;
      put(address, { result: cached?.result, loading: true });
      const p = ping(address)
        .catch((): PingResult => ({ address, online: false, error: 'No response', errorCode: 'no_response' }))
        .then((result) => {
          inFlight.delete(address);
          answered.set(address, { at: now(), result });
          put(address, { result, loading: false });
          return result;
        });
      inFlight.set(address, p);
      return p;
    },
  };
}

export const pings = pingStore();

// How many directory look-ups the links may spend in a minute. The directory
// allows ten requests a minute in one window shared with the Discover page,
// whose list waits once eight are spent, so the links leave it room.
export const LINK_LOOKUPS_PER_MINUTE = 4;
// How long a look-up that failed is left before it is tried again.
export const LINK_RETRY_MS = 60_000;

type Find = (address: string) => Promise<MinetricAnswer<TrackedServer | null>>;

// The directory ids of saved servers, by `serverListKey` (null: not in the
// directory). Addresses are looked up only while their rows are drawn
// (`want`, undone by `drop`), one call at a time, within the minute's share
// above; a refusal by the directory's pacing waits out its seconds.
export function directoryLinkStore(
  find: Find = (address) => call('discover_find', { address }),
  now: () => number = () => Date.now(),
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((done) => setTimeout(done, ms)),
): Readable<Map<string, string | null>> & { want(address: string): void; drop(address: string): void } {
  const state = writable<Map<string, string | null>>(new Map());
  const wanted = new Map<string, string>();
  const failedAt = new Map<string, number>();
  // When the look-ups of the last minute that reached the directory started.
  const spent: number[] = [];
  let running = false;

  const known = (key: string) => get(state).has(key);
  const settle = (key: string, id: string | null) => {
    wanted.delete(key);
    state.update((m) => new Map(m).set(key, id));
  };
  const pacedFor = (e: CommandError | undefined) => (e?.code === 'minetric_rate_limited' ? Math.max(1, Number(e.params?.seconds ?? 60)) * 1000 : 0);

  async function run() {
    if (running) return;
    running = true;
    try {
      while (wanted.size) {
        while (spent.length && now() - spent[0] >= 60_000) spent.shift();
        if (spent.length >= LINK_LOOKUPS_PER_MINUTE) {
          await sleep(spent[0] + 60_000 - now());
          continue;
        }
        const [key, address] = wanted.entries().next().value!;
        const started = now();
        let pause = 0;
        try {
          const a = await find(address);
          pause = pacedFor(a.stale);
          // An answer read now, or a failed request, spent one of the minute's requests.
          if (!pause && (a.stale || Date.parse(a.fetchedAt) >= started - 1000)) spent.push(started);
          settle(key, a.data?.id ?? null);
        } catch (e) {
          pause = pacedFor(isCommandError(e) ? e : undefined);
          if (!pause) {
            wanted.delete(key);
            failedAt.set(key, now());
            spent.push(started);
          }
        }
        if (pause) await sleep(pause);
      }
    } finally {
      running = false;
    }
  }

  return {
    subscribe: state.subscribe,
    want(address: string) {
      const key = serverListKey(address);
      if (known(key) || wanted.has(key)) return;
      const failed = failedAt.get(key);
      if (failed !== undefined && now() - failed < LINK_RETRY_MS) return;
      failedAt.delete(key);
      wanted.set(key, address);
      void run();
    },
    drop(address: string) {
      wanted.delete(serverListKey(address));
    },
  };
}

export const directoryLinks = directoryLinkStore();

// Test clients, bot tests and the bench MCP: the client store (replaced by
// `dev_clients_changed`, merged by `dev_client_state`, a ring of figures per
// client), the request builders of the spawn and run forms, the run reducer
// and the MCP activity feed.
import { writable } from 'svelte/store';
import { Ring } from './ring';
import type { ClientInfo, ClientStateEvent, McpCallEvent, ServerStats, SpawnRequest, TestRunRequest, TestStatus } from './types';

// Ten minutes of one-second samples.
export const STATS_CAPACITY = 600;
export const FEED_CAPACITY = 500;

export interface ClientsState {
  list: ClientInfo[];
  loaded: boolean;
  // Samples per client id, oldest first, at most STATS_CAPACITY.
  stats: Record<string, ServerStats[]>;
}

// Appends samples newer than the last kept one, dropping the oldest past the cap.
export function addSamples(kept: ServerStats[] | undefined, samples: ServerStats[]): ServerStats[] {
  const out = kept ? [...kept] : [];
  for (const s of samples) {
    if (out.length > 0 && s.t <= out[out.length - 1].t) continue;
    out.push(s);
  }
  return out.length > STATS_CAPACITY ? out.slice(out.length - STATS_CAPACITY) : out;
}

function createClients() {
  const store = writable<ClientsState>({ list: [], loaded: false, stats: {} });
  return {
    subscribe: store.subscribe,
    replace(list: ClientInfo[]) {
      store.update((s) => {
        // Figures of clients that are gone go with them.
        const stats: Record<string, ServerStats[]> = {};
        for (const c of list) if (s.stats[c.id]) stats[c.id] = s.stats[c.id];
        return { list, loaded: true, stats };
      });
    },
    state(e: ClientStateEvent) {
      store.update((s) => ({
        ...s,
        list: s.list.map((c) => {
          if (c.id !== e.clientId) return c;
          const next: ClientInfo = { ...c, state: e.state };
          // No pid or error in the event means none now; the launch time stays once known.
          if (e.pid === undefined) delete next.pid;
          else next.pid = e.pid;
          if (e.error === undefined) delete next.error;
          else next.error = e.error;
          if (e.launchMs !== undefined) next.launchMs = e.launchMs;
          return next;
        }),
      }));
    },
    samples(clientId: string, samples: ServerStats[]) {
      store.update((s) => {
        const kept = s.stats[clientId];
        const ring = addSamples(kept, samples);
        const newest = ring[ring.length - 1];
        // The row shows the newest sample, never an older one that came late.
        const list = newest && newest !== kept?.[kept.length - 1] ? s.list.map((c) => (c.id === clientId ? { ...c, stats: newest } : c)) : s.list;
        return { ...s, list, stats: { ...s.stats, [clientId]: ring } };
      });
    },
  };
}
export const testClients = createClients();

type FormValue = string | number | boolean | null | undefined;
const num = (v: FormValue): number | undefined => {
  if (v === null || v === undefined || v === '') return undefined;
  const n = typeof v === 'number' ? v : Number(String(v).trim());
  return Number.isFinite(n) && n >= 0 && Number.isInteger(n) ? n : undefined;
};
const text = (v: FormValue): string | undefined => {
  const s = typeof v === 'string' ? v.trim() : '';
  return s === '' ? undefined : s;
};

export interface SpawnForm {
  target: string;
  // Either a count or the names (one per line or comma), the names winning.
  count?: FormValue;
  names?: string;
  lean?: boolean | null;
  packs?: '' | 'skip' | 'load';
  heapMb?: FormValue;
  width?: FormValue;
  height?: FormValue;
  version?: string;
  backend?: string;
  timeoutSecs?: FormValue;
}

// The spawn request of the dialog's form: empty fields left out, numbers as
// numbers, `lean` only when chosen.
export function spawnRequest(f: SpawnForm): SpawnRequest {
  const req: SpawnRequest = { target: f.target.trim() };
  const names = (f.names ?? '').split(/[\s,]+/).filter(Boolean);
  if (names.length > 0) req.names = names;
  else {
    const count = num(f.count);
    if (count !== undefined) req.count = count;
  }
  if (typeof f.lean === 'boolean') req.lean = f.lean;
  if (f.packs) req.packs = f.packs;
  for (const k of ['heapMb', 'width', 'height', 'timeoutSecs'] as const) {
    const n = num(f[k]);
    if (n !== undefined) req[k] = n;
  }
  for (const k of ['version', 'backend'] as const) {
    const s = text(f[k]);
    if (s !== undefined) req[k] = s;
  }
  return req;
}

export interface RunForm {
  source: 'scenario' | 'file' | 'json';
  name?: string;
  file?: string;
  json?: string;
  bots?: FormValue;
  durationS?: FormValue;
  server?: string;
}

// The run request of the form, or the JSON mistake of a pasted scenario
// (checked here, before anything is sent).
export function testRunRequest(f: RunForm): { request: TestRunRequest } | { jsonError: string } {
  const request: TestRunRequest = {};
  if (f.source === 'json') {
    try {
      request.scenario = JSON.parse(f.json ?? '');
    } catch (e) {
      return { jsonError: e instanceof Error ? e.message : String(e) };
    }
  } else if (f.source === 'file') {
    const file = text(f.file);
    if (file) request.file = file;
  } else {
    const name = text(f.name);
    if (name) request.name = name;
  }
  const bots = num(f.bots);
  if (bots !== undefined) request.bots = bots;
  const durationS = num(f.durationS);
  if (durationS !== undefined) request.durationS = durationS;
  const server = text(f.server);
  if (server) request.server = server;
  return { request };
}

// The run view's status: `dev_test` events and the commands' answers may
// come in any order; the newer of the same run wins. A status of another
// run replaces the view only when it starts later.
export function reduceRun(current: TestStatus | null, next: TestStatus): TestStatus {
  if (!current) return next;
  if (current.id !== next.id) return next.startedMs >= current.startedMs ? next : current;
  return runProgress(next) >= runProgress(current) ? next : current;
}

// How far a run has come: its phase, then a cancel asked for, then a verdict.
function runProgress(s: TestStatus): number {
  const phases = ['spawning', 'running', 'collecting', 'stopping', 'done'];
  return phases.indexOf(s.phase) * 4 + (s.canceling ? 1 : 0) + (s.verdict ? 2 : 0);
}

// Seconds left until `endsMs`, never below zero; none while unknown.
export function secondsUntil(endsMs: number | undefined, now: number): number | undefined {
  if (endsMs === undefined) return undefined;
  return Math.max(0, Math.ceil((endsMs - now) / 1000));
}

// The MCP activity feed, newest last: the newest FEED_CAPACITY calls.
export function newFeed(): Ring<McpCallEvent> {
  return new Ring<McpCallEvent>(FEED_CAPACITY);
}
// The session's feed: every call relayed since the window opened, kept
// while the MCP page isn't shown.
export const mcpFeed = newFeed();

// The text and image items of a Steward tool's answer (MCP content).
export function toolItems(answer: unknown): { text?: string; image?: string }[] {
  const content = (answer as { content?: unknown } | null)?.content;
  if (!Array.isArray(content)) return [{ text: JSON.stringify(answer, null, 2) }];
  return content.map((c: { type?: string; text?: string; data?: string; mimeType?: string }) =>
    c?.type === 'image' && typeof c.data === 'string' && /^image\/(png|jpeg|webp|gif)$/.test(c.mimeType ?? '')
      ? { image: `data:${c.mimeType};base64,${c.data}` }
      : { text: typeof c?.text === 'string' ? c.text : JSON.stringify(c) },
  );
}

// The tool names of a Steward tool list (MCP `tools/list` answer or a plain list).
export function toolNames(answer: unknown): string[] {
  const tools = Array.isArray(answer) ? answer : (answer as { tools?: unknown } | null)?.tools;
  if (!Array.isArray(tools)) return [];
  return tools.map((x: { name?: unknown } | string) => (typeof x === 'string' ? x : String(x?.name ?? ''))).filter(Boolean);
}

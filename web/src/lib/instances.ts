// The instance store: the list from `instance_list`, replaced whole by
// `instances_changed`, with `instance_state` merged into the entry it names.
//
// Answers and events reach the page on separate channels, so an answer can
// land after events that are newer than it. The store counts the instance
// events; a caller notes the count (`mark`) before its call and hands it
// back with the answer, and what an event said since then wins over it.
import { get, writable } from 'svelte/store';
import { compareText } from './collate';
import type { InstanceStateEvent, InstanceSummary, RunState } from './types';

export interface InstancesState {
  loaded: boolean;
  list: InstanceSummary[];
  // The latest reported state per id: it also covers a state event that
  // arrives before the list that holds its instance.
  states: Record<string, RunState>;
  // The number of instance events so far; per id, that number when an event
  // last named it; and when the last whole list arrived.
  seq: number;
  touched: Record<string, number>;
  listSeq: number;
}

export const EMPTY_INSTANCES: InstancesState = { loaded: false, list: [], states: {}, seq: 0, touched: {}, listSeq: 0 };

// The list of `instances_changed`: the back end's current truth, so states
// seen before it are dropped in favour of the list's own.
export function replaceList(s: InstancesState, list: InstanceSummary[]): InstancesState {
  const seq = s.seq + 1;
  const touched = { ...s.touched };
  for (const i of list) touched[i.id] = seq;
  return { loaded: true, list, states: Object.fromEntries(list.map((i) => [i.id, i.state])), seq, touched, listSeq: seq };
}

export function applyState(s: InstancesState, ev: InstanceStateEvent): InstancesState {
  const seq = s.seq + 1;
  const list = s.list.map((i) => (i.id === ev.instanceId && i.state !== ev.state ? { ...i, state: ev.state } : i));
  return { ...s, list, states: { ...s.states, [ev.instanceId]: ev.state }, seq, touched: { ...s.touched, [ev.instanceId]: seq } };
}

// An answer's summary as the store should hold it: when an event named the
// instance after the call went out (`since`), the run state and the install
// flag the store has are newer than the answer's.
function fresher(s: InstancesState, summary: InstanceSummary, since: number): InstanceSummary {
  if ((s.touched[summary.id] ?? 0) <= since) return summary;
  const held = s.list.find((i) => i.id === summary.id);
  if (held) return { ...summary, state: held.state, installed: held.installed };
  const state = s.states[summary.id];
  return state ? { ...summary, state } : summary;
}

// The list an `instance_list` call answered; a whole list from an event
// since the call went out is newer and stays.
export function replaceFromAnswer(s: InstancesState, list: InstanceSummary[], since: number): InstancesState {
  if (s.listSeq > since) return { ...s, loaded: true };
  const fresh = list.map((i) => fresher(s, i, since));
  return { ...s, loaded: true, list: fresh, states: Object.fromEntries(fresh.map((i) => [i.id, i.state])) };
}

// One summary from the answer to a call that went out at `since`.
export function upsertOne(s: InstancesState, summary: InstanceSummary, since: number): InstancesState {
  const entry = fresher(s, summary, since);
  const at = s.list.findIndex((i) => i.id === entry.id);
  const list = at < 0 ? [entry, ...s.list] : s.list.map((i, n) => (n === at ? entry : i));
  return { ...s, list, states: { ...s.states, [entry.id]: entry.state } };
}

export function removeOne(s: InstancesState, id: string): InstancesState {
  const states = { ...s.states };
  delete states[id];
  return { ...s, list: s.list.filter((i) => i.id !== id), states };
}

export const UNGROUPED = '';

// Cards grouped by `group`, groups by name with the ungrouped ones first;
// the back end's order (last played first) is kept inside a group.
export function groupInstances(list: InstanceSummary[]): { group: string; items: InstanceSummary[] }[] {
  const groups = new Map<string, InstanceSummary[]>();
  for (const i of list) {
    const g = i.group?.trim() ? i.group : UNGROUPED;
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g)!.push(i);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a === UNGROUPED ? -1 : b === UNGROUPED ? 1 : compareText(a, b)))
    .map(([group, items]) => ({ group, items }));
}

// What the library shows: a search in the names, a loader and a group to
// keep, and an order. "played" keeps the back end's order (last played
// first); "version" puts the newest game version first.
export interface LibraryView {
  query: string;
  loader: string;
  group: string | null;
  sort: 'played' | 'name' | 'version';
}

export const ALL_INSTANCES: LibraryView = { query: '', loader: '', group: null, sort: 'played' };

function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.\-]/);
  const pb = b.split(/[.\-]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const [x, y] = [pa[i] ?? '', pb[i] ?? ''];
    const [nx, ny] = [Number(x), Number(y)];
    const c = Number.isFinite(nx) && Number.isFinite(ny) && x !== '' && y !== '' ? nx - ny : x.localeCompare(y);
    if (c !== 0) return c;
  }
  return 0;
}

export function viewInstances(list: InstanceSummary[], v: LibraryView): InstanceSummary[] {
  const q = v.query.trim().toLocaleLowerCase();
  const kept = list.filter(
    (i) =>
      (!q || i.name.toLocaleLowerCase().includes(q)) &&
      (!v.loader || i.loader.kind === v.loader) &&
      (v.group === null || (i.group?.trim() ? i.group : UNGROUPED) === v.group),
  );
  if (v.sort === 'name') return kept.sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base', numeric: true }));
  if (v.sort === 'version') return kept.sort((a, b) => compareVersions(b.gameVersion, a.gameVersion) || a.name.localeCompare(b.name));
  return kept;
}

// The name of another instance called `name` (letter case and the spaces
// around it aside), or null; `except` is the instance being renamed.
export function sameNameAs(list: InstanceSummary[], name: string, except?: string): string | null {
  const want = name.trim().toLocaleLowerCase();
  if (!want) return null;
  return list.find((i) => i.id !== except && i.name.trim().toLocaleLowerCase() === want)?.name ?? null;
}

export function isBusy(state: RunState): boolean {
  return state === 'launching' || state === 'running' || state === 'stopping';
}

function createInstanceStore() {
  const store = writable<InstancesState>(EMPTY_INSTANCES);
  const { subscribe, update } = store;
  return {
    subscribe,
    // Before a call whose answer carries summaries: the count to hand back.
    mark: () => get(store).seq,
    replace: (list: InstanceSummary[]) => update((s) => replaceList(s, list)),
    answered: (list: InstanceSummary[], since: number) => update((s) => replaceFromAnswer(s, list, since)),
    state: (ev: InstanceStateEvent) => update((s) => applyState(s, ev)),
    upsert: (summary: InstanceSummary, since: number) => update((s) => upsertOne(s, summary, since)),
    remove: (id: string) => update((s) => removeOne(s, id)),
  };
}

export const instances = createInstanceStore();

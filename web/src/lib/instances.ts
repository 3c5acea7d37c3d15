// The instance store: the list from `instance_list`, replaced whole by
// `instances_changed`, with `instance_state` merged into the entry it names.
//
// Answers and events reach the page on separate channels, so an answer can
// land after events that are newer than it. The store counts the instance
// events; a caller notes the count (`mark`) before its call and hands it
// back with the answer, and what an event said since then wins over it.
import { get, writable } from 'svelte/store';
import { compareText, nameCollator } from './collate';
import type { InstanceStateEvent, InstanceSummary, RunState } from './types';

export interface InstancesState {
  loaded: boolean;
  list: InstanceSummary[];
  // The state each instance event reported since the last whole list, per
  // id: it also covers a state event that arrives before the list that
  // holds its instance. The list's own entries carry the rest.
  states: Record<string, RunState>;
  // The number of instance events so far; per id, that number when a state
  // event last named it since the last whole list; and when that list
  // arrived (`listed`, the ids it held, which it names all at once).
  seq: number;
  touched: Record<string, number>;
  listSeq: number;
  listed: InstanceSummary[];
}

export const EMPTY_INSTANCES: InstancesState = { loaded: false, list: [], states: {}, seq: 0, touched: {}, listSeq: 0, listed: [] };

// The list of `instances_changed`: the back end's current truth, so states
// seen before it are dropped in favour of the list's own. Nothing is done
// per instance: the list names them all at `listSeq`.
export function replaceList(s: InstancesState, list: InstanceSummary[]): InstancesState {
  const seq = s.seq + 1;
  return { loaded: true, list, states: {}, seq, touched: {}, listSeq: seq, listed: list };
}

export function applyState(s: InstancesState, ev: InstanceStateEvent): InstancesState {
  const seq = s.seq + 1;
  const at = s.list.findIndex((i) => i.id === ev.instanceId);
  let list = s.list;
  if (at >= 0 && list[at].state !== ev.state) {
    list = list.slice();
    list[at] = { ...list[at], state: ev.state };
  }
  return { ...s, list, states: { ...s.states, [ev.instanceId]: ev.state }, seq, touched: { ...s.touched, [ev.instanceId]: seq } };
}

// When an event last named instance `id`: a state event, or the whole list
// that held it.
function touchedAt(s: InstancesState, id: string, since: number): number {
  const own = s.touched[id] ?? 0;
  if (own > since || s.listSeq <= since) return own;
  return s.listed.some((i) => i.id === id) ? s.listSeq : own;
}

// An answer's summary as the store should hold it: when an event named the
// instance after the call went out (`since`), the run state and the install
// flag the store has are newer than the answer's.
function fresher(s: InstancesState, summary: InstanceSummary, since: number): InstanceSummary {
  if (touchedAt(s, summary.id, since) <= since) return summary;
  const held = s.list.find((i) => i.id === summary.id);
  if (held) return { ...summary, state: held.state, installed: held.installed };
  const state = s.states[summary.id];
  return state ? { ...summary, state } : summary;
}

// The list an `instance_list` call answered; a whole list from an event
// since the call went out is newer and stays. Only the instances a state
// event named since then are looked at again: the answer is taken as it
// came otherwise.
export function replaceFromAnswer(s: InstancesState, list: InstanceSummary[], since: number): InstancesState {
  if (s.listSeq > since) return { ...s, loaded: true };
  const newer = Object.keys(s.touched).some((id) => s.touched[id] > since);
  return { ...s, loaded: true, list: newer ? list.map((i) => fresher(s, i, since)) : list };
}

// One summary from the answer to a call that went out at `since`.
export function upsertOne(s: InstancesState, summary: InstanceSummary, since: number): InstancesState {
  const entry = fresher(s, summary, since);
  const at = s.list.findIndex((i) => i.id === entry.id);
  let list: InstanceSummary[];
  if (at < 0) list = [entry, ...s.list];
  else {
    list = s.list.slice();
    list[at] = entry;
  }
  return { ...s, list };
}

export function removeOne(s: InstancesState, id: string): InstancesState {
  const states = { ...s.states };
  delete states[id];
  return { ...s, list: s.list.filter((i) => i.id !== id), states };
}

export const UNGROUPED = '';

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

// The order the library opened with (for "played"): the list it first
// showed, and each instance's place in it, worked out only once a list in
// another order comes.
export interface OpenedOrder {
  list: InstanceSummary[];
  at: Map<string, number> | null;
}

export function openedOrder(list: InstanceSummary[]): OpenedOrder {
  return { list, at: null };
}

// What the library draws, in one pass over the list: the instances the view
// keeps, grouped by `group` (groups by name, the ungrouped ones first) and
// ordered inside each group, with every loader and group the whole list
// has (for the filters). "played" keeps the order the page opened with, new
// instances first, then the back end's order (last played first).
export interface LibraryListing {
  groups: { group: string; items: InstanceSummary[] }[];
  count: number;
  loaders: string[];
  allGroups: string[];
}

const byGroup = (a: string, b: string) => (a === UNGROUPED ? -1 : b === UNGROUPED ? 1 : compareText(a, b));
const byName = (a: InstanceSummary, b: InstanceSummary) => nameCollator().compare(a.name, b.name);
const byVersion = (a: InstanceSummary, b: InstanceSummary) => compareVersions(b.gameVersion, a.gameVersion) || a.name.localeCompare(b.name);

export function libraryListing(list: InstanceSummary[], v: LibraryView, opened: OpenedOrder | null = null): LibraryListing {
  // The view is read once: inside the loop each read would go through its
  // reactive proxy.
  const q = v.query.trim().toLocaleLowerCase();
  const loader = v.loader;
  const group = v.group;
  const loaders = new Set<string>();
  const all = new Set<string>();
  const kept = new Map<string, { group: string; items: InstanceSummary[] }>();
  // The loader and group of the instance before: neighbours mostly share
  // them, and the sets are only asked when they change.
  let lastGroup: string | undefined;
  let items: { group: string; items: InstanceSummary[] } | undefined;
  let count = 0;
  let lastKind: string | undefined;
  for (let n = 0; n < list.length; n++) {
    const i = list[n];
    const kind = i.loader.kind;
    if (kind !== lastKind) {
      lastKind = kind;
      loaders.add(kind);
    }
    const named = i.group;
    const g = named === undefined || named === null || named === '' || !named.trim() ? UNGROUPED : named;
    if (g !== lastGroup) {
      lastGroup = g;
      all.add(g);
    }
    if ((q && !i.name.toLocaleLowerCase().includes(q)) || (loader && kind !== loader) || (group !== null && g !== group)) continue;
    if (g !== items?.group) items = kept.get(g) ?? kept.set(g, { group: g, items: [] }).get(g);
    items!.items.push(i);
    count++;
  }
  let order: ((a: InstanceSummary, b: InstanceSummary) => number) | null = v.sort === 'name' ? byName : v.sort === 'version' ? byVersion : null;
  if (!order && opened && opened.list !== list) {
    const at = (opened.at ??= new Map(opened.list.map((i, n) => [i.id, n])));
    order = (a, b) => (at.get(a.id) ?? -1) - (at.get(b.id) ?? -1);
  }
  const groups = [...kept.keys()].sort(byGroup).map((group) => {
    const g = kept.get(group)!;
    if (order) g.items.sort(order);
    return g;
  });
  return { groups, count, loaders: [...loaders].sort(), allGroups: [...all].sort(byGroup) };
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

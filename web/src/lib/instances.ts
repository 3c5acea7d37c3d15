// The instance store: the list from `instance_list`, replaced whole by
// `instances_changed`, with `instance_state` merged into the entry it names.
import { writable } from 'svelte/store';
import type { InstanceStateEvent, InstanceSummary, RunState } from './types';

export interface InstancesState {
  loaded: boolean;
  list: InstanceSummary[];
  // The latest reported state per id: it also covers a state event that
  // arrives before the list that holds its instance.
  states: Record<string, RunState>;
}

export function replaceList(s: InstancesState, list: InstanceSummary[]): InstancesState {
  // The list is the back end's current truth: states seen before it are
  // dropped in favour of the list's own.
  return { loaded: true, list, states: Object.fromEntries(list.map((i) => [i.id, i.state])) };
}

export function applyState(s: InstancesState, ev: InstanceStateEvent): InstancesState {
  const list = s.list.map((i) => (i.id === ev.instanceId && i.state !== ev.state ? { ...i, state: ev.state } : i));
  return { ...s, list, states: { ...s.states, [ev.instanceId]: ev.state } };
}

export function upsertOne(s: InstancesState, summary: InstanceSummary): InstancesState {
  const at = s.list.findIndex((i) => i.id === summary.id);
  const list = at < 0 ? [summary, ...s.list] : s.list.map((i, n) => (n === at ? summary : i));
  return { ...s, list, states: { ...s.states, [summary.id]: summary.state } };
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
    .sort(([a], [b]) => (a === UNGROUPED ? -1 : b === UNGROUPED ? 1 : a.localeCompare(b)))
    .map(([group, items]) => ({ group, items }));
}

export function isBusy(state: RunState): boolean {
  return state === 'launching' || state === 'running' || state === 'stopping';
}

function createInstanceStore() {
  const { subscribe, update } = writable<InstancesState>({ loaded: false, list: [], states: {} });
  return {
    subscribe,
    replace: (list: InstanceSummary[]) => update((s) => replaceList(s, list)),
    state: (ev: InstanceStateEvent) => update((s) => applyState(s, ev)),
    upsert: (summary: InstanceSummary) => update((s) => upsertOne(s, summary)),
    remove: (id: string) => update((s) => removeOne(s, id)),
  };
}

export const instances = createInstanceStore();

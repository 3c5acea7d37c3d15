// Modpack state the page keeps: the followed packs with a newer version
// (from `modpack_updates` at start, then its event), and the small rules of
// the modpack screens.
import { writable } from 'svelte/store';
import { latest } from './latest';
import { instances } from './instances';
import { tasks } from './tasks';
import type { InstanceAndTask, InstanceSummary, PackUpdate, PackUpdates, UpdateChoices } from './types';

// `set` is the event's road.
const packs = latest<PackUpdates>({ updates: [] });
export const packUpdates = { ...packs, set: packs.event };

// A link's ask to install a modpack, taken by its project page.
export const modpackAsk = writable<{ projectId: string; versionId?: string } | null>(null);

// The pending update of each instance.
export function updatesByInstance(list: PackUpdates): Map<string, PackUpdate> {
  return new Map(list.updates.map((u) => [u.instanceId, u]));
}

// Instances whose pack the Modpack tab follows: Modrinth modpacks and the
// launcher's own optimized pack. Share-made instances are found by asking
// the back end (`share_state`), which only it knows.
export function followsPack(instance: Pick<InstanceSummary, 'source'>): 'modrinth' | 'optimized' | null {
  const kind = instance.source?.kind;
  if (kind === 'modrinth') return 'modrinth';
  if (kind === 'varu-optimized') return 'optimized';
  return null;
}

// The choices an update sends: only the ticked conflicts, in the plan's
// order, so nothing the player left unticked goes with it.
export function updateChoices(conflicts: readonly string[], ticked: ReadonlySet<string>, restoreRemoved: boolean): UpdateChoices {
  return { restoreRemoved, takePack: conflicts.filter((c) => ticked.has(c)) };
}

// A command made an instance and started the task that fills it: both go in
// their stores at once, before their events may come.
export function madeInstance(answer: InstanceAndTask, since: number): void {
  instances.upsert(answer.instance, since);
  tasks.answer(answer.task);
}

// The instance tab for a pending update, with its version picked.
export function updateTab(update: Pick<PackUpdate, 'versionId'>): string {
  return `modpack:${update.versionId}`;
}

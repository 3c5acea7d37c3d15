// The last exit of each instance's game, for the crash panel; a new launch
// clears it.
import { writable } from 'svelte/store';
import type { GameExit } from './types';

export const exits = writable<Record<string, GameExit>>({});

export function recordExit(e: GameExit): void {
  exits.update((m) => ({ ...m, [e.instanceId]: e }));
}

export function clearExit(instanceId: string): void {
  exits.update((m) => {
    if (!(instanceId in m)) return m;
    const next = { ...m };
    delete next[instanceId];
    return next;
  });
}

// The Logs tab's file name for a crash report path the exit names.
export function crashReportFile(path: string): string {
  const name = path.split('/').pop() ?? path;
  return `crash-reports/${name}`;
}

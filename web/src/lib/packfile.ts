// Making an instance of a .mrpack file, from the import dialog or a drop on
// the library. A pack that downloads from hosts other than Modrinth is only
// installed once the player agrees, by the same call with consent.
import { writable } from 'svelte/store';
import { call } from './commands';
import { normalizeError } from './bridge';
import { instances } from './instances';
import { madeInstance } from './modpacks';
import type { InstanceAndTask } from './types';

// The file each instance made here this session came from, and whether
// the player let it download from other hosts: a failed install that took
// its instance away is tried again from it.
export interface PackFileMade {
  path: string;
  allowForeignHosts: boolean;
}
const madeFrom = new Map<string, PackFileMade>();

export function packFileOf(instanceId: string): PackFileMade | undefined {
  return madeFrom.get(instanceId);
}

// Makes an instance of the pack file (the `name` given, else the pack's).
export async function makeFromPackFile(file: PackFileMade, name: string | null): Promise<InstanceAndTask> {
  const since = instances.mark();
  const made = await call('modpack_import_file', { path: file.path, allowForeignHosts: file.allowForeignHosts, name });
  madeFrom.set(made.instance.id, file);
  madeInstance(made, since);
  return made;
}

export interface ConsentAsk {
  hosts: string;
  answer: (yes: boolean) => void;
}

// The open question, shown by the consent dialog.
export const consent = writable<ConsentAsk | null>(null);

export function isPackFile(path: string): boolean {
  return /\.mrpack$/i.test(path);
}

// The new instance, or null when the player refused the other hosts.
// Other failures reject with the normalised error.
export async function importPackFile(path: string, name?: string | null): Promise<InstanceAndTask | null> {
  const run = (allowForeignHosts: boolean) => makeFromPackFile({ path, allowForeignHosts }, name?.trim() || null);
  try {
    return await run(false);
  } catch (e) {
    const err = normalizeError(e);
    if (err.kind !== 'command' || err.error.code !== 'modpack_foreign_hosts') throw err;
    const hosts = String(err.error.params?.hosts ?? '');
    const yes = await new Promise<boolean>((answer) => consent.set({ hosts, answer }));
    consent.set(null);
    return yes ? run(true) : null;
  }
}

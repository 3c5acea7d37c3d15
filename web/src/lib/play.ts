// Play and stop, shared by every Play button: one call at a time per
// instance, errors worded once here.
import { writable, get } from 'svelte/store';
import { call } from './commands';
import { launchOptions } from './args';
import { normalizeError } from './bridge';
import { errorText, t } from './phrases';
import { instances } from './instances';
import { madeInstance } from './modpacks';
import { go } from './router';
import { tasks } from './tasks';
import { showError, toast } from './ui';
import type { QuickPlay, TaskRecord } from './types';

export const pending = writable<Record<string, boolean>>({});

// Errors that an event of their own already shows as a dialog.
export const SHOWN_BY_EVENT = new Set(['instance_broken', 'security_blocked', 'security_fix_missing']);

async function guarded(instanceId: string, work: () => Promise<unknown>): Promise<void> {
  if (get(pending)[instanceId]) return;
  pending.update((p) => ({ ...p, [instanceId]: true }));
  try {
    await work();
  } finally {
    pending.update((p) => ({ ...p, [instanceId]: false }));
  }
}

export function play(
  instanceId: string,
  o: { quickPlay?: QuickPlay | null; ignoreHealth?: boolean; accountId?: string | null; src?: string | null } = {},
): Promise<void> {
  return guarded(instanceId, async () => {
    try {
      await call('launch', { instanceId, options: launchOptions(o) });
    } catch (e) {
      const err = normalizeError(e);
      if (err.kind === 'command') {
        const code = err.error.code;
        if (code === 'cancelled' || SHOWN_BY_EVENT.has(code)) return;
        if (code === 'auth_no_account') {
          toast(errorText(err.error), 'error', undefined, { label: t('goToAccounts'), href: '#/accounts' });
          return;
        }
      }
      showError(err);
    }
  });
}

export function stop(instanceId: string): Promise<void> {
  return guarded(instanceId, async () => {
    try {
      await call('stop', { instanceId });
    } catch (e) {
      showError(e);
    }
  });
}

// Installs the instance's game again (the repair command: it hands back the
// running install when there is one).
export function reinstall(instanceId: string): Promise<void> {
  return guarded(instanceId, async () => {
    try {
      tasks.answer(await call('instance_repair', { instanceId }));
    } catch (e) {
      showError(e);
    }
  });
}

// The way to try a failed install again, if there is one: an instance still
// there installs its game again; a Modrinth pack whose failed install took
// its instance away is installed anew (under the same name), and the page
// goes to it. A pack file or a share link removed that way has none here.
export function retryInstall(record: TaskRecord): (() => void) | undefined {
  const id = record.instanceId;
  if (!id) return undefined;
  if (get(instances).list.some((i) => i.id === id)) return () => void reinstall(id);
  if (record.kind !== 'modpack_install' || !record.projectId) return undefined;
  const projectId = record.projectId;
  const name = record.title.params?.name;
  return () =>
    void guarded(id, async () => {
      const since = instances.mark();
      try {
        const made = await call('modpack_install', { projectId, name: name === undefined ? null : String(name) });
        madeInstance(made, since);
        go({ page: 'instance', id: made.instance.id, tab: 'overview' });
      } catch (e) {
        // A pack Modrinth no longer has is said by its name, not by the
        // project id the failure carries.
        const err = normalizeError(e);
        if (err.kind === 'command' && err.error.code === 'not_found') toast(name === undefined ? t('packGoneRetryUnnamed') : t('packGoneRetry', { name: String(name) }), 'error');
        else showError(err);
      }
    });
}

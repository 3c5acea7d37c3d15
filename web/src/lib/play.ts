// Play and stop, shared by every Play button: one call at a time per
// instance, errors worded once here.
import { writable, get } from 'svelte/store';
import { call } from './commands';
import { launchOptions } from './args';
import { normalizeError } from './bridge';
import { errorText, t } from './phrases';
import { instances } from './instances';
import { accounts } from './session';
import { madeInstance } from './modpacks';
import { go } from './router';
import { tasks } from './tasks';
import { clearToasts, showError, toast } from './ui';
import { makeFromPackFile, packFileOf } from './packfile';
import type { InstanceAndTask, QuickPlay, TaskRecord } from './types';

export const pending = writable<Record<string, boolean>>({});

// What a launch's failure toast is about: it goes once the instance starts.
export function launchCause(instanceId: string): string {
  return `launch:${instanceId}`;
}
export const NO_ACCOUNT = 'noAccount';

// "Add an account to play." goes once there is one to play with.
accounts.subscribe((view) => {
  if (view.activeId) clearToasts(NO_ACCOUNT);
});

// A game on its way (its `launching` state, which comes before anything
// of that game: not the launch's answer, which can come after the game has
// already crashed): the failures of earlier tries are over.
export function launchStarted(instanceId: string): void {
  clearToasts((c) => c === NO_ACCOUNT || c === launchCause(instanceId));
}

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
          toast(errorText(err.error), 'error', undefined, { label: t('goToAccounts'), href: '#/accounts' }, false, undefined, NO_ACCOUNT);
          return;
        }
      }
      showError(err, launchCause(instanceId));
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

// The way to try a failed install again, if there is one, chosen when the
// player takes it (a pack's failed install takes its instance away a moment
// after the failure is told): an instance still there installs its game
// again; a pack whose failed install took its instance away is made anew,
// from Modrinth or from its file, under the same name, and the page goes to
// it. A share link removed that way has none here.
export function retryInstall(record: TaskRecord): (() => void) | undefined {
  const id = record.instanceId;
  if (!id) return undefined;
  const there = () => get(instances).list.some((i) => i.id === id);
  const anew = makeAnew(record);
  if (!anew) return there() ? () => void reinstall(id) : undefined;
  return () =>
    void guarded(id, async () => {
      try {
        if (there()) {
          try {
            tasks.answer(await call('instance_repair', { instanceId: id }));
            return;
          } catch (e) {
            // Gone between the look and the call: made anew below.
            const err = normalizeError(e);
            if (err.kind !== 'command' || err.error.code !== 'instance_not_found') throw err;
          }
        }
        const made = await anew();
        go({ page: 'instance', id: made.instance.id, tab: 'overview' });
      } catch (e) {
        // A pack Modrinth no longer has is said by its name, not by the
        // project id the failure carries.
        const err = normalizeError(e);
        const name = record.title.params?.name;
        if (record.projectId && err.kind === 'command' && err.error.code === 'not_found') toast(name === undefined ? t('packGoneRetryUnnamed') : t('packGoneRetry', { name: String(name) }), 'error');
        else showError(err);
      }
    });
}

// How a failed pack install makes its instance again, if it can.
function makeAnew(record: TaskRecord): (() => Promise<InstanceAndTask>) | undefined {
  if (record.kind !== 'modpack_install') return undefined;
  const given = record.title.params?.name;
  const name = given === undefined ? null : String(given);
  const projectId = record.projectId;
  if (projectId)
    return async () => {
      const since = instances.mark();
      const made = await call('modpack_install', { projectId, name });
      madeInstance(made, since);
      return made;
    };
  const file = record.instanceId ? packFileOf(record.instanceId) : undefined;
  return file && (() => makeFromPackFile(file, name));
}

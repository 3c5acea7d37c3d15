// Start-up order: listeners first, then the start-up reads in parallel, both
// from the page's first script (lib/early.ts) before the shell mounts, then
// `app_ready` in the task that mounts the shell (the window is shown on it,
// so it doesn't wait for the data or a layout; it is sent even when
// something before it failed, as the window stays hidden until then), each
// read filling in its part of the shell as it lands (in the task that mounts
// the shell when it came in before, a long list in the task after), then the
// tray texts and the UI language.
import { call, type AnswerOf } from './commands';
import { packUpdates } from './modpacks';
import { updateStatus } from './updates';
import { varuAccount } from './varu';
import { startEvents, on } from './events';
import { earlyCalls, handOn, isLong } from './early';
import { instances } from './instances';
import { tasks } from './tasks';
import { accounts, appInfo, settings, settingsLoaded } from './session';
import { resolveLanguage, t, useLanguage } from './phrases';
import { showError } from './ui';
import type { Settings } from './types';
import type { FirstReads } from './firstreads';

import type { Holds, Same } from './sametype';

// The first script's start-up reads answer as the command table says.
export type FirstReadsAnswerAsTheTable = Holds<Same<FirstReads, { [K in keyof FirstReads]: AnswerOf<K> }>>;

// The theme setting on the root element, and the scheme it comes to
// (`data-scheme`, which the colours key on): "system" follows the desktop's
// preference, also when it changes later.
let systemScheme: MediaQueryList | null = null;

export function applyTheme(s: Settings): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = s.theme === 'light' || s.theme === 'dark' ? s.theme : 'system';
  if (!systemScheme && typeof matchMedia === 'function') {
    systemScheme = matchMedia('(prefers-color-scheme: light)');
    systemScheme.addEventListener('change', applyScheme);
  }
  applyScheme();
}

function applyScheme(): void {
  const root = document.documentElement;
  const theme = root.dataset.theme;
  root.dataset.scheme = theme === 'light' || theme === 'dark' ? theme : systemScheme?.matches ? 'light' : 'dark';
}

// Sends the tray texts and the UI language for the current settings.
export async function applyLanguage(s: Settings): Promise<void> {
  const tag = resolveLanguage(s.language);
  useLanguage(tag);
  const [tray, language] = await Promise.allSettled([
    call('tray_words', { open: t('trayOpen'), quit: t('trayQuit') }),
    call('app_language', { language: tag }),
  ]);
  if (tray.status === 'rejected') showError(tray.reason);
  // The back end only uses the language for its own records: nothing the
  // user could act on if it fails.
  if (language.status === 'rejected') console.warn('app_language failed', language.reason);
}

// Called once the shell is mounted. `app_ready` goes out before this
// returns: the listeners are set by then (the transport registers a handler
// when `listen` is called; its promise only hands back the way to remove it).
export async function startUp(): Promise<void> {
  const first = earlyCalls();
  // An answer in hand as the shell mounts is taken in the mount's task, so
  // that the first frame shows it (a hop to another task can come after
  // that frame's own tasks); a long list is handed on to the task after, so
  // that the mount's stays short. One that comes later is taken in the task
  // it comes in. When the first screen's own answers are handed on (one of
  // them had not come, or is long), so is every answer here: what the shell
  // shows of an instance then comes in the frame its page does.
  let mounting = true;
  const handAll = !first.screenWhole();
  const take = <T>(p: Promise<T>): Promise<T> =>
    handAll ? handOn(p) : p.then((v) => (mounting && isLong(v) ? handOn(Promise.resolve(v)) : v));
  const early = {
    reads: {
      tasks_list: take(first.reads.tasks_list),
      instance_list: take(first.reads.instance_list),
      settings_get: take(first.reads.settings_get),
      app_info: take(first.reads.app_info),
      accounts_list: take(first.reads.accounts_list),
    },
  };
  // Those in hand are taken before this runs: their turns were queued first.
  queueMicrotask(() => (mounting = false));
  // The answers are taken as of now: an event held since the calls went
  // out is newer than them, and is handed on after this mark.
  const since = instances.mark();
  let listening: Promise<void> = Promise.resolve();
  try {
    on('accounts_changed', (view) => accounts.set(view));
    listening = startEvents();
  } catch (e) {
    showError(e);
  }
  const ready = call('app_ready').catch(showError);
  // The first screen asked for its reads as it mounted, just before this.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => first.drop());
  // Each read fills in its part as soon as it lands, the first screen's
  // instances among the first: none of them waits for the others, but the
  // instances wait for the tasks (a card tells a running install from a
  // missing one by them).
  let loaded: Settings = {};
  const taskList = early.reads.tasks_list.then((list) => tasks.seed(list));
  const reads = await Promise.allSettled([
    taskList,
    early.reads.instance_list.then(async (list) => {
      await taskList.catch(() => {});
      instances.answered(list, since);
    }),
    early.reads.settings_get
      .then((s) => {
        loaded = s;
        settings.set(s);
        applyTheme(s);
      })
      .finally(() => settingsLoaded.set(true)),
    early.reads.app_info.then((info) => appInfo.set(info)),
    early.reads.accounts_list.then((view) => accounts.set(view)),
  ]);
  for (const r of reads) if (r.status === 'rejected') showError(r.reason);
  await listening.catch(showError);
  await ready;
  // The check of followed modpacks starts with `app_ready`; its last result
  // is asked for here, and its event replaces it afterwards.
  const packsSince = packUpdates.mark();
  call('modpack_updates').then((u) => packUpdates.answered(u, packsSince), (e) => console.warn('modpack_updates failed', e));
  // The same for the launcher's update and the online account: their events
  // replace the first answers.
  const updateSince = updateStatus.mark();
  call('update_status').then((u) => updateStatus.answered(u, updateSince), (e) => console.warn('update_status failed', e));
  const accountSince = varuAccount.mark();
  call('varu_account_get').then((a) => varuAccount.answered(a, accountSince), (e) => console.warn('varu_account_get failed', e));
  await applyLanguage(loaded);
}

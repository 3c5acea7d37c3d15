// The task store: every task the back end reports, keyed by its id. Records
// arrive twice, as `task` events and inside command answers, in either order;
// the merge below gives the same result whatever the order.
import { get, writable, type Readable } from 'svelte/store';
import type { CommandError, RunState, TaskRecord } from './types';

export const KEPT_FINISHED = 31;
// Finished tasks leave the popover after this long; failed ones stay until
// they are dismissed.
export const FADE_MS = 8000;
// Tasks of the dev host arrive with this offset added to their ids; they
// can't be cancelled through `task_cancel`.
export const DEV_TASK_BASE = 1_000_000_000;

// A running task's row with no particulars: the hidden stand-in that keeps a
// row's room in a dialog before its task comes.
export const STAND_IN_TASK: TaskRecord = { id: '', kind: '', title: { code: 'task' }, state: 'running' };

export interface TaskEntry {
  record: TaskRecord;
  // When this entry first turned final (page clock), for fading and pruning.
  finishedAt?: number;
  dismissed?: boolean;
  // Its failure was said where the work was asked for: it leaves the count
  // as soon as it fails.
  seen?: boolean;
}

export type TaskMap = ReadonlyMap<string, TaskEntry>;

export function isFinal(record: TaskRecord): boolean {
  return record.state !== 'running';
}

export function isDevTask(record: TaskRecord): boolean {
  const n = Number(record.id);
  return Number.isFinite(n) && n >= DEV_TASK_BASE;
}

export function canCancel(record: TaskRecord): boolean {
  return record.state === 'running' && !isDevTask(record);
}

// An event always carries the latest state of a running task; an answer is a
// snapshot that may be older than events already seen, so it only fills in a
// task not known yet. A final record is never replaced (a second final
// record of the same task is a duplicate).
export function upsertTask(tasks: TaskMap, record: TaskRecord, from: 'event' | 'answer', now: number): TaskMap {
  const old = tasks.get(record.id);
  if (old) {
    if (isFinal(old.record)) return tasks;
    if (from === 'answer' && !isFinal(record)) return tasks;
  }
  const next = new Map(tasks);
  const entry: TaskEntry = { record, finishedAt: isFinal(record) ? now : undefined };
  if (old?.seen) Object.assign(entry, { seen: true, dismissed: record.state === 'failed' });
  next.set(record.id, entry);
  // A task that runs the same work again (Try again) takes the place of the
  // earlier failures, and their count goes with them; work of no instance
  // only while it runs or once it has succeeded (a cancelled run did none).
  if (!old && record.state !== 'failed' && (record.instanceId || record.state !== 'cancelled'))
    for (const [id, e] of tasks)
      if (!e.dismissed && e.record.state === 'failed' && Number(id) < Number(record.id) && sameWork(e.record, record)) next.set(id, { ...e, dismissed: true });
  return prune(next);
}

// Two tasks of the same work: the same kind (any install kind for installs)
// for the same instance, or, for work of no instance (the dev host's Java
// for a server), the same kind with the same title.
function sameWork(a: TaskRecord, b: TaskRecord): boolean {
  if (a.kind !== b.kind && !(INSTALL_KINDS.has(a.kind) && INSTALL_KINDS.has(b.kind))) return false;
  if (a.instanceId || b.instanceId) return a.instanceId === b.instanceId;
  return a.kind === b.kind && a.title.code === b.title.code && sameParams(a.title.params, b.title.params);
}

function sameParams(a: Record<string, unknown> | undefined, b: Record<string, unknown> | undefined): boolean {
  const ka = Object.keys(a ?? {});
  return ka.length === Object.keys(b ?? {}).length && ka.every((k) => JSON.stringify(a![k]) === JSON.stringify(b?.[k]));
}

// The back end keeps every running task and the newest finished ones; the
// store keeps the same.
export function prune(tasks: Map<string, TaskEntry>): Map<string, TaskEntry> {
  const finished = [...tasks.values()].filter((e) => e.finishedAt !== undefined);
  if (finished.length <= KEPT_FINISHED) return tasks;
  finished.sort((a, b) => b.finishedAt! - a.finishedAt! || Number(b.record.id) - Number(a.record.id));
  for (const e of finished.slice(KEPT_FINISHED)) tasks.delete(e.record.id);
  return tasks;
}

export function dismissTask(tasks: TaskMap, id: string): TaskMap {
  const old = tasks.get(id);
  if (!old) return tasks;
  const next = new Map(tasks);
  next.set(id, { ...old, dismissed: true });
  return next;
}

// What the popover lists: running tasks, failed ones until dismissed, and
// the others for a short while after they ended; newest first.
export function visibleTasks(tasks: TaskMap, now: number): TaskRecord[] {
  return [...tasks.values()]
    .filter((e) => {
      if (e.record.state === 'running') return true;
      if (e.dismissed) return false;
      if (e.record.state === 'failed') return true;
      return now - (e.finishedAt ?? now) < FADE_MS;
    })
    .map((e) => e.record)
    .sort((a, b) => Number(b.id) - Number(a.id));
}

// A work's failure the user was shown where the work was asked for (the
// form's own words): the work's failed tasks leave the count, and so does a
// running one when it fails. False when the store holds no task of that
// work yet.
export type WorkMatch = (record: TaskRecord) => boolean;

export function seeFailures(tasks: TaskMap, work: WorkMatch): { tasks: TaskMap; found: boolean } {
  let found = false;
  const next = new Map(tasks);
  for (const [id, e] of tasks) {
    if (!work(e.record) || (e.record.state !== 'running' && e.record.state !== 'failed')) continue;
    found = true;
    next.set(id, { ...e, seen: true, dismissed: e.dismissed || e.record.state === 'failed' });
  }
  return { tasks: found ? next : tasks, found };
}

// Clears every finished task from the popover at once.
export function dismissFinished(tasks: TaskMap): TaskMap {
  const next = new Map(tasks);
  for (const [id, e] of tasks) if (isFinal(e.record) && !e.dismissed) next.set(id, { ...e, dismissed: true });
  return next;
}

// The kinds of task that install an instance: its game (the repair and
// install commands), a modpack from Modrinth or a file, a share link, and
// each instance of an import.
export const INSTALL_KINDS = new Set(['install', 'pack_install', 'modpack_install', 'share_install', 'import']);

export function isInstallTask(record: TaskRecord): boolean {
  return INSTALL_KINDS.has(record.kind) && !!record.instanceId;
}

// The newest install task of the instance, in whatever state.
export function lastInstall(tasks: TaskMap, instanceId: string): TaskRecord | undefined {
  return installsByInstance(tasks).get(instanceId);
}

// Why an idle instance can't be played as it is: its install failed, was
// stopped, or never ran to its end (after a restart the page knows no task).
// Nothing while an install runs.
export type InstallTrouble = { kind: 'failed'; error?: CommandError } | { kind: 'cancelled' } | { kind: 'missing' };

export function installTrouble(instance: { installed: boolean; state: RunState }, last: TaskRecord | undefined): InstallTrouble | null {
  if (instance.installed || instance.state !== 'idle' || last?.state === 'running') return null;
  if (last?.state === 'failed') return { kind: 'failed', error: last.error };
  if (last?.state === 'cancelled') return { kind: 'cancelled' };
  return { kind: 'missing' };
}

// The kinds of task that write a Varu Optimized instance's pack revision.
export const PACK_KINDS = new Set(['pack_install', 'pack_update']);

// The newest pack task of the instance, in whatever state.
export function lastPackTask(tasks: TaskMap, instanceId: string): TaskRecord | undefined {
  let best: TaskRecord | undefined;
  for (const { record } of tasks.values())
    if (record.instanceId === instanceId && PACK_KINDS.has(record.kind))
      if (!best || Number(record.id) > Number(best.id)) best = record;
  return best;
}

// The newest install task of each instance, for views that show many.
export function installsByInstance(tasks: TaskMap): Map<string, TaskRecord> {
  const out = new Map<string, TaskRecord>();
  for (const { record } of tasks.values()) {
    if (!record.instanceId || !INSTALL_KINDS.has(record.kind)) continue;
    const best = out.get(record.instanceId);
    if (!best || Number(record.id) > Number(best.id)) out.set(record.instanceId, record);
  }
  return out;
}

export function activeTaskFor(tasks: TaskMap, instanceId: string): TaskRecord | undefined {
  let best: TaskRecord | undefined;
  for (const { record } of tasks.values())
    if (record.instanceId === instanceId && record.state === 'running')
      if (!best || Number(record.id) > Number(best.id)) best = record;
  return best;
}

// The newest running task of each instance, for views that show many
// instances at once.
export function runningByInstance(tasks: TaskMap): Map<string, TaskRecord> {
  const out = new Map<string, TaskRecord>();
  for (const { record } of tasks.values()) {
    if (!record.instanceId || record.state !== 'running') continue;
    const best = out.get(record.instanceId);
    if (!best || Number(record.id) > Number(best.id)) out.set(record.instanceId, record);
  }
  return out;
}

// Progress as a fraction in [0, 1], or null when there is no total.
export function progressFraction(record: TaskRecord): number | null {
  const p = record.progress;
  if (!p || p.total === undefined || p.total <= 0) return null;
  return Math.min(1, Math.max(0, p.done / p.total));
}

// Transfer speed of running byte tasks, from the progress samples of the
// last few seconds (page clock). The speed is measured up to now, so it
// falls to zero when no bytes come; five seconds without bytes is a stall.
const RATE_WINDOW_MS = 5000;
export const STALL_MS = 5000;
const samples = new Map<string, { at: number; done: number }[]>();
// When each task's bytes last grew.
const movedAt = new Map<string, number>();
// The most bytes each running task has had. The count falls when a cut
// transfer's bytes are dropped to fetch it again: that is said (`fellBack`)
// until the count is back where it was.
const peaks = new Map<string, number>();

export function noteProgress(record: TaskRecord, now: number): void {
  const p = record.progress;
  if (record.state !== 'running' || !p || p.unit !== 'bytes') {
    samples.delete(record.id);
    movedAt.delete(record.id);
    peaks.delete(record.id);
    return;
  }
  peaks.set(record.id, Math.max(peaks.get(record.id) ?? 0, p.done));
  const list = samples.get(record.id) ?? [];
  if (list.length && p.done < list[list.length - 1].done) list.length = 0; // started over
  if (!list.length || p.done > list[list.length - 1].done) movedAt.set(record.id, now);
  list.push({ at: now, done: p.done });
  // The newest sample at or before the window's start stays: it says how
  // many bytes there were when the window began.
  while (list.length > 2 && list[1].at <= now - RATE_WINDOW_MS) list.shift();
  samples.set(record.id, list);
}

// Whether a running byte task has fewer bytes than it had: part of the
// download is being fetched again.
export function fellBack(record: TaskRecord): boolean {
  const p = record.progress;
  return record.state === 'running' && p?.unit === 'bytes' && p.done < (peaks.get(record.id) ?? 0);
}

export interface TransferRate {
  perSecond: number;
  secondsLeft?: number;
  // No bytes for STALL_MS.
  stalled: boolean;
}

// Bytes per second over the last few seconds up to `now`, and the seconds
// left at that speed (when the total is known); null until the first
// samples are a moment apart.
export function transferRate(record: TaskRecord, now: number): TransferRate | null {
  const list = samples.get(record.id);
  if (!list || list.length === 0) return null;
  const last = list[list.length - 1];
  const stalled = now - (movedAt.get(record.id) ?? list[0].at) >= STALL_MS;
  const start = now - RATE_WINDOW_MS;
  let base = list[0];
  for (const sample of list) if (sample.at <= start) base = sample;
  const from = Math.max(base.at, start);
  if (!stalled && (list.length < 2 || now - from < 250)) return null;
  const perSecond = stalled || now <= from ? 0 : ((last.done - base.done) * 1000) / (now - from);
  const total = record.progress?.total;
  if (perSecond <= 0) return { perSecond: 0, stalled };
  return { perSecond, stalled, secondsLeft: total === undefined ? undefined : Math.max(0, (total - last.done) / perSecond) };
}

function createTaskStore() {
  const { subscribe, update, set } = writable<TaskMap>(new Map());
  // Failures seen before their task's first record came (a call's answer
  // and the task's events take different roads): the next new task of that
  // work takes the mark.
  let awaited: WorkMatch[] = [];
  const upsert = (m: TaskMap, record: TaskRecord, from: 'event' | 'answer'): TaskMap => {
    const i = m.has(record.id) ? -1 : awaited.findIndex((work) => work(record));
    if (i < 0) return upsertTask(m, record, from, Date.now());
    awaited = awaited.filter((_, j) => j !== i);
    return seeFailures(upsertTask(m, record, from, Date.now()), (r) => r.id === record.id).tasks;
  };
  return {
    subscribe,
    seed(records: TaskRecord[]) {
      update((m) => records.reduce((acc, r) => upsert(acc, r, 'answer'), m));
    },
    event(record: TaskRecord) {
      noteProgress(record, Date.now());
      update((m) => upsert(m, record, 'event'));
    },
    answer(record: TaskRecord) {
      update((m) => upsert(m, record, 'answer'));
    },
    // The failure of `work` was said where it was asked for.
    seeFailures(work: WorkMatch) {
      update((m) => {
        const { tasks: next, found } = seeFailures(m, work);
        if (!found) awaited = [...awaited, work];
        return next;
      });
    },
    dismiss(id: string) {
      update((m) => dismissTask(m, id));
    },
    dismissFinished() {
      update(dismissFinished);
    },
    reset() {
      awaited = [];
      set(new Map());
    },
  };
}

export const tasks: Readable<TaskMap> & ReturnType<typeof createTaskStore> = createTaskStore();

// World tasks carry no instance id: they are matched by kind and by the
// world named in their title.
export function worldTask(tasks: TaskMap, kind: string, world: string): TaskRecord | undefined {
  let best: TaskRecord | undefined;
  for (const { record } of tasks.values())
    if (record.kind === kind && record.state === 'running' && record.title.params?.world === world)
      if (!best || Number(record.id) > Number(best.id)) best = record;
  return best;
}

// The kinds of task that change an instance's content files.
export const CONTENT_KINDS = new Set(['content_install', 'content_update']);

// The newest content task of the instance to show beside its list: a running
// one, or a failed one until it is dismissed.
export function contentTask(tasks: TaskMap, instanceId: string): TaskRecord | undefined {
  let best: TaskRecord | undefined;
  for (const e of tasks.values()) {
    const r = e.record;
    if (!CONTENT_KINDS.has(r.kind) || r.instanceId !== instanceId) continue;
    if (r.state !== 'running' && (r.state !== 'failed' || e.dismissed)) continue;
    if (!best || Number(r.id) > Number(best.id)) best = r;
  }
  return best;
}

// Calls `ended` once with `task`'s final record: at once when the task list
// holds it ended already, else when it ends.
export function followTaskEnd(task: TaskRecord, ended: (record: TaskRecord) => void): void {
  let stop: (() => void) | null = null;
  let over = false;
  const seen = (record: TaskRecord | undefined) => {
    if (over || !record || !isFinal(record)) return;
    over = true;
    stop?.();
    ended(record);
  };
  seen(get(tasks).get(task.id)?.record ?? task);
  if (over) return;
  stop = tasks.subscribe((m) => seen(m.get(task.id)?.record));
  if (over) stop();
}

// A modpack act asked for on an instance's Modpack tab (an update, an
// update from a share link, a roll back, the optimized pack's update) is
// followed to its task's end: the tab says a failure where it was pressed,
// with the way on, and what replaced the player's links; said there, a
// failure leaves the tasks' count. A tab left before the end hands its word
// to a toast that leads back to it.
import { errorText, t } from './phrases';
import { followTaskEnd, tasks } from './tasks';
import { toast } from './ui';
import type { ReplacedLink, TaskRecord } from './types';

export type PackAct = 'update' | 'pull' | 'rollback' | 'packUpdate';

export interface PackActEnd {
  act: PackAct;
  record: TaskRecord;
  // The plan's links with where they led, for the words after the update.
  planned: ReplacedLink[];
}

export function failedActText(act: PackAct): string {
  if (act === 'rollback') return t('modpack.failedRollback');
  if (act === 'pull') return t('modpack.failedPull');
  return act === 'packUpdate' ? t('modpack.failedPackUpdate') : t('modpack.failedUpdate');
}

// What the player can do next: an update that fails puts the instance back
// as it was; a roll back that fails keeps its backup.
export function wayOnText(act: PackAct): string {
  return act === 'rollback' ? t('modpack.wayOnRollback') : t('modpack.wayOnUpdate');
}

// One sentence per link the work replaced, naming where it led when the
// plan said so.
export function replacedLinkTexts(record: TaskRecord, planned: readonly ReplacedLink[]): string[] {
  return (record.replacedLinks ?? []).map((path) => {
    const to = planned.find((l) => l.path === path)?.to;
    return to ? t('modpack.linkReplaced', { path, to }) : t('modpack.linkReplacedBare', { path });
  });
}

// The words of an end for a toast: the failure with why and the way on, or
// the replaced links; nothing for an end with nothing to say.
export function endText(end: PackActEnd): string | null {
  if (end.record.state === 'failed') {
    const why = end.record.error ? errorText(end.record.error) : '';
    return [failedActText(end.act), why, wayOnText(end.act)].filter(Boolean).join(' ');
  }
  if (end.record.state !== 'done') return null;
  const links = replacedLinkTexts(end.record, end.planned);
  return links.length ? links.join(' ') : null;
}

// Follows `task` to its end. `said` shows the end in place and answers
// false when the tab that asked is gone; a toast says it then.
export function followPackAct(task: TaskRecord, act: PackAct, planned: ReplacedLink[], instanceId: string, said: (end: PackActEnd) => boolean): void {
  followTaskEnd(task, (record) => {
    const end: PackActEnd = { act, record, planned };
    if (record.state === 'failed') tasks.seeFailures((r) => r.id === record.id);
    if (said(end)) return;
    const text = endText(end);
    if (text === null) return;
    const href = `#/instance/${encodeURIComponent(instanceId)}/modpack`;
    toast(text, record.state === 'failed' ? 'error' : 'info', record.state === 'failed' ? record.error : undefined, { label: t('modpack'), href }, false, undefined, `pack-act-${record.id}`);
  });
}

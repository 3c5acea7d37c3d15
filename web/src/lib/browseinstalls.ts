// An install asked for from the Browse page (its results or a project's
// page) is followed to its task's end: a failure is said where it was asked
// for, with why and the way on (an instance of another version or loader is
// named so), and, said there, it leaves the task count.
import { errorText, t } from './phrases';
import { followTaskEnd, tasks } from './tasks';
import { toast } from './ui';
import type { ContentFolderKind, TaskRecord } from './types';

export interface AskedInstall {
  title: string;
  instanceId: string;
  name: string;
  folder: ContentFolderKind;
  // The instance was marked "other version or loader" when it was picked.
  fits: boolean;
}

// What the toasts of one install are about: the failure's takes the place
// of the start's.
export const installCause = (taskId: string) => `browse-install-${taskId}`;

export function failedInstallText(asked: AskedInstall, record: TaskRecord): string {
  const why = t('install.failedInto', { title: asked.title, name: asked.name, why: record.error ? errorText(record.error) : t('install.failed') });
  // The way on names the ⋯ menu's item as it is labelled.
  return asked.fits ? why : `${why} ${t('install.forOther', { title: asked.title, name: asked.name, item: t('retarget.menu') })}`;
}

export function followInstall(task: TaskRecord, asked: AskedInstall): void {
  followTaskEnd(task, (record) => {
    if (record.state !== 'failed') return;
    tasks.seeFailures((r) => r.id === record.id);
    const href = `#/instance/${encodeURIComponent(asked.instanceId)}/content/${asked.folder}`;
    toast(failedInstallText(asked, record), 'error', undefined, { label: t('install.openContent', { name: asked.name }), href }, false, undefined, installCause(record.id));
  });
}

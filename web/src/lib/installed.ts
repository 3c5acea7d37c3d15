// What an instance already has of the projects on Browse and a project's
// page: its content of one folder by Modrinth project, read again when the
// instance's content changes.
import { call } from './commands';
import { on } from './events';
import { t } from './phrases';
import type { ContentFolderKind, ContentItem } from './types';

export function byProject(items: ContentItem[]): Map<string, ContentItem> {
  const out = new Map<string, ContentItem>();
  for (const item of items) if (item.modrinth?.projectId) out.set(item.modrinth.projectId, item);
  return out;
}

// "Installed", or "Update to 1.1" once a check found a newer version.
export function installedMark(item: ContentItem | undefined): string | null {
  if (!item) return null;
  return item.update ? t('content.updateTo', { version: item.update.versionNumber }) : t('installed');
}

// Calls `take` with the folder's content now and after each change; the
// returned function stops. A failed read leaves the marks out.
export function watchInstalled(instanceId: string, kind: ContentFolderKind, take: (m: Map<string, ContentItem>) => void): () => void {
  let request = 0;
  let stopped = false;
  const load = () => {
    const mine = ++request;
    call('content_list', { instanceId, kind }).then(
      (items) => !stopped && mine === request && take(byProject(items)),
      (e) => console.warn('content_list failed', e),
    );
  };
  load();
  const offs = [
    on('mods_changed', (e) => e.instanceId === instanceId && load()),
    on('task', (r) => r.instanceId === instanceId && r.state !== 'running' && load()),
  ];
  return () => {
    stopped = true;
    for (const off of offs) off();
  };
}

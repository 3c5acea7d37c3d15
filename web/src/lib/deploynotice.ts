// A deploy on change whose build failed is said wherever the developer is:
// a toast naming the project and its server, with the way to its Projects
// tab; it stays until read or until the project's next deploy goes through.
import { get } from 'svelte/store';
import { devServers } from './dev';
import { t } from './phrases';
import { clearToasts, toast } from './ui';
import type { DeployResult } from './types';

export function deployEnded(d: DeployResult): void {
  const cause = `watch-build:${d.serverId}:${d.projectId}`;
  if (d.outcome !== 'build_failed') {
    clearToasts(cause);
    return;
  }
  if (d.trigger !== 'watch') return;
  const server = get(devServers).list.find((s) => s.id === d.serverId);
  const project = server?.projects?.find((p) => p.id === d.projectId)?.name ?? d.projectId;
  toast(
    t('dev.deploy.watchBuildFailed', { project, server: server?.name ?? d.serverId }),
    'error',
    undefined,
    { label: t('showPlace'), href: `#/dev/server/${encodeURIComponent(d.serverId)}/projects` },
    false,
    undefined,
    cause,
  );
}

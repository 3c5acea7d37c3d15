// The routes and how an address reads as one, apart from the router's store
// so the page's first script can read the address without Svelte.
import type { ContentFolderKind, ProjectType } from './types';

export const PROJECT_TYPES: readonly ProjectType[] = ['mod', 'modpack', 'resourcepack', 'shader', 'datapack'];
export const CONTENT_KINDS: readonly ContentFolderKind[] = ['mod', 'resourcepack', 'shaderpack', 'datapack'];

// The bench's own pages beside its home: the MCP, test clients and bot tests.
export type BenchView = 'mcp' | 'clients' | 'tests';
const BENCH_VIEWS: readonly string[] = ['mcp', 'clients', 'tests'];

export type Route =
  | { page: 'home' }
  | { page: 'library' }
  | { page: 'settings'; section?: string }
  | { page: 'accounts' }
  | { page: 'servers' }
  | { page: 'games' }
  | { page: 'dev'; serverId?: string; workspaceId?: string; workspaces?: boolean; tab?: string; bench?: BenchView; itemId?: string }
  | { page: 'discover' }
  | { page: 'discoverServer'; id: string }
  | { page: 'instance'; id: string; tab: string; kind?: ContentFolderKind }
  // Modrinth: a tab of projects, or one project, optionally for an instance.
  | { page: 'browse'; type: ProjectType; project?: string; instanceId?: string };

export const INSTANCE_TABS = ['overview', 'content', 'worlds', 'screenshots', 'servers', 'logs', 'settings'] as const;

export function parseRoute(hash: string): Route {
  const [path, search = ''] = hash.replace(/^#\/?/, '').split('?', 2);
  const parts = path.split('/').map((p) => {
    try {
      return decodeURIComponent(p);
    } catch {
      return p;
    }
  });
  switch (parts[0]) {
    case 'library':
      return { page: 'library' };
    case 'settings':
      return parts[1] ? { page: 'settings', section: parts[1] } : { page: 'settings' };
    case 'accounts':
      return { page: 'accounts' };
    case 'games':
      return { page: 'games' };
    case 'dev':
      if (parts[1] === 'server' && parts[2]) return { page: 'dev', serverId: parts[2], ...(parts[3] ? { tab: parts[3] } : {}) };
      if (parts[1] === 'workspace' && parts[2]) return { page: 'dev', workspaceId: parts[2], ...(parts[3] ? { tab: parts[3] } : {}) };
      if (parts[1] && BENCH_VIEWS.includes(parts[1])) return { page: 'dev', bench: parts[1] as BenchView, ...(parts[2] && parts[1] !== 'mcp' ? { itemId: parts[2] } : {}) };
      return parts[1] === 'workspaces' ? { page: 'dev', workspaces: true } : { page: 'dev' };
    case 'servers':
      if (parts[1] === 'discover') return parts[2] ? { page: 'discoverServer', id: parts[2] } : { page: 'discover' };
      return { page: 'servers' };
    case 'instance':
      if (!parts[1]) return { page: 'library' };
      if (parts[2] === 'content') {
        const kind = (CONTENT_KINDS as readonly string[]).includes(parts[3]) ? (parts[3] as ContentFolderKind) : 'mod';
        return { page: 'instance', id: parts[1], tab: 'content', kind };
      }
      return { page: 'instance', id: parts[1], tab: parts[2] || 'overview' };
    case 'browse': {
      const type = (PROJECT_TYPES as readonly string[]).includes(parts[1]) ? (parts[1] as ProjectType) : 'mod';
      const instanceId = new URLSearchParams(search).get('for') || undefined;
      return { page: 'browse', type, ...(parts[2] ? { project: parts[2] } : {}), ...(instanceId ? { instanceId } : {}) };
    }
    default:
      return { page: 'home' };
  }
}

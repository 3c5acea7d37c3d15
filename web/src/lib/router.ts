// Hash routes: "#/home", "#/library", "#/settings", "#/instance/<id>/<tab>",
// "#/instance/<id>/content/<kind>", "#/browse/<type>[/<project>][?for=<id>]",
// "#/games", "#/dev", "#/dev/server/<id>[/<tab>]", "#/dev/workspaces",
// "#/dev/workspace/<id>[/<tab>]", "#/dev/mcp", "#/dev/clients[/<id>]",
// "#/dev/tests[/<runId>]".
import { get, writable } from 'svelte/store';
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

export function routeHash(r: Route): string {
  if (r.page === 'instance' && r.tab === 'content') return `#/instance/${encodeURIComponent(r.id)}/content/${r.kind ?? 'mod'}`;
  if (r.page === 'browse') {
    const project = r.project ? `/${encodeURIComponent(r.project)}` : '';
    return `#/browse/${r.type}${project}${r.instanceId ? `?for=${encodeURIComponent(r.instanceId)}` : ''}`;
  }
  if (r.page === 'instance') return `#/instance/${encodeURIComponent(r.id)}/${encodeURIComponent(r.tab)}`;
  if (r.page === 'discover') return '#/servers/discover';
  if (r.page === 'discoverServer') return `#/servers/discover/${encodeURIComponent(r.id)}`;
  if (r.page === 'dev' && r.serverId) return `#/dev/server/${encodeURIComponent(r.serverId)}${r.tab ? `/${encodeURIComponent(r.tab)}` : ''}`;
  if (r.page === 'dev' && r.workspaceId) return `#/dev/workspace/${encodeURIComponent(r.workspaceId)}${r.tab ? `/${encodeURIComponent(r.tab)}` : ''}`;
  if (r.page === 'dev' && r.workspaces) return '#/dev/workspaces';
  if (r.page === 'dev' && r.bench) return `#/dev/${r.bench}${r.itemId ? `/${encodeURIComponent(r.itemId)}` : ''}`;
  if (r.page === 'settings' && r.section) return `#/settings/${encodeURIComponent(r.section)}`;
  return `#/${r.page}`;
}

// The presence page of each project type and content folder.
const CONTENT_PRESENCE: Record<ProjectType | ContentFolderKind, string> = {
  mod: 'mods',
  modpack: 'modpacks',
  resourcepack: 'resourcepacks',
  shader: 'shaders',
  shaderpack: 'shaders',
  datapack: 'datapacks',
};

// The page name `presence_page` gets for a route.
export function presenceName(r: Route): string {
  if (r.page === 'discover' || r.page === 'discoverServer') return 'servers';
  if (r.page === 'browse') return CONTENT_PRESENCE[r.type];
  if (r.page === 'instance' && r.tab === 'content') return CONTENT_PRESENCE[r.kind ?? 'mod'];
  if (r.page === 'instance' && (r.tab === 'modpack' || r.tab.startsWith('modpack:'))) return 'modpacks';
  return r.page === 'instance' ? 'instance' : r.page;
}

export const route = writable<Route>(parseRoute(typeof location === 'undefined' ? '' : location.hash));

export function go(r: Route): void {
  const hash = routeHash(r);
  if (location.hash !== hash) location.hash = hash;
  else route.set(r);
}

// Whether two routes name the same place (their fields are plain values).
export function sameRoute(a: Route, b: Route): boolean {
  const fields = (r: Route) => Object.entries(r).filter(([, v]) => v !== undefined);
  const x = fields(a);
  const y = new Map(fields(b));
  return x.length === y.size && x.every(([k, v]) => y.get(k) === v);
}

export function startRouter(onChange: (r: Route) => void): void {
  // The route shown already (the one the page opened at) is not set again:
  // a screen drawn with the shell would see its props change for nothing.
  const update = () => {
    const r = parseRoute(location.hash);
    if (!sameRoute(r, get(route))) route.set(r);
    onChange(r);
  };
  window.addEventListener('hashchange', update);
  update();
}

// Hash routes: "#/home", "#/library", "#/settings", "#/instance/<id>/<tab>",
// "#/instance/<id>/content/<kind>", "#/browse/<type>[/<project>][?for=<id>]",
// "#/games", "#/dev", "#/dev/server/<id>[/<tab>]", "#/dev/workspaces",
// "#/dev/workspace/<id>[/<tab>]", "#/dev/mcp", "#/dev/clients[/<id>]",
// "#/dev/tests[/<runId>]".
import { get, writable } from 'svelte/store';
import { CONTENT_KINDS, INSTANCE_TABS, PROJECT_TYPES, parseRoute, type BenchView, type Route } from './routes';
import type { ContentFolderKind, ProjectType } from './types';

export { CONTENT_KINDS, INSTANCE_TABS, PROJECT_TYPES, parseRoute, type BenchView, type Route };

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

// A screen holding an edit that isn't saved asks before the page leaves it:
// its guard answers whether the page may go to a route (a tab of the same
// screen, say) and, when not, asks by itself and later calls `leaveTo` with
// the hash it was given. One guard at a time: the screen shown.
type LeaveGuard = (to: Route, hash: string) => boolean;
let leaveGuard: LeaveGuard | null = null;
export function guardLeave(guard: LeaveGuard): () => void {
  leaveGuard = guard;
  return () => {
    if (leaveGuard === guard) leaveGuard = null;
  };
}
// Leaves as asked, past the guard (which the screen then takes down).
export function leaveTo(hash: string): void {
  leaveGuard = null;
  if (location.hash !== hash) location.hash = hash;
}

export function startRouter(onChange: (r: Route) => void): void {
  let shown = location.hash;
  // The route shown already (the one the page opened at) is not set again:
  // a screen drawn with the shell would see its props change for nothing.
  // A route the guard holds back puts the shown one back in the address,
  // in place of the new history entry.
  const update = () => {
    const r = parseRoute(location.hash);
    if (leaveGuard && !sameRoute(r, get(route)) && !leaveGuard(r, location.hash)) {
      history.replaceState(history.state, '', shown || location.pathname + location.search);
      return;
    }
    shown = location.hash;
    if (!sameRoute(r, get(route))) route.set(r);
    onChange(r);
  };
  window.addEventListener('hashchange', update);
  update();
}

// Hash routes: "#/home", "#/library", "#/settings", "#/instance/<id>/<tab>".
import { writable } from 'svelte/store';

export type Route =
  | { page: 'home' }
  | { page: 'library' }
  | { page: 'settings'; section?: string }
  | { page: 'accounts' }
  | { page: 'servers' }
  | { page: 'discover' }
  | { page: 'discoverServer'; id: string }
  | { page: 'instance'; id: string; tab: string };

export const INSTANCE_TABS = ['overview', 'worlds', 'screenshots', 'servers', 'logs', 'settings'] as const;

export function parseRoute(hash: string): Route {
  const parts = hash.replace(/^#\/?/, '').split('/').map((p) => {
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
    case 'servers':
      if (parts[1] === 'discover') return parts[2] ? { page: 'discoverServer', id: parts[2] } : { page: 'discover' };
      return { page: 'servers' };
    case 'instance':
      if (parts[1]) return { page: 'instance', id: parts[1], tab: parts[2] || 'overview' };
      return { page: 'library' };
    default:
      return { page: 'home' };
  }
}

export function routeHash(r: Route): string {
  if (r.page === 'instance') return `#/instance/${encodeURIComponent(r.id)}/${encodeURIComponent(r.tab)}`;
  if (r.page === 'discover') return '#/servers/discover';
  if (r.page === 'discoverServer') return `#/servers/discover/${encodeURIComponent(r.id)}`;
  if (r.page === 'settings' && r.section) return `#/settings/${encodeURIComponent(r.section)}`;
  return `#/${r.page}`;
}

// The page name `presence_page` gets for a route.
export function presenceName(r: Route): string {
  if (r.page === 'discover' || r.page === 'discoverServer') return 'servers';
  return r.page === 'instance' ? 'instance' : r.page;
}

export const route = writable<Route>(parseRoute(typeof location === 'undefined' ? '' : location.hash));

export function go(r: Route): void {
  const hash = routeHash(r);
  if (location.hash !== hash) location.hash = hash;
  else route.set(r);
}

export function startRouter(onChange: (r: Route) => void): void {
  const update = () => {
    const r = parseRoute(location.hash);
    route.set(r);
    onChange(r);
  };
  window.addEventListener('hashchange', update);
  update();
}

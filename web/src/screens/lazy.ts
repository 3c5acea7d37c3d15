// The screens of their own chunks, loaded by the shell (App.svelte).
import { lazyScreen } from '../lib/ui';
import type { Route } from '../lib/router';

// Screens load with their first use, but for Home and the library (a
// window opened at another screen has its chunk preloaded beside the
// entry, see vite.config.ts).
export const lazy = {
  instance: lazyScreen(() => import('./instance/InstancePage.svelte')),
  // An instance's tabs but its overview and content, shown in its page.
  instanceTabs: lazyScreen(() => import('./instance/InstanceTabs')),
  servers: lazyScreen(() => import('./ServersPage.svelte')),
  settings: lazyScreen(() => import('./SettingsPage.svelte')),
  accounts: lazyScreen(() => import('./AccountsPage.svelte')),
  discover: lazyScreen(() => import('./DiscoverScreens').then((m) => ({ default: m.DiscoverPage }))),
  discoverServer: lazyScreen(() => import('./DiscoverScreens').then((m) => ({ default: m.DiscoverServer }))),
  browse: lazyScreen(() => import('./BrowsePage.svelte')),
  join: lazyScreen(() => import('./JoinDialog.svelte')),
  // The confirm of a folder others can change (lib/folder_trust.svelte.ts).
  folderTrust: lazyScreen(() => import('../ui/FolderTrustConfirm.svelte')),
  games: lazyScreen(() => import('./GameScreens').then((m) => ({ default: m.GamesPage }))),
  gameConfirm: lazyScreen(() => import('./GameScreens').then((m) => ({ default: m.GameConfirm }))),
  instanceDialogs: lazyScreen(() => import('./InstanceDialogs.svelte')),
  dev: lazyScreen(() => import('./dev/DevBench.svelte')),
};

// The chunk of the screen a window opens at, if it is one of those (with
// its tab's, for an instance, and the bench's screen, for the dev bench): the
// page waits for it before the shell is mounted, so the shell is drawn with
// its screen and not a frame before it.
export function openingScreen(r: Route): Promise<unknown> | null {
  const load: Partial<Record<Route['page'], () => unknown>> = {
    instance: lazy.instance,
    servers: lazy.servers,
    settings: lazy.settings,
    accounts: lazy.accounts,
    discover: lazy.discover,
    discoverServer: lazy.discoverServer,
    browse: lazy.browse,
    games: lazy.games,
    dev: lazy.dev,
  };
  const screen = load[r.page];
  if (!screen) return null;
  const tab = r.page === 'instance' && !['overview', 'content'].includes(r.tab) ? lazy.instanceTabs() : r.page === 'dev' && !r.serverId ? Promise.resolve(lazy.dev()).then((m) => m.devScreens()) : null;
  return Promise.all([screen(), tab]);
}

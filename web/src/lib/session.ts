// What the page knows about the launcher as a whole: settings, app info,
// accounts. Filled at start-up and kept current by answers and events.
import { writable } from 'svelte/store';
import type { AccountsView, AppInfo, Settings } from './types';

export const settings = writable<Settings>({});
export const appInfo = writable<AppInfo | null>(null);
export const accounts = writable<AccountsView>({ accounts: [], activeId: null });
// Set once the start-up's settings read is over (answered or failed), so
// screens can tell the defaults from the stored choice.
export const settingsLoaded = writable(false);

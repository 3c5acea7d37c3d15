// An instance's tabs but its overview and content, one chunk loaded when
// the first of them is shown (screens/lazy.ts): the page opened at its
// content or overview doesn't fetch, compile and run them first. One chunk
// rather than one each, as each chunk of its own packs worse.
export { default as LogsTab } from './LogsTab.svelte';
export { default as ModpackTab } from './ModpackTab.svelte';
export { default as ServersTab } from './ServersTab.svelte';
export { default as WorldsTab } from './WorldsTab.svelte';
export { default as ScreenshotsTab } from './ScreenshotsTab.svelte';
export { default as InstanceSettingsTab } from './InstanceSettingsTab.svelte';

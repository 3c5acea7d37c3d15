// The server directory's list and one server's page, in one chunk: one is
// opened from the other, and together they compress smaller than apart.
export { default as DiscoverPage } from './DiscoverPage.svelte';
export { default as DiscoverServer } from './DiscoverServer.svelte';

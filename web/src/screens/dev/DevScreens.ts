// The dev bench's screens but its server page, in one chunk of their own:
// a window opened at a server's page (its console) loads none of them.
export { default as DevHome } from './DevHome.svelte';
export { default as DevWorkspaces } from './DevWorkspaces.svelte';
export { default as DevWorkspacePage } from './DevWorkspacePage.svelte';
export { default as DevMcp } from './DevMcp.svelte';
export { default as DevClients } from './DevClients.svelte';
export { default as DevTests } from './DevTests.svelte';

// The games page and its play dialog, in one chunk: the dialog mostly opens
// from the page, and together they compress smaller than apart.
export { default as GamesPage } from './GamesPage.svelte';
export { default as GameConfirm } from './GameConfirm.svelte';

import { mount } from 'svelte';
import App from './App.svelte';
import { parseRoute } from './lib/router';
import { openingScreen } from './screens/lazy';
import { startUp } from './lib/startup';
import './app.css';

function start(): void {
  mount(App, { target: document.getElementById('app')! });
  // The shell is in the document with its listeners: the window is shown now,
  // in this same task, and the data fills in as it comes (what is in hand
  // already, in this task too).
  startUp();
}

// A window opened at a screen of its own chunk (preloaded beside the entry)
// mounts once that chunk is in, with the shell; a failed load is shown by
// the screen's own place in the shell.
const opening = openingScreen(parseRoute(location.hash));
if (opening) opening.then(start, start);
else start();

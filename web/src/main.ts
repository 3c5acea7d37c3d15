import { mount } from 'svelte';
import App from './App.svelte';
import { startUp } from './lib/startup';
import './app.css';

mount(App, { target: document.getElementById('app')! });
// The shell is in the document with its listeners: the window is shown now,
// in this same task, and the data fills in after.
startUp();

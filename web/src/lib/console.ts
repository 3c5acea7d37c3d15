// The live console: the newest lines of each instance's game in a ring, and
// a change counter that views redraw on, at most once per frame however many
// `game_log` bursts arrive in between.
import { writable } from 'svelte/store';
import { Ring } from './ring';
import type { LogLine } from './types';

export const CONSOLE_CAPACITY = 100_000;

const rings = new Map<string, Ring<LogLine>>();
const version = writable(0);
let pending = false;
let counter = 0;

function schedule(): void {
  if (pending) return;
  pending = true;
  const flush = () => {
    pending = false;
    version.set(++counter);
  };
  // At most one redraw per frame; a timer, not an animation frame, so lines
  // still land while the window is hidden (frames don't run then).
  setTimeout(flush, 16);
}

export const consoleLines = {
  subscribe: version.subscribe,
  ring(instanceId: string): Ring<LogLine> {
    let r = rings.get(instanceId);
    if (!r) {
      r = new Ring<LogLine>(CONSOLE_CAPACITY);
      rings.set(instanceId, r);
    }
    return r;
  },
  append(instanceId: string, lines: LogLine[]): void {
    if (lines.length === 0) return;
    this.ring(instanceId).push(...lines);
    schedule();
  },
  clear(instanceId: string): void {
    rings.get(instanceId)?.clear();
    schedule();
  },
};

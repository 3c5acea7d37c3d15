// The live console: the newest lines of each instance's game in a ring, and
// a change counter that views redraw on, at most once per frame however many
// `game_log` bursts arrive in between.
import { writable } from 'svelte/store';
import { Ring } from './ring';
import type { LogLine } from './types';

export const CONSOLE_CAPACITY = 100_000;

// A set of consoles, one ring per key (an instance, a dev server), with one
// change counter for all of them.
export function makeConsoles<T>(capacity: number) {
  const rings = new Map<string, Ring<T>>();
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

  return {
    subscribe: version.subscribe,
    ring(key: string): Ring<T> {
      let r = rings.get(key);
      if (!r) {
        r = new Ring<T>(capacity);
        rings.set(key, r);
      }
      return r;
    },
    append(key: string, lines: T[]): void {
      if (lines.length === 0) return;
      this.ring(key).push(...lines);
      schedule();
    },
    clear(key: string): void {
      rings.get(key)?.clear();
      schedule();
    },
  };
}

export const consoleLines = makeConsoles<LogLine>(CONSOLE_CAPACITY);

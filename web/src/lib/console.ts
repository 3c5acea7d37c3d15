// The live console: the newest lines of each instance's game in a ring, and
// a change counter that views redraw on, at most once per frame however many
// `game_log` bursts arrive in between.
import { writable } from 'svelte/store';
import { Ring } from './ring';
import { redrawPerFrame } from './redraw';
import type { LogLine } from './types';

export const CONSOLE_CAPACITY = 100_000;
// The longest the lines wait to be drawn: while they flood in, and in a
// hidden window (which draws no frames).
export const CONSOLE_FLUSH_MS = 100;

// A set of consoles, one ring per key (an instance, a dev server), with one
// change counter for all of them.
export function makeConsoles<T>(capacity: number) {
  const rings = new Map<string, Ring<T>>();
  const version = writable(0);
  let counter = 0;
  const { schedule } = redrawPerFrame(() => version.set(++counter), CONSOLE_FLUSH_MS);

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
      this.ring(key).append(lines);
      schedule();
    },
    clear(key: string): void {
      rings.get(key)?.clear();
      schedule();
    },
  };
}

export const consoleLines = makeConsoles<LogLine>(CONSOLE_CAPACITY);

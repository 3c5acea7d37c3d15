// A value kept current by an event and by answers to calls asked for it:
// events are counted, so an answer asked before an event can't replace what
// the event said.
import { writable, type Readable } from 'svelte/store';

export interface Latest<T> extends Readable<T> {
  // An event's value (always taken).
  event(value: T): void;
  // The count to hand to `answered` when asking.
  mark(): number;
  // An answer asked at `since`: taken unless an event came in between.
  answered(value: T, since: number): void;
}

export function latest<T>(initial: T): Latest<T> {
  const store = writable<T>(initial);
  let seq = 0;
  return {
    subscribe: store.subscribe,
    event(value: T) {
      seq++;
      store.set(value);
    },
    mark: () => seq,
    answered(value: T, since: number) {
      if (since === seq) store.set(value);
    },
  };
}

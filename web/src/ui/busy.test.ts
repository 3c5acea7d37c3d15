import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { OneCall, saidInPlace, Working } from './busy.svelte';
import { toasts } from '../lib/ui';
import type { CommandError } from '../lib/types';

// A call whose end the test decides.
function held<T>() {
  let end!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (end = { resolve, reject }));
  return { promise, ...end };
}

describe('the wait of calls', () => {
  it('runs one call at a time, names it while it runs, and frees the screen after an answer or a failure', async () => {
    const calls = new OneCall();
    const failures: unknown[] = [];
    const first = held<number>();
    const running = calls.run('save', () => first.promise, (e) => failures.push(e));
    expect(calls.busy).toBe('save');
    // A second press while the first runs sends nothing.
    let sent = false;
    expect(await calls.run('other', async () => (sent = true), (e) => failures.push(e))).toBeUndefined();
    expect(sent).toBe(false);
    first.resolve(7);
    expect(await running).toBe(7);
    expect(calls.busy).toBeNull();

    const second = held<number>();
    const failing = calls.run('save', () => second.promise, (e) => failures.push(e));
    second.reject('refused');
    expect(await failing).toBeUndefined();
    expect(failures).toEqual(['refused']);
    expect(calls.busy).toBeNull();
  });

  it('marks side-by-side calls by key, each until its own end', async () => {
    const working = new Working();
    const a = held<string>();
    const b = held<string>();
    const failures: unknown[] = [];
    const runA = working.run('a.jar', () => a.promise, (e) => failures.push(e));
    const runB = working.run('b.jar', () => b.promise, (e) => failures.push(e));
    expect([working.has('a.jar'), working.has('b.jar'), working.has('c.jar')]).toEqual([true, true, false]);
    b.reject('gone');
    expect(await runB).toBeUndefined();
    expect([working.has('a.jar'), working.has('b.jar')]).toEqual([true, false]);
    a.resolve('done');
    expect(await runA).toBe('done');
    expect(working.has('a.jar')).toBe(false);
    expect(failures).toEqual(['gone']);
  });

  it('says the back end\'s failures in place, or only those of the codes given, and toasts the rest', () => {
    const refused = (code: string): CommandError => ({ code, message: code });
    const cases: { only?: ReadonlySet<string>; failure: unknown; inPlace: string | null; toasted: boolean }[] = [
      { failure: refused('server_exists'), inPlace: 'server_exists', toasted: false },
      { failure: refused('cancelled'), inPlace: null, toasted: false },
      { failure: 'launcher refusal', inPlace: null, toasted: true },
      { only: new Set(['server_exists']), failure: refused('server_exists'), inPlace: 'server_exists', toasted: false },
      { only: new Set(['server_exists']), failure: refused('io'), inPlace: null, toasted: true },
      { only: new Set(['cancelled']), failure: refused('cancelled'), inPlace: null, toasted: false },
    ];
    for (const c of cases) {
      toasts.set([]);
      let said: string | null = null;
      saidInPlace((e) => (said = e.code), c.only)(c.failure);
      expect({ said, toasted: get(toasts).length > 0 }, JSON.stringify(c)).toEqual({ said: c.inPlace, toasted: c.toasted });
    }
  });
});

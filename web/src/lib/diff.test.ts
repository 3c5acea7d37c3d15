import { describe, expect, it } from 'vitest';
import { changedKeys, sameValue } from './diff';

describe('settings patch', () => {
  it('sends only the keys whose values changed', () => {
    const before = { memoryMb: 4096, jvmArgs: '-Xss2m', resolution: { width: 854, height: 480 }, env: [{ name: 'A', value: '1' }] };
    const cases: [object, object][] = [
      [{ memoryMb: 4096 }, {}],
      [{ memoryMb: 6144 }, { memoryMb: 6144 }],
      [{ resolution: { width: 854, height: 480 } }, {}],
      [{ resolution: { height: 480, width: 854 } }, {}],
      [{ resolution: { width: 1280, height: 720 } }, { resolution: { width: 1280, height: 720 } }],
      [{ env: [{ name: 'A', value: '1' }] }, {}],
      [{ env: [{ name: 'A', value: '2' }] }, { env: [{ name: 'A', value: '2' }] }],
      [{ env: [] }, { env: [] }],
      [{ jvmArgs: undefined }, { jvmArgs: null }],
      [{ wrapperCommand: 'gamemoderun' }, { wrapperCommand: 'gamemoderun' }],
    ];
    for (const [next, patch] of cases) expect(changedKeys(before as Record<string, unknown>, next), JSON.stringify(next)).toEqual(patch);
  });

  it('compares arrays and records by value', () => {
    expect(sameValue([1, 2], [1, 2])).toBe(true);
    expect(sameValue([1, 2], [2, 1])).toBe(false);
    expect(sameValue({ a: [1] }, { a: [1] })).toBe(true);
    expect(sameValue([], {})).toBe(false);
    expect(sameValue(null, {})).toBe(false);
  });
});

import { formatCountdown, secondsLeft } from './countdown';

describe('device code countdown', () => {
  it('counts down from the arrival and never below zero', () => {
    const cases: [number, number, number, number][] = [
      [900, 1000, 1000, 900],
      [900, 1000, 61_000, 840],
      [900, 1000, 60_500, 841],
      [2, 5000, 4000, 2],
      [2, 1000, 10_000, 0],
    ];
    for (const [expiresIn, at, now, left] of cases) expect(secondsLeft(expiresIn, at, now)).toBe(left);
    expect(formatCountdown(125)).toBe('2:05');
  });
});

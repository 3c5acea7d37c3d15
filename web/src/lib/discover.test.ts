import { describe, expect, it } from 'vitest';
import { discoverQuery, sparklinePath } from './discover';

describe('discover query', () => {
  it.each([
    [{}, {}],
    [{ q: '   ', language: '', region: '', sort: '' as const, tags: [], page: 1 }, {}],
    [{ q: ' sky block ', sort: 'growth' as const }, { q: 'sky block', sort: 'growth' }],
    [{ language: 'de', region: 'eu', tags: ['pvp', 'survival'], page: 3 }, { language: 'de', region: 'eu', tags: ['pvp', 'survival'], page: 3 }],
  ])('%j', (form, want) => expect(discoverQuery(form)).toEqual(want));
});

describe('sparkline', () => {
  it('breaks at gaps and scales to the highest point', () => {
    expect(sparklinePath([0, 10, null, 5], 30, 10)).toBe('M0.0 10.0L10.0 0.0M30.0 5.0');
    expect(sparklinePath([null, null], 30, 10)).toBe('');
  });
});

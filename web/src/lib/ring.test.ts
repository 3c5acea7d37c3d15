import { describe, expect, it } from 'vitest';
import { Ring, TextRing } from './ring';

// Every line pushed, the newest `capacity` of them kept: what a ring must
// give back, line by line.
function expectKeeps(ring: Ring<string> | TextRing, pushed: string[]) {
  const kept = pushed.slice(Math.max(0, pushed.length - ring.capacity));
  expect(ring.length).toBe(kept.length);
  expect(ring.total).toBe(pushed.length);
  expect(ring.slice(0, ring.length)).toEqual(kept);
  for (const i of [0, kept.length - 1]) expect(ring.at(i)).toBe(kept[i]);
  expect(ring.at(-1)).toBeUndefined();
  expect(ring.at(kept.length)).toBeUndefined();
}

describe('rings of lines', () => {
  // Lines of every kind a program prints: empty ones, wide characters, a
  // surrogate pair (each line's end is counted in UTF-16 units).
  const line = (n: number) => (n % 7 === 0 ? '' : n % 5 === 0 ? `ünï ${n} 😀` : `line ${n}`);
  const cases: { what: string; capacity: number; batches: number[] }[] = [
    { what: 'one line at a time, past a block and the capacity', capacity: 1500, batches: Array(3000).fill(1) },
    { what: 'relay batches past many blocks', capacity: 20_000, batches: Array(30).fill(1000) },
    { what: 'a capacity smaller than a block', capacity: 10, batches: [3, 2000, 1, 7] },
    { what: 'a capacity that is no multiple of a block', capacity: 2500, batches: [1023, 1, 1, 4096, 999] },
    { what: 'one batch larger than the capacity', capacity: 3000, batches: [10_000] },
  ];
  for (const { what, capacity, batches } of cases)
    it(`keeps the newest lines in order: ${what}`, () => {
      for (const ring of [new Ring<string>(capacity), new TextRing(capacity)]) {
        const pushed: string[] = [];
        for (const [n, size] of batches.entries()) {
          const batch = Array.from({ length: size }, (_, i) => line(pushed.length + i));
          // Batches as they came, and spread into arguments, in turns.
          if (n % 2) ring.append(batch);
          else ring.push(...batch);
          pushed.push(...batch);
        }
        expectKeeps(ring, pushed);
      }
    });

  it('reads the same lines again after a clear, and counts on', () => {
    const ring = new TextRing(1500);
    const first = Array.from({ length: 2100 }, (_, i) => line(i));
    ring.push(...first);
    // Read from packed blocks and the open one, out of order.
    expect([ring.at(0), ring.at(1499), ring.at(100)]).toEqual([first[600], first[2099], first[700]]);
    ring.clear();
    expect(ring.length).toBe(0);
    expect(ring.at(0)).toBeUndefined();
    const next = Array.from({ length: 1100 }, (_, i) => `after ${i}`);
    ring.push(...next);
    expect(ring.total).toBe(3200);
    expect(ring.slice(0, ring.length)).toEqual(next);
  });
});

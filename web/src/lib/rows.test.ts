import { describe, expect, it } from 'vitest';
import { rowOffsets, rowsInView } from './rows';

describe('virtual rows', () => {
  // Rows of 1, 3, 1, 2 lines of 10px.
  const lines = [1, 3, 1, 2];
  const offsets = rowOffsets(lines.length, (i) => lines[i], 10);

  it('puts each row under the lines of the rows before it', () => {
    expect([...offsets]).toEqual([0, 10, 40, 50, 70]);
  });

  it('finds the rows in view, wrapped or not', () => {
    const cases: { offsets: Float64Array | null; count: number; scrollTop: number; height: number; want: [number, number] }[] = [
      { offsets, count: 4, scrollTop: 0, height: 10, want: [0, 2] },
      // Inside the tall second row.
      { offsets, count: 4, scrollTop: 25, height: 5, want: [1, 2] },
      { offsets, count: 4, scrollTop: 45, height: 100, want: [2, 4] },
      { offsets, count: 0, scrollTop: 0, height: 100, want: [0, 0] },
      // One line per row: plain division.
      { offsets: null, count: 1000, scrollTop: 200, height: 100, want: [20, 30] },
      { offsets: null, count: 25, scrollTop: 200, height: 100, want: [20, 25] },
    ];
    for (const c of cases) {
      const r = rowsInView(c.offsets, c.count, 10, c.scrollTop, c.height, 0);
      expect([r.first, r.last], JSON.stringify({ ...c, offsets: c.offsets && [...c.offsets] })).toEqual(c.want);
    }
    // Overscan stays inside the list.
    expect(rowsInView(offsets, 4, 10, 45, 10, 10)).toEqual({ first: 0, last: 4 });
  });
});

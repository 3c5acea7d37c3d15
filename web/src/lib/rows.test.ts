import { describe, expect, it } from 'vitest';
import { gridColumns, gridMove, gridRows, GrowingOffsets, rowOffsets, rowsInView } from './rows';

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

describe('virtual grid rows', () => {
  const groups = [
    { group: '', items: ['a', 'b', 'c', 'd', 'e'] },
    { group: 'Modded', items: ['f'] },
    { group: 'Empty', items: [] },
  ];
  const rows = gridRows(groups, 2, (s) => s);

  it('puts each group under its heading, a row per `columns` items', () => {
    expect(rows.map((r) => (r.kind === 'head' ? `# ${r.group}` : r.items.join('')))).toEqual(['# ', 'ab', 'cd', 'e', '# Modded', 'f', '# Empty']);
    // Keys stay apart from item keys, also for a group named like an item.
    expect(new Set(gridRows([{ group: 'a', items: ['a'] }], 1, (s) => s).map((r) => r.key)).size).toBe(2);
  });

  it('fits as many columns as the width takes', () => {
    for (const [width, want] of [
      [0, 1],
      [219, 1],
      [452, 2],
      [451, 1],
      [1216, 5],
    ] as const)
      expect(gridColumns(width, 220, 12), String(width)).toBe(want);
  });

  it('moves the focus by key across rows and groups', () => {
    // Rows: 1 ab, 2 cd, 3 e, 5 f.
    const cases: { from: [number, number]; key: string; want: [number, number] | null }[] = [
      { from: [1, 0], key: 'ArrowRight', want: [1, 1] },
      { from: [1, 1], key: 'ArrowRight', want: [2, 0] },
      { from: [3, 0], key: 'ArrowRight', want: [5, 0] },
      { from: [5, 0], key: 'ArrowRight', want: null },
      { from: [2, 0], key: 'ArrowLeft', want: [1, 1] },
      { from: [1, 0], key: 'ArrowLeft', want: null },
      { from: [2, 1], key: 'ArrowDown', want: [3, 0] },
      { from: [3, 0], key: 'ArrowDown', want: [5, 0] },
      { from: [5, 0], key: 'ArrowDown', want: null },
      { from: [5, 0], key: 'ArrowUp', want: [3, 0] },
      { from: [2, 1], key: 'ArrowUp', want: [1, 1] },
      { from: [3, 0], key: 'Home', want: [1, 0] },
      { from: [1, 0], key: 'End', want: [5, 0] },
      { from: [1, 0], key: 'Enter', want: null },
    ];
    for (const c of cases) {
      const to = gridMove(rows, { row: c.from[0], column: c.from[1] }, c.key);
      expect(to && [to.row, to.column], `${c.key} from ${c.from}`).toEqual(c.want);
    }
  });
});

describe('growing offsets', () => {
  // A ring's view: rows numbered from the first ever, each as many lines as
  // its number mod 3 plus one, kept `capacity` at most.
  function check(steps: { add?: number; clear?: true; layout?: number }[], capacity: number) {
    const g = new GrowingOffsets();
    let total = 0;
    let held = 0;
    let layout = 1;
    const linesOfAbs = (k: number) => ((k * layout) % 3) + 1;
    for (const step of steps) {
      if (step.add) {
        total += step.add;
        held = Math.min(capacity, held + step.add);
      }
      if (step.clear) held = 0;
      if (step.layout) layout = step.layout;
      const dropped = total - held;
      g.update(dropped, held, (i) => linesOfAbs(dropped + i), 10, layout);
      const want = rowOffsets(held, (i) => linesOfAbs(dropped + i), 10);
      for (let i = 0; i <= held; i++) expect(g.top(i), `${JSON.stringify(step)} row ${i}`).toBe(want[i]);
    }
  }

  it('matches the tops counted afresh as rows join, leave, clear and change width', () => {
    check([{ add: 5 }, { add: 1 }, { add: 0 }, { add: 2000 }, { add: 7 }], 1_000_000);
    // A full ring: every burst pushes as many out of the front.
    check([{ add: 900 }, { add: 900 }, { add: 1 }, { add: 5000 }, { add: 3 }], 1000);
    check([{ add: 300 }, { clear: true }, { add: 4 }, { layout: 2 }, { add: 10 }, { add: 0, layout: 5 }], 1000);
  });

  it('counts a row once while rows join', () => {
    const g = new GrowingOffsets();
    let counted = 0;
    for (let n = 200; n <= 10_000; n += 200) g.update(0, n, () => (counted++, 1), 18, 80);
    expect(counted).toBe(10_000);
    expect(rowsInView(g, 10_000, 18, 18 * 9990, 180, 0)).toEqual({ first: 9990, last: 10_000 });
  });
});

import { describe, expect, it } from 'vitest';
import { gridColumns, gridMove, gridRows, GrowingOffsets, rowOffsets, rowsInView, type GridRows } from './rows';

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
  const all = <T,>(r: GridRows<T>) => Array.from({ length: r.length }, (_, i) => r.at(i));
  const shown = (r: GridRows<string>) => all(r).map((x) => (x.kind === 'head' ? `# ${x.group}` : x.items.join('')));

  it('puts each group under its heading, a row per `columns` items', () => {
    expect(shown(rows)).toEqual(['# ', 'ab', 'cd', 'e', '# Modded', 'f', '# Empty']);
    // Keys stay apart from item keys, also for a group named like an item.
    expect(new Set(all(gridRows([{ group: 'a', items: ['a'] }], 1, (s) => s)).map((r) => r.key)).size).toBe(2);
    expect(gridRows([], 3, (s: string) => s).length).toBe(0);
  });

  it('answers each row from its index alike, at the edges and at every column count', () => {
    // Seven items, then one, then none: full rows, a partial last row, a
    // group of a single row and an empty group, for one to eight columns
    // (a resize makes the rows afresh with the new count).
    const letters = [
      { group: '', items: ['a', 'b', 'c', 'd', 'e', 'f', 'g'] },
      { group: 'Modded', items: ['h'] },
      { group: 'Empty', items: [] },
    ];
    const want: Record<number, string[]> = {
      1: ['# ', 'a', 'b', 'c', 'd', 'e', 'f', 'g', '# Modded', 'h', '# Empty'],
      2: ['# ', 'ab', 'cd', 'ef', 'g', '# Modded', 'h', '# Empty'],
      3: ['# ', 'abc', 'def', 'g', '# Modded', 'h', '# Empty'],
      7: ['# ', 'abcdefg', '# Modded', 'h', '# Empty'],
      8: ['# ', 'abcdefg', '# Modded', 'h', '# Empty'],
    };
    for (const [columns, rowsWanted] of Object.entries(want)) {
      const r = gridRows(letters, Number(columns), (s) => s);
      expect(shown(r), `${columns} columns`).toEqual(rowsWanted);
      expect(r.length).toBe(rowsWanted.length);
      for (let i = 0; i < r.length; i++) {
        const row = r.at(i);
        const at = `${columns} columns, row ${i}`;
        expect(r.isHead(i), at).toBe(row.kind === 'head');
        expect(r.keyAt(i), at).toBe(row.key);
        expect(r.width(i), at).toBe(row.kind === 'head' ? 0 : row.items.length);
        if (row.kind === 'items') {
          expect(row.items.map((_, c) => r.item(i, c)), at).toEqual(row.items);
          expect(row.items[0], at).toBe(letters.find((g) => g.group === row.group)!.items[row.start]);
          // Every item is found where it is drawn.
          row.items.forEach((v, column) => expect(r.find(v), `${at} ${v}`).toEqual({ row: i, column }));
        }
      }
      expect(r.find('nowhere')).toBeNull();
    }
    // A row asked for again is the same row, its items made once.
    const r = gridRows(letters, 3, (s) => s);
    const first = r.at(1);
    expect(r.at(1)).toBe(first);
    expect(first.kind === 'items' && first.items).toBe(first.kind === 'items' && first.items);
  });

  it('makes no row of a big grid before it is asked for', () => {
    let keys = 0;
    const big = [{ group: '', items: Array.from({ length: 100_000 }, (_, i) => i) }];
    const r = gridRows(big, 5, (n) => (keys++, String(n)));
    expect(r.length).toBe(20_001);
    expect(keys).toBe(0);
    const last = r.at(r.length - 1);
    expect(last.kind === 'items' && last.items).toEqual([99_995, 99_996, 99_997, 99_998, 99_999]);
    const partial = gridRows([{ group: '', items: big[0].items.slice(0, 99_998) }], 5, String).at(20_000);
    expect(partial.kind === 'items' && partial.items).toEqual([99_995, 99_996, 99_997]);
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

// Where the rows of a virtual list sit: the top of each row when rows take
// different numbers of lines, and the rows a scrolled view shows.

// offsets[i] is the top of row i, offsets[count] the whole height.
export function rowOffsets(count: number, linesOf: (i: number) => number, lineHeight: number): Float64Array {
  const out = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) out[i + 1] = out[i] + linesOf(i) * lineHeight;
  return out;
}

// The tops of rows that only ever join at the end or leave at the front (a
// ring of log lines): a row's lines are counted once, when it joins, so a
// view that grows by a burst of rows does work for those rows only.
export class GrowingOffsets {
  // sums[k]: the height of the rows held before row `start + k` (rows
  // counted from the first ever held).
  private sums = new Float64Array(1024);
  private start = 0;
  private held = 0;
  private layout = NaN;
  private from = 0;

  // Brings the tops up to date: `dropped` rows have left the front so far
  // and `count` rows follow them; `linesOf` counts the lines of row i of
  // those, and `layout` names the width they were counted for (a new one
  // counts every row again).
  update(dropped: number, count: number, linesOf: (i: number) => number, lineHeight: number, layout: number): void {
    if (layout !== this.layout || dropped < this.start || dropped > this.start + this.held) {
      this.layout = layout;
      this.start = dropped;
      this.held = 0;
      this.sums[0] = 0;
    }
    // Rows gone from the end (a cleared ring) are counted again if they come.
    this.held = Math.min(this.held, dropped + count - this.start);
    const need = dropped + count - this.start + 1;
    if (need > this.sums.length) this.make(dropped, need);
    for (let k = this.start + this.held; k < dropped + count; k++) {
      const at = k - this.start;
      this.sums[at + 1] = this.sums[at] + linesOf(k - dropped) * lineHeight;
    }
    this.held = dropped + count - this.start;
    this.from = dropped - this.start;
  }

  // Room for `need` sums: the rows gone from the front make room first.
  private make(dropped: number, need: number): void {
    const gone = dropped - this.start;
    const keep = need - gone;
    const next = keep * 2 <= this.sums.length ? this.sums : new Float64Array(Math.max(keep * 2, this.sums.length * 2));
    next.set(this.sums.subarray(gone, this.held + 1));
    this.sums = next;
    this.start = dropped;
    this.held -= gone;
  }

  // The top of row i (of the rows after the dropped ones).
  top(i: number): number {
    return this.sums[this.from + i] - this.sums[this.from];
  }
}

export type RowTops = Float64Array | GrowingOffsets | null;

function topOf(tops: Float64Array | GrowingOffsets, i: number): number {
  return tops instanceof GrowingOffsets ? tops.top(i) : tops[i];
}

// The first row whose bottom is below `y`.
function rowAt(tops: Float64Array | GrowingOffsets, count: number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (topOf(tops, mid + 1) <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The rows [first, last) to render for a view of `height` scrolled to
// `scrollTop`, with `overscan` rows more on each side. Without offsets every
// row is one line high.
export function rowsInView(
  offsets: RowTops,
  count: number,
  lineHeight: number,
  scrollTop: number,
  height: number,
  overscan: number,
): { first: number; last: number } {
  if (count === 0) return { first: 0, last: 0 };
  const a = offsets ? rowAt(offsets, count, scrollTop) : Math.floor(scrollTop / lineHeight);
  const b = offsets ? rowAt(offsets, count, scrollTop + height) + 1 : Math.ceil((scrollTop + height) / lineHeight);
  return { first: Math.max(0, Math.min(count, a) - overscan), last: Math.min(count, b + overscan) };
}

// A grid of groups laid out as virtual rows: each group's heading, then its
// items `columns` to a row. `start` is the index of a row's first item in
// its group.
export type GridRow<T> =
  | { kind: 'head'; key: string; group: string }
  | { kind: 'items'; key: string; group: string; items: T[]; start: number };

// A row of items holds its place in its group's items; the row's own list
// is made when it is first asked for (a drawn row), not for every row.
class ItemsRow<T> {
  readonly kind = 'items';
  private own: T[] | null = null;
  constructor(
    readonly key: string,
    readonly group: string,
    private readonly all: T[],
    readonly start: number,
    private readonly end: number,
  ) {}
  get items(): T[] {
    return (this.own ??= this.all.slice(this.start, this.end));
  }
}

// The rows of a grid, worked out from a row's index when asked for: the
// grid holds a number per group, not an object per row, so a list of
// 100,000 items lays out in a loop over its groups. The rows asked for are
// kept (up to `KEPT`), so a drawn row is the same object pass after pass.
export class GridRows<T> {
  readonly length: number;
  // The index of each group's heading, in order; a group's rows run to the
  // next group's heading.
  private readonly heads: Int32Array;
  private readonly headKeys: string[];
  private made = new Map<number, GridRow<T>>();
  private static readonly KEPT = 1024;

  constructor(
    private readonly groups: readonly { group: string; items: T[] }[],
    readonly columns: number,
    private readonly keyOf: (item: T) => string,
  ) {
    this.heads = new Int32Array(groups.length);
    // A heading's key stays apart from any item's key.
    this.headKeys = groups.map((g) => `\u0000${g.group}`);
    let n = 0;
    for (let g = 0; g < groups.length; g++) {
      this.heads[g] = n;
      n += 1 + Math.ceil(groups[g].items.length / columns);
    }
    this.length = n;
  }

  // The group row `i` is in.
  private groupAt(i: number): number {
    let lo = 0;
    let hi = this.heads.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.heads[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  isHead(i: number): boolean {
    return this.heads[this.groupAt(i)] === i;
  }

  // The key of row `i`: its heading's, or its first item's.
  keyAt(i: number): string {
    const g = this.groupAt(i);
    const head = this.heads[g];
    return i === head ? this.headKeys[g] : this.keyOf(this.groups[g].items[(i - head - 1) * this.columns]);
  }

  // How many items row `i` holds (none for a heading).
  width(i: number): number {
    const g = this.groupAt(i);
    const head = this.heads[g];
    if (i === head) return 0;
    const start = (i - head - 1) * this.columns;
    return Math.min(this.columns, this.groups[g].items.length - start);
  }

  // The item in `column` of row `i`.
  item(i: number, column: number): T {
    const g = this.groupAt(i);
    return this.groups[g].items[(i - this.heads[g] - 1) * this.columns + column];
  }

  at(i: number): GridRow<T> {
    const kept = this.made.get(i);
    if (kept) return kept;
    const g = this.groupAt(i);
    const head = this.heads[g];
    const { group, items } = this.groups[g];
    let row: GridRow<T>;
    if (i === head) row = { kind: 'head', key: this.headKeys[g], group };
    else {
      const start = (i - head - 1) * this.columns;
      row = new ItemsRow(this.keyOf(items[start]), group, items, start, Math.min(items.length, start + this.columns));
    }
    if (this.made.size >= GridRows.KEPT) this.made = new Map();
    this.made.set(i, row);
    return row;
  }

  // Where the item with `key` is (its row and column), or null: a walk of
  // the items, for the one item that holds the focus.
  find(key: string): { row: number; column: number } | null {
    for (let g = 0; g < this.groups.length; g++) {
      const items = this.groups[g].items;
      for (let n = 0; n < items.length; n++)
        if (this.keyOf(items[n]) === key) return { row: this.heads[g] + 1 + Math.floor(n / this.columns), column: n % this.columns };
    }
    return null;
  }
}

export function gridRows<T>(groups: readonly { group: string; items: T[] }[], columns: number, keyOf: (item: T) => string): GridRows<T> {
  return new GridRows(groups, columns, keyOf);
}

// How many columns of at least `min` pixels, `gap` apart, fit in `width`.
export function gridColumns(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

// Where a key moves the focus in a grid: the item's row and column, or null
// when it stays. Left and right go through the items in order, up and down
// to the row above or below (the nearest column when that row is shorter),
// Home and End to the first and the last item. Headings (and the headings
// of empty groups) are stepped over.
export function gridMove<T>(rows: GridRows<T>, at: { row: number; column: number }, key: string): { row: number; column: number } | null {
  if (at.row < 0 || at.row >= rows.length || rows.isHead(at.row)) return null;
  // The nearest row of items from `from` on, going by `step`, or -1.
  const itemRow = (from: number, step: 1 | -1) => {
    for (let i = from; i >= 0 && i < rows.length; i += step) if (!rows.isHead(i)) return i;
    return -1;
  };
  const next = itemRow(at.row + 1, 1);
  const before = itemRow(at.row - 1, -1);
  switch (key) {
    case 'ArrowRight':
      if (at.column + 1 < rows.width(at.row)) return { row: at.row, column: at.column + 1 };
      return next >= 0 ? { row: next, column: 0 } : null;
    case 'ArrowLeft':
      if (at.column > 0) return { row: at.row, column: at.column - 1 };
      return before >= 0 ? { row: before, column: rows.width(before) - 1 } : null;
    case 'ArrowDown':
      return next >= 0 ? { row: next, column: Math.min(at.column, rows.width(next) - 1) } : null;
    case 'ArrowUp':
      return before >= 0 ? { row: before, column: Math.min(at.column, rows.width(before) - 1) } : null;
    case 'Home':
      return { row: itemRow(0, 1), column: 0 };
    case 'End': {
      const last = itemRow(rows.length - 1, -1);
      return { row: last, column: rows.width(last) - 1 };
    }
  }
  return null;
}

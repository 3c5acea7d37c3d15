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

export function gridRows<T>(groups: { group: string; items: T[] }[], columns: number, keyOf: (item: T) => string): GridRow<T>[] {
  const out: GridRow<T>[] = [];
  for (const g of groups) {
    out.push({ kind: 'head', key: `\u0000${g.group}`, group: g.group });
    const all = g.items;
    for (let start = 0; start < all.length; start += columns) out.push(new ItemsRow(keyOf(all[start]), g.group, all, start, Math.min(all.length, start + columns)));
  }
  return out;
}

// How many columns of at least `min` pixels, `gap` apart, fit in `width`.
export function gridColumns(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

// Where a key moves the focus in a grid: the item's row and column, or null
// when it stays. Left and right go through the items in order, up and down
// to the row above or below (the nearest column when that row is shorter),
// Home and End to the first and the last item.
export function gridMove<T>(rows: GridRow<T>[], at: { row: number; column: number }, key: string): { row: number; column: number } | null {
  const itemRows: number[] = [];
  for (let i = 0; i < rows.length; i++) if (rows[i].kind === 'items') itemRows.push(i);
  const width = (r: number) => (rows[r] as Extract<GridRow<T>, { kind: 'items' }>).items.length;
  const k = itemRows.indexOf(at.row);
  if (k < 0) return null;
  const last = itemRows.length - 1;
  switch (key) {
    case 'ArrowRight':
      if (at.column + 1 < width(at.row)) return { row: at.row, column: at.column + 1 };
      return k < last ? { row: itemRows[k + 1], column: 0 } : null;
    case 'ArrowLeft':
      if (at.column > 0) return { row: at.row, column: at.column - 1 };
      return k > 0 ? { row: itemRows[k - 1], column: width(itemRows[k - 1]) - 1 } : null;
    case 'ArrowDown':
      return k < last ? { row: itemRows[k + 1], column: Math.min(at.column, width(itemRows[k + 1]) - 1) } : null;
    case 'ArrowUp':
      return k > 0 ? { row: itemRows[k - 1], column: Math.min(at.column, width(itemRows[k - 1]) - 1) } : null;
    case 'Home':
      return last >= 0 ? { row: itemRows[0], column: 0 } : null;
    case 'End':
      return last >= 0 ? { row: itemRows[last], column: width(itemRows[last]) - 1 } : null;
  }
  return null;
}

// Where the rows of a virtual list sit: the top of each row when rows take
// different numbers of lines, and the rows a scrolled view shows.

// offsets[i] is the top of row i, offsets[count] the whole height.
export function rowOffsets(count: number, linesOf: (i: number) => number, lineHeight: number): Float64Array {
  const out = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) out[i + 1] = out[i] + linesOf(i) * lineHeight;
  return out;
}

// The first row whose bottom is below `y`.
function rowAt(offsets: Float64Array, count: number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The rows [first, last) to render for a view of `height` scrolled to
// `scrollTop`, with `overscan` rows more on each side. Without offsets every
// row is one line high.
export function rowsInView(
  offsets: Float64Array | null,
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

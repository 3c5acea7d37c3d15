// A fixed-size ring of the newest items: the console keeps the latest lines
// of a game without growing without bound. Index 0 is the oldest kept item.
// Its storage grows with what it holds, up to the capacity, so an empty
// ring of a large capacity costs nothing.
export class Ring<T> {
  private items: (T | undefined)[] = [];
  private start = 0;
  private count = 0;
  // Items pushed over the ring's life, for views that follow the end.
  total = 0;

  constructor(readonly capacity: number) {}

  get length(): number {
    return this.count;
  }

  push(...values: T[]): void {
    this.append(values);
  }

  // Pushes the items of `values` (a batch as it came, not spread into
  // arguments).
  append(values: readonly T[]): void {
    const n = values.length;
    const items = this.items;
    let k = 0;
    // Not full yet: the ring starts at 0 and the next slot is the end.
    if (this.count < this.capacity) {
      const fill = Math.min(n, this.capacity - this.count);
      for (let end = this.count; k < fill; k++) items[end + k] = values[k];
      this.count += fill;
    }
    // Full: each value takes the oldest one's slot.
    let start = this.start;
    for (; k < n; k++) {
      items[start] = values[k];
      start = start + 1 === this.capacity ? 0 : start + 1;
    }
    this.start = start;
    this.total += n;
  }

  at(i: number): T | undefined {
    if (i < 0 || i >= this.count) return undefined;
    return this.items[(this.start + i) % this.capacity];
  }

  slice(from: number, to: number): T[] {
    const out: T[] = [];
    for (let i = Math.max(0, from); i < Math.min(to, this.count); i++) out.push(this.at(i)!);
    return out;
  }

  clear(): void {
    this.items = [];
    this.start = 0;
    this.count = 0;
  }
}

// A ring of strings (an action's output), kept in blocks of BLOCK lines:
// the newest block open to more, each full one packed as one string of its
// lines and where each ends. Packed, a block is two objects rather than one
// or more a line, which the garbage collector doesn't copy line by line
// while a flood of lines comes in, and the lines pushed go as soon as their
// block is full. A packed block's lines are cut from it again when read;
// the blocks read last are kept cut, as the rows in view read them again.
const SHIFT = 10;
const BLOCK = 1 << SHIFT;
const CUT = 2;

interface TextBlock {
  // The lines while the block is open, then its packed text and ends.
  lines?: string[];
  text?: string;
  ends?: Uint32Array;
}

export class TextRing {
  private blocks: TextBlock[] = [];
  // How many lines of the first block have left the ring.
  private skip = 0;
  private count = 0;
  // The blocks read last, with their lines, newest first.
  private cut: { block: TextBlock; lines: string[] }[] = [];
  // Lines pushed over the ring's life, for views that follow the end.
  total = 0;

  constructor(readonly capacity: number) {}

  get length(): number {
    return this.count;
  }

  push(...values: string[]): void {
    this.append(values);
  }

  // Pushes the lines of `values` (a batch as it came, not spread into
  // arguments).
  append(values: readonly string[]): void {
    const blocks = this.blocks;
    let last = blocks[blocks.length - 1];
    for (let k = 0; k < values.length; ) {
      if (!last || last.lines!.length === BLOCK) {
        if (last) pack(last);
        last = { lines: [] };
        blocks.push(last);
      }
      const lines = last.lines!;
      const end = Math.min(values.length, k + BLOCK - lines.length);
      // A batch's lines are copied into the block at once (a slice), a few
      // of them one by one.
      if (lines.length === 0) last.lines = values.slice(k, end);
      else if (end - k > 32) last.lines = lines.concat(values.slice(k, end));
      else for (let j = k; j < end; j++) lines.push(values[j]);
      k = end;
    }
    this.count += values.length;
    this.total += values.length;
    // Full: the oldest lines leave, and their blocks once all have.
    if (this.count > this.capacity) {
      this.skip += this.count - this.capacity;
      this.count = this.capacity;
      const gone = this.skip >> SHIFT;
      if (gone > 0) {
        blocks.splice(0, gone);
        this.skip -= gone << SHIFT;
      }
    }
  }

  at(i: number): string | undefined {
    if (!(i >= 0 && i < this.count)) return undefined;
    const at = this.skip + i;
    return this.linesOf(this.blocks[at >> SHIFT])[at & (BLOCK - 1)];
  }

  slice(from: number, to: number): string[] {
    const out: string[] = [];
    for (let i = Math.max(0, from); i < Math.min(to, this.count); i++) out.push(this.at(i)!);
    return out;
  }

  clear(): void {
    this.blocks = [];
    this.cut = [];
    this.skip = 0;
    this.count = 0;
  }

  private linesOf(block: TextBlock): string[] {
    if (block.lines) return block.lines;
    const cut = this.cut;
    const m = cut.findIndex((c) => c.block === block);
    if (m >= 0) {
      const [found] = cut.splice(m, 1);
      cut.unshift(found);
      return found.lines;
    }
    const { text, ends } = block as Required<Omit<TextBlock, 'lines'>>;
    const lines = new Array<string>(ends.length);
    for (let i = 0, from = 0; i < ends.length; i++) {
      lines[i] = text.slice(from, ends[i]);
      from = ends[i];
    }
    cut.unshift({ block, lines });
    if (cut.length > CUT) cut.length = CUT;
    return lines;
  }
}

// A full block's lines as one string and where each ends (in a typed
// array, whose numbers the garbage collector neither copies nor scans).
function pack(block: TextBlock): void {
  const lines = block.lines!;
  const ends = new Uint32Array(lines.length);
  let n = 0;
  for (let i = 0; i < lines.length; i++) ends[i] = n += lines[i].length;
  block.text = lines.join('');
  block.ends = ends;
  block.lines = undefined;
}

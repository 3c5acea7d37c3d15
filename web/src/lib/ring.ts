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

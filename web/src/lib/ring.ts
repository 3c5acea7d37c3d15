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
    for (const v of values) {
      if (this.count < this.capacity) {
        // Not full yet: the ring starts at 0 and the next slot is the end.
        this.items[this.start + this.count] = v;
        this.count++;
      } else {
        this.items[this.start] = v;
        this.start = (this.start + 1) % this.capacity;
      }
      this.total++;
    }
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

// A fixed-size ring of the newest items: the console keeps the latest lines
// of a game without growing without bound. Index 0 is the oldest kept item.
export class Ring<T> {
  private items: (T | undefined)[];
  private start = 0;
  private count = 0;
  // Items pushed over the ring's life, for views that follow the end.
  total = 0;

  constructor(readonly capacity: number) {
    this.items = new Array(capacity);
  }

  get length(): number {
    return this.count;
  }

  push(...values: T[]): void {
    for (const v of values) {
      const at = (this.start + this.count) % this.capacity;
      this.items[at] = v;
      if (this.count < this.capacity) this.count++;
      else this.start = (this.start + 1) % this.capacity;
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
    this.items = new Array(this.capacity);
    this.start = 0;
    this.count = 0;
  }
}

// The wait of a screen's calls. `OneCall`: one call at a time, `busy` naming
// the one that runs, so every button that reads it is off meanwhile (a double
// click or a page reload can't send a call twice). `Working`: calls that may
// run side by side, each marked by its own key (a row's file, a toolbar
// button) while it runs.
export class OneCall<N extends string = string> {
  busy = $state<N | null>(null);

  // Runs `work` unless another call runs; a failure goes to `failed`, and
  // either way answers undefined.
  async run<T>(name: N, work: () => Promise<T>, failed: (e: unknown) => void): Promise<T | undefined> {
    if (this.busy !== null) return undefined;
    this.busy = name;
    try {
      return await work();
    } catch (e) {
      failed(e);
      return undefined;
    } finally {
      this.busy = null;
    }
  }
}

export class Working<K extends string = string> {
  private marks = $state<Partial<Record<K, boolean>>>({});

  has(key: K): boolean {
    return this.marks[key] === true;
  }

  // Runs `work` with `key` marked; a failure goes to `failed` and answers
  // undefined.
  async run<T>(key: K, work: () => Promise<T>, failed: (e: unknown) => void): Promise<T | undefined> {
    this.marks[key] = true;
    try {
      return await work();
    } catch (e) {
      failed(e);
      return undefined;
    } finally {
      this.marks[key] = false;
    }
  }
}

// The wait of a screen's calls. `OneCall`: one call at a time, `busy` naming
// the one that runs, so every button that reads it is off meanwhile (a double
// click or a page reload can't send a call twice). `Working`: calls that may
// run side by side, each marked by its own key (a row's file, a toolbar
// button) while it runs.
import { normalizeError } from '../lib/bridge';
import { showError } from '../lib/ui';
import type { CommandError } from '../lib/types';

// `work`'s answer, or undefined once `failed` has taken its failure; `done`
// runs either way.
async function settled<T>(work: () => Promise<T>, failed: (e: unknown) => void, done: () => void): Promise<T | undefined> {
  try {
    return await work();
  } catch (e) {
    failed(e);
    return undefined;
  } finally {
    done();
  }
}

export class OneCall<N extends string = string> {
  busy = $state<N | null>(null);

  // Runs `work` unless another call runs (then answers undefined); a
  // failure goes to `failed` and answers undefined. `busy` clears a step
  // after `work`'s last change is drawn: what brings fields or buttons that
  // take the focus is done with the answer once `run` resolves.
  async run<T>(name: N, work: () => Promise<T>, failed: (e: unknown) => void): Promise<T | undefined> {
    if (this.busy !== null) return undefined;
    this.busy = name;
    return settled(work, failed, () => (this.busy = null));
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
    return settled(work, failed, () => (this.marks[key] = false));
  }
}

// The failure of a call a screen says in place (`show`), unless it was
// cancelled or isn't the back end's error: those go to the error toast.
// With `only`, just the errors of those codes are said in place.
export function saidInPlace(show: (e: CommandError) => void, only?: ReadonlySet<string>): (e: unknown) => void {
  return (e) => {
    const err = normalizeError(e);
    if (err.kind === 'command' && err.error.code !== 'cancelled' && (!only || only.has(err.error.code))) show(err.error);
    else showError(err);
  };
}

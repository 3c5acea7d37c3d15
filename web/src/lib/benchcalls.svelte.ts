// The calls of the MCP, test-client and bot-test pages. One named call runs
// at a time (its button disabled meanwhile). Dev mode being off turns the
// page into the offer to turn it on; a host that doesn't answer gives a
// banner with Retry while the page keeps its last data; news that isn't a
// fault is a calm notice; a failure the page shows in place is taken by
// `inline`; the rest go to the error toast.
import { normalizeError } from './bridge';
import { showDevError } from './dev';
import { SILENCE, STOPPED, onHostAnswer } from './devwatch';
import { errorText } from './phrases';
import type { CommandError } from './types';

// The host said nothing (devwatch's words for that).
export const HOST_DOWN = SILENCE;
// Outcomes said as a notice rather than an error.
export const NOTICE_CODES = new Set(['dev_test_none', 'dev_test_no_report', 'dev_client_not_ready', 'dev_clients_unavailable']);
// Codes whose host message carries the figures or names that matter (the
// memory, the running run, the scenarios found): shown as the host says them.
export const HOST_WORDED = new Set(['dev_budget', 'dev_test_busy', 'dev_test_unknown', 'dev_test_ambiguous']);

// The host's answers, counted for every page: the banner of its silence
// stands only until the next one.
const heard = $state({ answers: 0 });
onHostAnswer(() => heard.answers++);

export class BenchCalls {
  busy = $state<string | null>(null);
  off = $state(false);
  private silence = $state<{ error: CommandError; at: number } | null>(null);
  notice = $state<CommandError | null>(null);

  get down(): CommandError | null {
    return this.silence && this.silence.at === heard.answers ? this.silence.error : null;
  }
  set down(error: CommandError | null) {
    this.silence = error ? { error, at: heard.answers } : null;
  }

  async run<T>(name: string | null, work: () => Promise<T>, inline?: (e: CommandError) => boolean): Promise<T | undefined> {
    if (name) {
      if (this.busy) return undefined;
      this.busy = name;
    }
    try {
      const v = await work();
      this.down = null;
      return v;
    } catch (e) {
      const err = normalizeError(e);
      if (err.kind !== 'command') showDevError(err);
      else if (err.error.code === 'dev_mode_off') this.off = true;
      // A stopped host's word is a toast that stays, not the banner of a
      // silence the next answer takes away.
      else if (HOST_DOWN.has(err.error.code) && err.error.code !== STOPPED) this.down = err.error;
      else if (inline?.(err.error)) return undefined;
      else if (NOTICE_CODES.has(err.error.code)) this.notice = err.error;
      else showDevError(err);
      return undefined;
    } finally {
      if (name) this.busy = null;
    }
  }
}

// A failure's words: the host's own sentence where it names what matters.
export function benchErrorText(e: CommandError): string {
  return HOST_WORDED.has(e.code) && e.message ? e.message : errorText(e);
}

// Dev calls watched for a host that stops answering (stopped, or hung): a
// call that runs past WAIT_SIGN_MS shows the wait sign, and the host is then
// asked for its record, a call it answers at once when it runs. While that
// ask goes unanswered for PROBE_MS, every waiting call ends as
// `dev_host_stalled` ("The dev host isn't answering"); the page offers Retry,
// and nothing is sent again unasked (a late answer is dropped). While the
// host answers, long calls (a creation, a start) wait on, asked about again
// every PROBE_MS. Once the host answers again (a late answer, the probe's,
// any call's), what said it was silent goes: its error toasts, and what the
// pages said beside their calls (`onHostAnswer`). A call the host held when
// its process ended (`dev_host_stopped`) ends at once with that word, which
// stays when a new host answers: what the call began may be half done.
import { get, writable } from 'svelte/store';
import { invoke, normalizeError } from './bridge';
import { dismissToast, toasts } from './ui';
import type { CommandError } from './types';

export const WAIT_SIGN_MS = 1500;
export const PROBE_MS = 5000;
export const STALLED: CommandError = { code: 'dev_host_stalled', message: 'The dev host isn\'t answering.' };

// How many dev calls have waited past WAIT_SIGN_MS.
export const devWaiting = writable(0);
// The host itself hasn't answered the ask about it for QUIET_SIGN_MS: only
// then is the wait the host's. A call that waits on while the host answers
// (a creation waiting for a download service) isn't.
export const QUIET_SIGN_MS = 1000;
export const hostQuiet = writable(false);

const waiting = new Set<(e: CommandError) => void>();
let probing = false;

// The launcher's words for a host that said nothing; dev mode being off is
// the launcher's answer too, not the host's.
export const STOPPED = 'dev_host_stopped';
export const SILENCE = new Set(['dev_host_unreachable', 'dev_host_lost', 'dev_host_failed', 'dev_host_stalled', STOPPED]);
const answerHeard = new Set<() => void>();

// Calls `heard` each time the host answers; the returned function stops.
export function onHostAnswer(heard: () => void): () => void {
  answerHeard.add(heard);
  return () => answerHeard.delete(heard);
}

function hostAnswered(): void {
  for (const x of get(toasts)) if (x.error && SILENCE.has(x.error.code) && x.error.code !== STOPPED) dismissToast(x.id);
  for (const heard of [...answerHeard]) heard();
}

// A call's end that the host gave: an answer, or an error of its own.
function heardFrom(e: unknown): void {
  const err = normalizeError(e);
  if (err.kind === 'command' && !SILENCE.has(err.error.code) && err.error.code !== 'dev_mode_off') hostAnswered();
}

const after = (ms: number) => new Promise<'late'>((r) => setTimeout(() => r('late'), ms));

async function probe(): Promise<void> {
  if (probing) return;
  probing = true;
  try {
    while (waiting.size > 0) {
      const info = invoke('dev_host_info');
      info.then(hostAnswered, heardFrom);
      const quiet = setTimeout(() => hostQuiet.set(true), QUIET_SIGN_MS);
      const answered = await Promise.race([info.then(() => 'answered' as const, () => 'answered' as const), after(PROBE_MS)]);
      clearTimeout(quiet);
      hostQuiet.set(false);
      if (answered === 'late') {
        for (const stall of [...waiting]) stall(STALLED);
        break;
      }
      await after(PROBE_MS);
    }
  } finally {
    probing = false;
  }
}

// The answer that may still come for a call that ended as stalled: its
// error, as the call rejected with it, leads to it.
const lateWork = new WeakMap<object, Promise<unknown>>();
export function lateAnswer(e: unknown): Promise<unknown> | undefined {
  return e && typeof e === 'object' ? lateWork.get(e) : undefined;
}

// The call's answer, or `dev_host_stalled` when the host stops answering
// while it waits. Without `sign` the call is still watched (a silent host
// ends it as stalled) but shows no wait sign: its own lines show it goes on.
export function watchDevCall<T>(work: Promise<T>, sign = true): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let done = false;
    let shown = false;
    const end = () => {
      done = true;
      waiting.delete(stall);
      if (shown) devWaiting.update((n) => n - 1);
      shown = false;
    };
    const stall = (e: CommandError) => {
      if (done) return;
      end();
      const err = { ...e };
      lateWork.set(err, work);
      reject(err);
    };
    const timer = setTimeout(() => {
      if (done) return;
      if (sign) {
        shown = true;
        devWaiting.update((n) => n + 1);
      }
      waiting.add(stall);
      void probe();
    }, WAIT_SIGN_MS);
    work.then(
      (v) => {
        clearTimeout(timer);
        hostAnswered();
        if (done) return;
        end();
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        heardFrom(e);
        if (done) return;
        end();
        reject(e);
      },
    );
  });
}

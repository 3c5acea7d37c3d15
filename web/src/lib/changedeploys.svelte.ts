// The deploys on change of each dev server as runs: followed from the
// session's start (a save may start a build before any dev screen is
// opened), the newest one of each server kept with its lines, live, and a
// Stop that asks the host to end it (its build's processes killed, no jar
// placed). The Projects tab shows it; a failed build's toast leads there.
import { call } from './commands';
import { normalizeError } from './bridge';
import { showDevError } from './dev';
import { redrawPerFrame } from './redraw';
import { newRun, takeActionEvent, type RunView } from './workspaces';
import type { CommandError, DevActionEvent } from './types';

// The longest a run's new lines wait to be drawn: while they flood in, and in
// a hidden window (which draws no frames).
export const RUN_REDRAW_MS = 100;

// What a run's output pane follows: the run, a count bumped as its lines
// come, the run whose stop was asked for (until its end comes), a failure
// to say in place, and the way to stop it.
export interface ShownRun {
  readonly run: RunView | null;
  readonly version: number;
  readonly stopping: string | null;
  readonly error: CommandError | null;
  stop(): Promise<void>;
}

// Asks the host to stop the run that `shown` follows, marking it as being
// stopped until its end comes. A run that ended meanwhile has nothing to
// stop: its end is on its way, and nothing is said.
export async function stopShown(shown: { readonly run: RunView | null; stopping: string | null }): Promise<void> {
  const run = shown.run;
  if (!run || run.ended || shown.stopping === run.runId) return;
  shown.stopping = run.runId;
  try {
    await call('dev_action_cancel', { runId: run.runId });
  } catch (e) {
    const err = normalizeError(e);
    if (!(err.kind === 'command' && err.error.code === 'dev_action_not_running')) showDevError(err);
    if (!run.ended && shown.stopping === run.runId) shown.stopping = null;
  }
}

export class ChangeDeploy implements ShownRun {
  run = $state.raw<RunView | null>(null);
  version = $state(0);
  stopping = $state<string | null>(null);
  readonly error = null;
  // The project the run deploys.
  projectId = $state<string | null>(null);
  private readonly redraw = redrawPerFrame(() => this.version++, RUN_REDRAW_MS);

  take(e: DevActionEvent): void {
    if (this.run?.runId !== e.runId) {
      // A newer run takes the place of the one shown.
      this.run = newRun(e.runId, 'deploy');
      this.projectId = e.projectId ?? null;
      this.stopping = null;
      this.version++;
    }
    takeActionEvent(this.run, e);
    if (e.phase === 'end' && this.stopping === e.runId) this.stopping = null;
    this.redraw.schedule();
  }

  stop(): Promise<void> {
    return stopShown(this);
  }
}

const changeDeploys = new Map<string, ChangeDeploy>();
export function changeDeployOf(serverId: string): ChangeDeploy {
  let d = changeDeploys.get(serverId);
  if (!d) {
    d = new ChangeDeploy();
    changeDeploys.set(serverId, d);
  }
  return d;
}

// Every `dev_action` event: those of a deploy on change go to its server's.
export function takeChangeDeployEvent(e: DevActionEvent): void {
  if (e.action === 'deploy' && e.trigger === 'watch' && e.serverId) changeDeployOf(e.serverId).take(e);
}

// One call at a time on a dev screen: `busy` names the call that runs (its
// button is disabled meanwhile, so a page reload or a double click can't send
// it twice). A failure the screen shows in place is taken by `inline`; the
// rest go to the dev error path (dev mode off, host gone, the error toast).
import { call } from './commands';
import { normalizeError } from './bridge';
import { showDevError } from './dev';
import { on } from './events';
import { redrawPerFrame } from './redraw';
import { newRun, newRunId, takeActionAnswer, takeActionEvent, type RunView } from './workspaces';
import type { CommandError } from './types';

export class DevCalls {
  busy = $state<string | null>(null);

  async run<T>(name: string, work: () => Promise<T>, inline?: (e: CommandError) => boolean): Promise<T | undefined> {
    if (this.busy) return undefined;
    this.busy = name;
    try {
      return await this.quiet(work, inline);
    } finally {
      this.busy = null;
    }
  }

  // A call beside the others (a listing, a check): never blocks a button.
  async quiet<T>(work: () => Promise<T>, inline?: (e: CommandError) => boolean): Promise<T | undefined> {
    try {
      return await work();
    } catch (e) {
      const err = normalizeError(e);
      if (!(err.kind === 'command' && err.error.code !== 'dev_mode_off' && inline?.(err.error))) showDevError(err);
      return undefined;
    }
  }
}

// The longest a run's new lines wait to be drawn: while they flood in, and in
// a hidden window (which draws no frames).
export const RUN_REDRAW_MS = 100;

// The page's runs of one workspace's actions, one at a time: each run gets a
// run id of its own, and the `dev_action` events of that id (before and
// after the answer) fill its output; events of other runs are ignored. The
// output redraws once per frame, however many batches came in between. A
// run that goes on can be stopped: the host kills its program and answers
// the run as cancelled.
export class ActionRunner {
  run = $state.raw<RunView | null>(null);
  version = $state(0);
  error = $state<CommandError | null>(null);
  // The run whose stop was asked for, until its end comes.
  stopping = $state<string | null>(null);
  readonly calls = new DevCalls();
  private readonly redraw = redrawPerFrame(() => this.version++, RUN_REDRAW_MS);

  constructor(private readonly workspaceId: () => string) {}

  // Starts following `dev_action`; the returned function stops it.
  listen(): () => void {
    return on('dev_action', (e) => {
      if (this.run && takeActionEvent(this.run, e)) this.redraw.schedule();
    });
  }

  async start(action: string, args: string[], serverId?: string): Promise<void> {
    if (this.calls.busy) return;
    const runId = newRunId();
    const run = newRun(runId, action);
    this.run = run;
    this.error = null;
    this.version++;
    const workspaceId = this.workspaceId();
    const result = await this.calls.run(
      'run',
      () => call('dev_action_run', { action, workspaceId, args, runId, ...(serverId ? { serverId } : {}) }),
      (e) => {
        this.error = e;
        return true;
      },
    );
    if (result && this.run === run) {
      takeActionAnswer(run, result);
      this.version++;
    }
    if (this.stopping === runId) this.stopping = null;
  }

  // Asks the host to stop the run that goes on. A run that ended meanwhile
  // has nothing to stop: its end is on its way, and nothing is said.
  async stop(): Promise<void> {
    const run = this.run;
    if (!run || run.ended || this.stopping === run.runId) return;
    this.stopping = run.runId;
    const answer = await this.calls.quiet(
      () => call('dev_action_cancel', { runId: run.runId }),
      (e) => e.code === 'dev_action_not_running',
    );
    if (!answer && !run.ended && this.stopping === run.runId) this.stopping = null;
  }
}

// The session's runners, one per workspace, each following `dev_action` from
// its first use: a run and its output outlive the page, and a run still going
// keeps a second one from starting when the page is opened again.
const runners = new Map<string, ActionRunner>();
export function actionRunnerFor(workspaceId: string): ActionRunner {
  let runner = runners.get(workspaceId);
  if (!runner) {
    runner = new ActionRunner(() => workspaceId);
    runner.listen();
    runners.set(workspaceId, runner);
  }
  return runner;
}

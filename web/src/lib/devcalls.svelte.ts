// One call at a time on a dev screen: `busy` names the call that runs (its
// button is disabled meanwhile, so a page reload or a double click can't send
// it twice). A failure the screen shows in place is taken by `inline`; the
// rest go to the dev error path (dev mode off, host gone, the error toast).
import { call } from './commands';
import { normalizeError } from './bridge';
import { showDevError } from './dev';
import { on } from './events';
import { redrawPerFrame } from './redraw';
import { RUN_REDRAW_MS, stopShown, type ShownRun } from './changedeploys.svelte';
import { newRun, newRunId, takeActionAnswer, takeActionEvent, type RunView } from './workspaces';
import type { ActionResult, CommandError, DeployResult, Project } from './types';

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

export { RUN_REDRAW_MS };

// The page's runs of one workspace's actions, one at a time: each run gets a
// run id of its own, and the `dev_action` events of that id (before and
// after the answer) fill its output; events of other runs are ignored. The
// output redraws once per frame, however many batches came in between. A
// run that goes on can be stopped: the host kills its program and answers
// the run as cancelled.
export class ActionRunner implements ShownRun {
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
    const workspaceId = this.workspaceId();
    await this.launch(action, (runId) => call('dev_action_run', { action, workspaceId, args, runId, ...(serverId ? { serverId } : {}) }));
  }

  // A run through `work`, given the run's id: an answer that is the run's
  // record ends it; a failure is said in place.
  protected async launch(action: string, work: (runId: string, run: RunView) => Promise<ActionResult | null>): Promise<void> {
    if (this.calls.busy) return;
    const runId = newRunId();
    const run = newRun(runId, action);
    this.run = run;
    this.error = null;
    this.version++;
    const result = await this.calls.run(
      'run',
      () => work(runId, run),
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

  // Asks the host to stop the run that goes on.
  stop(): Promise<void> {
    return stopShown(this);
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

// A linked project's deploy into its server, run as an action is: its own
// run id, the build's lines live, Stop, and its end record (how it ended,
// how long it ran, every line shown); the deploy's report goes to `report`.
// One deploy at a time per server from the page: `project` names the one
// that goes on.
export class ProjectDeployRunner extends ActionRunner {
  project = $state<string | null>(null);
  // The records made up from the answer while the end event hadn't come:
  // the event's own replaces them when it comes.
  private readonly madeUp = new WeakSet<ActionResult>();

  constructor(private readonly serverId: string) {
    super(() => '');
  }

  override listen(): () => void {
    const off = super.listen();
    const offEnd = on('dev_action', (e) => {
      const run = this.run;
      if (!run || e.runId !== run.runId || e.phase !== 'end' || !e.result || !run.result || !this.madeUp.has(run.result)) return;
      run.result = e.result;
      this.version++;
    });
    return () => {
      off();
      offEnd();
    };
  }

  async deploy(p: Project, report: (r: DeployResult) => void): Promise<void> {
    if (this.calls.busy) return;
    const serverId = this.serverId;
    const projectId = String(p.id ?? '');
    this.project = String(p.name ?? p.id ?? '');
    const started = Date.now();
    // The record the run's end event brings, else one made from the answer.
    const ended = (run: RunView, made: () => ActionResult): ActionResult => {
      if (run.result) return run.result;
      const result = made();
      this.madeUp.add(result);
      return result;
    };
    const base = (run: RunView): ActionResult => ({ workspace: '', action: 'deploy', argv: [], ok: false, timedOut: false, ms: Date.now() - started, output: [], lines: Math.max(0, run.lines.total - (p.buildCommand ? 1 : 0)) });
    await this.launch('deploy', async (runId, run) => {
      try {
        // A project with a build command is built first: the host builds
        // only when asked.
        const r = await call('dev_deploy', p.buildCommand ? { serverId, projectId, build: true, runId } : { serverId, projectId, runId });
        if (r && r.serverId === serverId) report(r);
        return ended(run, () => ({ ...base(run), ok: r.outcome !== 'build_failed', ms: r.ms ?? Date.now() - started, ...(r.build?.exitCode !== undefined ? { exitCode: r.build.exitCode } : {}) }));
      } catch (e) {
        const err = normalizeError(e);
        if (err.kind === 'command' && err.error.code === 'cancelled') return ended(run, () => ({ ...base(run), cancelled: true }));
        throw e;
      }
    });
  }
}

// The session's deploy runners, one per server: a deploy and its output
// outlive the page, and one still going keeps a second from starting when
// the page is opened again.
const projectRunners = new Map<string, ProjectDeployRunner>();
export function projectRunnerFor(serverId: string): ProjectDeployRunner {
  let runner = projectRunners.get(serverId);
  if (!runner) {
    runner = new ProjectDeployRunner(serverId);
    runner.listen();
    projectRunners.set(serverId, runner);
  }
  return runner;
}

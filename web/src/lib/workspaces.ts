// Workspaces on the dev bench: the list (from `dev_workspaces_list`, then
// `dev_workspaces_changed`), the output of action runs the page started
// (filled by `dev_action` events of their run id), and the small pieces of
// logic the workspace screens share: deploy arguments, the settings patch,
// manifest problems and share addresses.
import { writable } from 'svelte/store';
import { t } from './phrases';
import { TextRing } from './ring';
import type { ActionResult, CheckProblem, DeployTurnHolder, DevActionEvent, SettingsView, ShareLinkStatus, ShareStatus, WorkspaceDeployRecord, WorkspaceSummary } from './types';

export const workspaces = writable<{ list: WorkspaceSummary[]; loaded: boolean }>({ list: [], loaded: false });

export function replaceWorkspaces(list: WorkspaceSummary[]): void {
  workspaces.set({ list, loaded: true });
}

// ---- Action runs -------------------------------------------------------

// The lines an output pane keeps of one run; older ones leave the front.
export const RUN_CAPACITY = 200_000;

export interface RunView {
  runId: string;
  action: string;
  started: boolean;
  ended: boolean;
  // Lines from the run's events, in the order they came.
  lines: TextRing;
  // The answer of `dev_action_run` (or the end event's result).
  result?: ActionResult;
  // A deploy that waits for its server's deploy turn: whose turn it waits
  // for, until its start.
  waitsFor?: DeployTurnHolder | null;
  version: number;
}

// A run id of the page's own: unique within the page's life, so events of
// another run (a CLI's, an agent's, an earlier one) never fill this pane.
let runCount = 0;
export function newRunId(): string {
  runCount++;
  const random = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID().slice(0, 8) : Math.random().toString(36).slice(2, 10);
  return `page-${Date.now().toString(36)}-${runCount}-${random}`;
}

export function newRun(runId: string, action: string, capacity = RUN_CAPACITY): RunView {
  return { runId, action, started: false, ended: false, lines: new TextRing(capacity), version: 0 };
}

// Takes one `dev_action` event into the run it belongs to; events of any
// other run are left alone (false).
export function takeActionEvent(run: RunView, e: DevActionEvent): boolean {
  if (e.runId !== run.runId) return false;
  if (e.waitsFor) run.waitsFor = e.waitsFor;
  if (e.phase === 'start') {
    run.started = true;
    run.waitsFor = null;
  }
  if (e.lines?.length) run.lines.append(e.lines);
  if (e.phase === 'end') {
    run.ended = true;
    run.waitsFor = null;
    if (e.result && !run.result) run.result = e.result;
  }
  run.version++;
  return true;
}

// The answer: kept as the run's result; when no event of the run came at
// all (a host that doesn't relay them), the answer's kept lines are shown.
export function takeActionAnswer(run: RunView, result: ActionResult): void {
  run.result = result;
  run.ended = true;
  if (run.lines.total === 0 && !run.started) run.lines.append(result.output);
  run.version++;
}

// ---- Deploy ------------------------------------------------------------

export type DeployMode = 'auto' | 'reload' | 'restart' | 'force';
export interface DeployChoice {
  mode: DeployMode;
  dryRun: boolean;
  relaunch: boolean;
  instance?: string;
}

// The deploy tab's projects from the project param's values: the host lists
// the `deploy.projects` entries as written beside the folders their patterns
// match; a pattern is no project to deploy, so it is set apart.
export function deployProjects(values: readonly string[]): { projects: string[]; patterns: string[] } {
  const projects: string[] = [];
  const patterns: string[] = [];
  for (const v of values) (/[*?[]/.test(v) ? patterns : projects).push(v);
  return { projects, patterns };
}

// The arguments of the built-in deploy action for one project, in the order
// its command line takes them: the project, the mode, the instance, then
// --relaunch and --dry-run.
export function deployArgs(project: string, c: DeployChoice): string[] {
  const args = [project];
  if (c.mode !== 'auto') args.push(`--${c.mode}`);
  const instance = c.instance?.trim();
  if (instance) args.push('--instance', instance);
  if (c.relaunch) args.push('--relaunch');
  if (c.dryRun) args.push('--dry-run');
  return args;
}

// A proposed server's kind, with its flavor when that says more (a Paper
// server's flavor "paper" says nothing more, nor does "unknown").
export function kindWithFlavor(kind: string, flavor: string): string {
  return flavor === kind || flavor === 'unknown' || flavor === '' ? kind : `${kind} · ${flavor}`;
}

// A workspace server's kind and Minecraft version, or the kind alone with a
// word that the version isn't known.
export function kindAndVersion(kind: string | undefined, version: string | undefined): string {
  const k = kind ?? '';
  if (version && version !== 'unknown') return `${k} ${version}`.trim();
  return k ? t('dev.ws.kindNoVersion', { kind: k }) : '';
}

// How long a run took, in words: milliseconds under a second, then seconds
// with a tenth, then minutes and seconds.
export function runTime(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.round(ms))} ms`;
  if (ms < 60_000) return `${(Math.floor(ms / 100) / 10).toFixed(1)} s`;
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)} min ${s % 60} s`;
}

// The jars a deploy put in place (or would, in a dry run), from its record:
// each plugin jar where it went (shown from the workspace's folder when it
// is inside it), then each client mod with the instance it went into.
export interface PlacedJar {
  where: string;
  file: string;
}
export function deployPlacedJars(deploy: Pick<WorkspaceDeployRecord, 'replaced' | 'clients'> | undefined, root: string): PlacedJar[] {
  if (!deploy) return [];
  const base = root.endsWith('/') ? root : `${root}/`;
  const shown = (p: string) => (p.startsWith(base) ? p.slice(base.length) : p);
  return [...deploy.replaced.map((r) => ({ where: r.plugin, file: shown(r.to) })), ...deploy.clients.map((c) => ({ where: c.instance, file: c.jar }))];
}

// What one server did after a deploy (or would do, in a dry run).
export type DeployStepName = 'reload' | 'restart' | 'setup' | 'force' | 'current' | 'stopped';
export interface DeployServerStep {
  server: string;
  step: DeployStepName;
  reason?: string;
}

// The servers' steps of a deploy run, from the deploy's own record that the
// host puts in the run's answer (never from the run's lines, which a build
// can print anything into): a step this page has no words for is left out,
// each server's first entry counts, and the steps come in the workspace's
// server order (servers it doesn't list after them, in the record's order).
// A run without the record (not a deploy, or no answer yet) has none.
const STEP_NAMES: ReadonlySet<string> = new Set<DeployStepName>(['reload', 'restart', 'setup', 'force', 'current', 'stopped']);
export function deployServerSteps(deploy: Pick<WorkspaceDeployRecord, 'servers'> | undefined, servers: readonly string[]): DeployServerStep[] {
  if (!deploy) return [];
  const found = new Map<string, DeployServerStep>();
  for (const s of deploy.servers) {
    if (!STEP_NAMES.has(s.step) || found.has(s.server)) continue;
    found.set(s.server, { server: s.server, step: s.step as DeployStepName, ...(s.reason ? { reason: s.reason } : {}) });
  }
  const rank = (id: string) => {
    const i = servers.indexOf(id);
    return i < 0 ? servers.length : i;
  };
  return [...found.values()].sort((a, b) => rank(a.server) - rank(b.server));
}

// ---- Settings ----------------------------------------------------------

// What the host shows in place of a secret's value until it is revealed.
export const SECRET_MASK = '\u2022'.repeat(8);

// The values `dev_workspace_settings_set` gets: only the keys whose edited
// value differs from the view's, and never the mask as a secret's value (the
// host would keep the stored value anyway; sending it would list the key as
// changed to the user).
export function settingsChanges(view: SettingsView, edits: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of view.settings) {
    if (!(s.key in edits)) continue;
    const next = edits[s.key];
    if (s.secret && (next === SECRET_MASK || (next === '' && s.set))) continue;
    if (next === (s.value ?? '')) continue;
    out[s.key] = next;
  }
  return out;
}

// ---- Manifest problems -------------------------------------------------

// Problems in the order of the text: by line, then column; those without a
// place (line 0) last, in the order the host gave them.
export function sortProblems(list: readonly CheckProblem[]): CheckProblem[] {
  const key = (p: CheckProblem) => (p.line > 0 ? p.line : Number.MAX_SAFE_INTEGER);
  return list
    .map((p, i) => ({ p, i }))
    .sort((a, b) => key(a.p) - key(b.p) || (a.p.column ?? 0) - (b.p.column ?? 0) || a.i - b.i)
    .map(({ p }) => p);
}

// The offset in `text` of a 1-based line and column (a whole line when no
// column), clamped to the line's end and the text's end.
export function lineOffset(text: string, line: number, column?: number): number {
  if (line <= 1 && !column) return 0;
  let at = 0;
  for (let l = 1; l < line; l++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) return text.length;
    at = nl + 1;
  }
  let end = text.indexOf('\n', at);
  if (end < 0) end = text.length;
  return Math.min(at + Math.max(0, (column ?? 1) - 1), end);
}

// ---- Shares ------------------------------------------------------------

// What is wrong with a share, in words, as soon as the host says so: a relay
// that can't be reached (the host trying again, or given up). The relay's
// own words stay in `error`, for the details.
export function shareTrouble(s: Pick<ShareStatus, 'state' | 'relay'>): string | undefined {
  if (s.state === 'reconnecting') return t('dev.share.retrying', { relay: s.relay });
  if (s.state === 'failed') return t('dev.share.unreachable', { relay: s.relay });
  return undefined;
}

// The address a guest joins with: the share's address when the relay gave
// one, else nothing yet. Surrounding white space never reaches the copy.
export function shareAddress(s: Pick<ShareStatus, 'address'> | ShareLinkStatus): string | undefined {
  const a = s.address?.trim();
  return a ? a : undefined;
}

// A link's line: its label and its address, or its prefix while the relay
// hasn't given it one.
export function shareLinkText(link: ShareLinkStatus): string {
  const a = shareAddress(link);
  return `${link.label}: ${a ?? `${link.prefix}\u2026`}`;
}

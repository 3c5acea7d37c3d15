// What a dev server's page and its tabs share: the server's record as the
// host last gave it, the page's one call at a time, and what each tab keeps
// while another is shown (a tab comes back as it was left, and the events
// that feed a tab arrive whichever tab is open).
import { untrack } from 'svelte';
import { call } from '../../lib/commands';
import { normalizeError } from '../../lib/bridge';
import { HOST_DOWN } from '../../lib/benchcalls.svelte';
import { devConsole, showDevError } from '../../lib/dev';
import { onHostAnswer } from '../../lib/devwatch';
import { on } from '../../lib/events';
import { OneCall } from '../../ui/busy.svelte';
import type {
  CommandError,
  ConsoleAnswer,
  DeployResult,
  DeploySummary,
  DevServerInfo,
  DevSnapshot,
  ExceptionGroup,
  FilesResult,
  ServerRunSummary,
  ServerStats,
} from '../../lib/types';

export class ServerPage {
  info = $state<DevServerInfo | null>(null);
  // An id the host knows no server by (an old link, a typo) gets the page
  // that says so and the way back, not a server's controls.
  unknown = $state(false);
  private readonly calls = new OneCall();
  get busy(): string | null {
    return this.calls.busy;
  }
  // A server whose Java can't be had while a newer one is installed: the
  // choice of that one for this server alone (its starts in this session,
  // which its restarts keep), never the launcher's Java of a version.
  javaChoice = $state<{ error: CommandError; major: number; newer: number; path: string } | null>(null);
  // An act refused because the server's folder is no longer the one it was
  // made or adopted with: said on the page with its way on (Use this folder).
  moved = $state<CommandError | null>(null);
  // Once the host has answered for the server its tabs read their own.
  readonly known = $derived(this.info !== null);

  // Console: the stored lines first, then the live ones.
  readonly ring = $derived.by(() => devConsole.ring(this.serverId));
  command = $state('');
  // The stored lines were read (an empty console then says so), or what
  // kept them from being read (an outside server's files, say), said in the
  // pane: the page asked on its own, so it is no error toast.
  consoleRead = $state(false);
  consoleTrouble = $state<CommandError | null>(null);
  // A console command whose reply is collected: until a line matches, or
  // the server is quiet, within a time limit.
  ask = $state({ until: '', quietMs: null as number | null, timeoutMs: null as number | null });
  reply = $state<ConsoleAnswer | null>(null);
  sentUnanswered = $state(false);

  stats = $state<ServerStats[]>([]);
  // The newest deploy report of a project linked to this server.
  lastDeploy = $state<DeployResult | null>(null);

  // The exceptions of one run: the current one (which the live events
  // feed), the one before, a numbered one, or all of them.
  problems = $state<ExceptionGroup[]>([]);
  runs = $state<ServerRunSummary[]>([]);
  runPick = $state('current');
  private problemsAsked = 0;

  files = $state<FilesResult | null>(null);
  path = $state('');
  fileText = $state<string | null>(null);
  editing = $state('');
  // The text in the box is the one just saved (a sign beside Save).
  fileSaved = $state(false);
  // A file is open with an edit not written back.
  readonly unsaved = $derived(this.fileText !== null && this.editing !== this.fileText);
  // Asks whether to discard that edit, `go` running on Discard (the page's
  // question, which a way out of the Files tab's own puts too).
  askDiscard: (go: () => void) => void = (go) => go();

  snapshots = $state<DevSnapshot[]>([]);
  snapName = $state('');
  private snapshotsAsked = 0;

  tools = $state<unknown>(null);
  toolsTrouble = $state<CommandError | null>(null);
  tool = $state('');
  args = $state('{}');
  argsBad = $state(false);
  toolAnswer = $state<string | null>(null);

  constructor(private readonly id: () => string) {}

  get serverId(): string {
    return this.id();
  }

  run<T>(name: string, work: () => Promise<T>): Promise<T | undefined> {
    return this.calls.run(name, work, (e) => {
      if (!this.offerNewerJava(e) && !this.noteMoved(e)) showDevError(e, this.load);
    });
  }

  noteMoved(e: unknown): boolean {
    const err = normalizeError(e);
    if (err.kind !== 'command' || err.error.code !== 'dev_server_folder_moved') return false;
    this.moved = err.error;
    return true;
  }

  private offerNewerJava(e: unknown): boolean {
    const err = normalizeError(e);
    if (err.kind !== 'command' || err.error.code !== 'dev_java_unavailable') return false;
    const p = err.error.params ?? {};
    if (typeof p.newerPath !== 'string' || typeof p.major !== 'number' || typeof p.newer !== 'number') return false;
    this.javaChoice = { error: err.error, major: p.major, newer: p.newer, path: p.newerPath };
    return true;
  }

  // A failure of a read the page makes on its own: in its pane, unless it
  // is the host or dev mode that failed.
  paneTrouble(e: unknown): CommandError | null {
    const err = normalizeError(e);
    this.noteMoved(err);
    if (err.kind === 'command' && err.error.code !== 'dev_mode_off' && !HOST_DOWN.has(err.error.code)) return err.error;
    showDevError(err, this.load);
    return null;
  }

  readonly load = async (): Promise<void> => {
    try {
      this.info = await call('dev_server_get', { serverId: this.serverId });
      this.unknown = false;
    } catch (e) {
      const err = normalizeError(e);
      if (err.kind === 'command' && err.error.code === 'dev_unknown_server') {
        this.unknown = true;
        return;
      }
      showDevError(err, this.load);
    }
    if (this.ring.length === 0) {
      try {
        const view = await call('dev_server_logs', { serverId: this.serverId });
        this.consoleRead = true;
        this.consoleTrouble = null;
        const lines = view.lines;
        // Live lines may have come meanwhile: keep them after the stored ones.
        const ring = this.ring;
        const newest = ring.length ? ring.at(0)!.seq : Infinity;
        const older = lines.filter((l) => l.seq < newest);
        if (older.length) {
          const kept = Array.from({ length: ring.length }, (_, i) => ring.at(i)!);
          ring.clear();
          devConsole.append(this.serverId, [...older, ...kept]);
        }
      } catch (e) {
        this.consoleTrouble = this.paneTrouble(e);
      }
    }
  };

  // Follows the events of this server; the returned function stops.
  listen(): () => void {
    const offs = [
      on('dev_stats', (e) => {
        if (e.serverId === this.serverId) this.stats = [...this.stats.slice(-599), e.sample];
      }),
      on('dev_deploy', (e) => {
        if (e.serverId !== this.serverId) return;
        this.lastDeploy = e;
        this.keepLastDeploy(e);
      }),
      on('dev_servers_changed', (list) => this.keepWatchStates(list)),
      on('dev_exception', (e) => {
        if (e.serverId !== this.serverId || this.runPick !== 'current') return;
        const group = e.group;
        this.problems = [...this.problems.filter((p) => p.key !== group.key), group];
      }),
      // A sent command's unanswered notice goes once the host is heard
      // from: a new line in the console, or an answer.
      on('dev_log', (e) => {
        if (e.serverId === this.serverId && e.lines.length > 0) this.sentUnanswered = false;
      }),
      onHostAnswer(() => (this.sentUnanswered = false)),
    ];
    return () => offs.forEach((off) => off());
  }

  // A deploy's summary into its project's record as the server keeps it
  // (a deploy on change too), without reading the whole record again.
  private keepLastDeploy(d: DeployResult): void {
    const info = this.info;
    if (!info || !Array.isArray(info.projects)) return;
    const summary: DeploySummary = {
      at: d.at,
      jar: d.jar ?? null,
      ms: d.ms,
      outcome: d.outcome,
      problems: (d.problems?.length ?? 0) + (d.exceptions?.length ?? 0),
    };
    this.info = { ...info, projects: info.projects.map((p) => (p.id === d.projectId ? { ...p, lastDeploy: summary } : p)) };
  }

  // How each watched project follows its folder, as the host says it as it
  // changes (a watch note goes out in the servers' list): into the record.
  private keepWatchStates(list: DevServerInfo[]): void {
    const info = this.info;
    const now = list.find((s) => s.id === this.serverId)?.projects;
    if (!info || !Array.isArray(info.projects) || !Array.isArray(now)) return;
    const states = new Map(now.map((p) => [p.id, p.watchState]));
    this.info = {
      ...info,
      projects: info.projects.map((p) => {
        if (!states.has(p.id)) return p;
        const { watchState: _, ...rest } = p;
        const state = states.get(p.id);
        return state ? { ...rest, watchState: state } : rest;
      }),
    };
  }

  async loadProblems(): Promise<void> {
    const asked = ++this.problemsAsked;
    const pick = this.runPick;
    const serverId = this.serverId;
    try {
      const p = await call('dev_server_exceptions', pick === 'current' ? { serverId } : { serverId, run: pick });
      if (asked === this.problemsAsked) this.problems = p;
    } catch (e) {
      showDevError(e);
    }
  }

  // The snapshots' list is a read beside the page's one call: one that
  // waited its turn behind a stop or a create would be dropped, the list
  // left as it was, and one that held the page would turn its buttons off
  // meanwhile. The newest read's answer is the one kept.
  async loadSnapshots(): Promise<void> {
    const asked = ++this.snapshotsAsked;
    try {
      const list = await call('dev_snapshots_list', { serverId: this.serverId });
      if (asked === this.snapshotsAsked) this.snapshots = list;
    } catch (e) {
      showDevError(e, this.load);
    }
  }
}

// A tab's reads as it opens, once the host has answered for the server (an
// unknown id asks for nothing more). Called as the tab is set up.
export function onOpen(page: () => ServerPage, read: () => void): void {
  $effect(() => {
    if (page().known) untrack(read);
  });
}

// What the bench home's cards keep and do: the host's record, the dev
// settings, the MCP and resume figures, the page's one call at a time, and
// the clean, command-line tool, agent and adopt actions with their dialogs.
import { fromStore } from 'svelte/store';
import { call } from '../../lib/commands';
import { normalizeError } from '../../lib/bridge';
import { agoText, t } from '../../lib/phrases';
import { cleanTotals, cliStatus, devServers, devSettingsPatch, isCalm, mcpNotes, requestOf, showDevError, withoutToken } from '../../lib/dev';
import { on } from '../../lib/events';
import { clearToasts, toast } from '../../lib/ui';
import type { AgentFileKept, AgentSetupReport, CommandError, DevRecord, DevSettings, McpInfo, ResumeInfo } from '../../lib/types';
import { OneCall } from '../../ui/busy.svelte';

export const KINDS = ['paper', 'velocity', 'vanilla', 'fabric'];
export const EXTERNAL_TEXTS = ['version', 'rconHost', 'rconPassword', 'stewardUrl', 'stewardToken', 'pluginsDir'] as const;
type Form = Record<string, string | number | null>;

// The host's figures in words: its version, process and start.
export const hostLine = (h: DevRecord): string =>
  t('dev.hostLine', {
    version: String(h.version ?? '?'),
    pid: String(h.pid ?? '?'),
    started: typeof h.startedAt === 'string' ? agoText(h.startedAt) : '',
  });
// The memory the machine has free, when the host says it.
export const freeMb = (h: DevRecord): number | null => {
  const mb = h.availableMemoryMb;
  return typeof mb === 'number' && Number.isFinite(mb) ? mb : null;
};
export const mask = (s: unknown): string => (typeof s === 'string' && s ? '•'.repeat(Math.min(24, s.length)) : '');

// What an agent set-up left as it was: each file that differs, an
// `.mcp.json` with the command its own entry runs, then each link out of
// the folder with where it leads, each file outside that Replace would
// overwrite whole, and each file of another user it refused, with whose.
const isOut = (k: AgentFileKept) => k.why.startsWith('leads_');
const REPLACE_OUTSIDE = 'replace_outside';
export const differs = (k: AgentFileKept): boolean => !isOut(k) && k.why !== REPLACE_OUTSIDE;
export const outFiles = (r: AgentSetupReport, only?: string): string =>
  r.kept.filter((k) => isOut(k) && (!only || k.why === only)).map((k) => `${k.file} → ${k.leadsTo}`).join(', ');
// The files outside that only a confirmed Replace overwrites, where they are.
export const outsideToReplace = (r: AgentSetupReport): string[] =>
  r.kept.filter((k) => k.why === REPLACE_OUTSIDE && k.leadsTo).map((k) => k.leadsTo!);
export const keptText = (r: AgentSetupReport): string => {
  const differ = r.kept.filter(differs).map((k) => (k.command ? `${k.file} (${k.command})` : k.file));
  const out = outFiles(r);
  const whole = r.kept.filter((k) => k.why === REPLACE_OUTSIDE).map((k) => `${k.file} → ${k.leadsTo}`);
  const refused = (r.refused ?? []).map((f) => t('dev.agentRefusedFile', { file: f.leadsTo ? `${f.file} → ${f.leadsTo}` : f.file, owner: f.owner }));
  return [
    differ.length ? t('dev.agentKept', { dir: r.dir, files: differ.join(', ') }) : '',
    out ? t('dev.agentOut', { files: out }) : '',
    whole.length ? t('dev.agentOutsideKept', { files: whole.join(', ') }) : '',
    refused.length ? t('dev.agentRefused', { files: refused.join(', ') }) : '',
  ].filter(Boolean).join(' ');
};

// An outside server needs a name and an address (host, or host:port).
const ADDRESS = /^(\[[0-9a-fA-F:.]+\]|[A-Za-z0-9.-]+)(:(\d{1,5}))?$/;
function addressOk(text: string): boolean {
  const m = ADDRESS.exec(text.trim());
  return !!m && (!m[3] || (Number(m[3]) >= 1 && Number(m[3]) <= 65535));
}

export class BenchHome {
  off = $state(false);
  host = $state<DevRecord | null>(null);
  loaded = $state(false);
  devSettings = $state<DevSettings | null>(null);
  resume = $state<ResumeInfo | null>(null);
  mcp = $state<McpInfo | null | undefined>(undefined);
  cliError = $state<CommandError | null>(null);
  notice = $state<CommandError | null>(null);
  showToken = $state(false);
  creating = $state(false);
  readonly eulaAccepted = $derived(typeof this.devSettings?.eulaAcceptedAt === 'string');

  private readonly calls = new OneCall();
  get busy(): string | null {
    return this.calls.busy;
  }
  private readonly cli = fromStore(cliStatus);

  // Dev settings: every value a user sets by hand; only changed keys go,
  // and the host's answer is what the form shows next.
  edits = $state<Record<string, string>>({});
  clearToken = $state(false);
  settingsError = $state<CommandError | null>(null);

  // Clean: the dry run's figures first, then the real clean after a confirm.
  preview = $state<ReturnType<typeof cleanTotals> | null>(null);

  // Adopting: a folder the bench didn't create (picked first, then named,
  // its jar, kind and memory when the host can't tell), or a server that
  // runs elsewhere, reached over RCON or its Steward MCP.
  folder = $state<Form | null>(null);
  external = $state<Form | null>(null);
  externalErrors = $state<{ name?: string; address?: string }>({});

  // One named call at a time on this page (a call without a name runs
  // beside it); a refusal for dev mode being off turns the page into the
  // offer to turn it on.
  run<T>(name: string | null, work: () => Promise<T>, inline?: (e: CommandError) => boolean): Promise<T | undefined> {
    const failed = (e: unknown) => {
      const err = normalizeError(e);
      if (err.kind === 'command' && err.error.code === 'dev_mode_off') this.off = true;
      else if (err.kind === 'command' && inline?.(err.error)) return;
      else if (err.kind === 'command' && isCalm(err.error)) this.notice = err.error;
      else showDevError(err, this.load);
    };
    if (name) return this.calls.run(name, work, failed);
    return work().catch((e) => {
      failed(e);
      return undefined;
    });
  }

  // The dev host that took over, when that is why the cards are read again.
  private tookOver: number | undefined;

  readonly load = async (): Promise<void> => {
    const tookOver = this.tookOver;
    this.tookOver = undefined;
    this.off = false;
    const [status, info, ds, res, m, servers, cli] = await Promise.all([
      this.run(null, () => call('dev_status')),
      this.run(null, () => call('dev_host_info')),
      this.run(null, () => call('dev_settings_get')),
      this.run(null, () => call('dev_resume_info')),
      this.run(null, () => call('dev_mcp_info')),
      this.run(null, () => call('dev_servers_list')),
      this.run(null, () => call('dev_cli_status')),
    ]);
    this.loaded = true;
    // The host's record is kept without its token.
    this.host = status || info ? { ...status?.machine, ...(info ? withoutToken(info) : {}) } : null;
    this.devSettings = ds ?? null;
    this.resume = res ?? null;
    mcpNotes.read(m, tookOver ?? info?.pid);
    this.mcp = m;
    if (servers) devServers.replace(servers);
    if (cli) cliStatus.set(cli);
  };

  // A dev host that replaced the one the cards were read from (it died, or
  // another version took over) is read again: its process, address and MCP.
  // The returned function stops following.
  listen(): () => void {
    return on('dev_host_changed', (e) => {
      this.tookOver = typeof e.pid === 'number' ? e.pid : undefined;
      this.load();
    });
  }

  readonly readSettings = async (): Promise<void> => {
    const d = await this.run(null, () => call('dev_settings_get'));
    if (d) this.devSettings = d;
  };

  readonly acceptEula = async (): Promise<void> => {
    if ((await this.run('eula', () => call('dev_eula_accept'))) !== undefined) this.devSettings = (await this.run(null, () => call('dev_settings_get'))) ?? this.devSettings;
  };

  // The settings typed and not saved (their keys), which a leave or a quit
  // asks about first.
  get unsavedSettings(): string[] {
    return Object.keys(this.settingsPatch());
  }
  private settingsPatch(): Record<string, unknown> {
    return this.devSettings ? devSettingsPatch(this.devSettings, this.edits, this.clearToken ? ['mcpToken'] : []) : {};
  }

  // True once what was typed is saved (or nothing was).
  readonly saveSettings = async (e?: Event): Promise<boolean> => {
    e?.preventDefault();
    const patch = this.settingsPatch();
    if (Object.keys(patch).length === 0) return true;
    this.settingsError = null;
    const next = await this.run('settings', () => call('dev_settings_set', { patch }), (err) => {
      this.settingsError = err;
      return true;
    });
    if (!next) return false;
    {
      this.devSettings = next;
      this.edits = {};
      this.clearToken = false;
      toast(t('dev.saved'));
      // The host starts its MCP anew with the new token: the card shows the
      // new endpoint, said as one the same host changed.
      if ('mcpToken' in patch) {
        const m = await this.run(null, () => call('dev_mcp_info'));
        mcpNotes.read(m, typeof this.host?.pid === 'number' ? this.host.pid : undefined);
        if (m !== undefined) this.mcp = m;
      }
    }
    return true;
  };
  shownValue(k: keyof DevSettings): string {
    return this.edits[k] ?? (this.devSettings?.[k] == null ? '' : String(this.devSettings[k]));
  }
  edit(key: string, value: string): void {
    this.edits = { ...this.edits, [key]: value };
  }

  readonly cleanPreview = async (): Promise<void> => {
    const r = await this.run('clean', () => call('dev_clean', { dryRun: true }));
    if (r) this.preview = cleanTotals(r);
  };
  readonly cleanNow = async (): Promise<void> => {
    this.preview = null;
    const r = await this.run('clean', () => call('dev_clean', {}));
    // What it left alone stays said until dismissed.
    const left = r ? cleanTotals(r).left : [];
    if (r) toast([t('dev.cleaned'), ...left].join(' '), left.length ? 'error' : 'info', undefined, undefined, !!left.length);
  };

  async setCli(kind: 'install' | 'remove'): Promise<void> {
    this.cliError = null;
    const next = await this.run(`cli-${kind}`, () => call(kind === 'install' ? 'dev_cli_install' : 'dev_cli_remove'), (e) => {
      if (!e.code.startsWith('cli_')) return false;
      this.cliError = e;
      return true;
    });
    if (next) cliStatus.set(next);
  }

  resumeServers(): void {
    this.run('resume', () => call('dev_resume', {}));
  }

  // The last agent set-up's report while it left files as they were (they
  // differ from what it writes), until they are replaced.
  agentKept = $state<AgentSetupReport | null>(null);
  // Asking whether to write through the links out of the folder; once
  // confirmed, the set-ups of that folder (Replace too) write through them.
  agentAsk = $state(false);
  // Asking whether to replace whole the files outside that a forced
  // set-up left (each named with where it is); the second press replaces
  // exactly those.
  agentReplaceAsk = $state(false);
  private through = '';

  // The MCP's notices go once an agent is set up again from here.
  readonly agentSetup = async (): Promise<void> => {
    await this.run('agent', async () => {
      const dir = await call('plugin:dialog|open', { title: t('dev.agent'), directory: true });
      if (!dir) return;
      // A new set-up: what the last one left in its folder is no longer the
      // card's word, whatever this one answers.
      this.agentKept = null;
      this.agentAsk = false;
      this.through = '';
      await this.setUpAgent(dir);
    });
  };
  // The set-up again in the same folder, replacing the files it left.
  readonly agentReplace = async (): Promise<void> => {
    const left = this.agentKept;
    if (left) await this.run('agent', () => this.setUpAgent(left.dir, true));
  };
  readonly agentReplaceOutside = async (): Promise<void> => {
    const left = this.agentKept;
    if (!left || !this.agentReplaceAsk) return void (this.agentReplaceAsk = true);
    const files = outsideToReplace(left);
    await this.run('agent', () => this.setUpAgent(left.dir, true, files));
  };
  readonly agentThrough = async (): Promise<void> => {
    const left = this.agentKept;
    if (!left || !this.agentAsk) return void (this.agentAsk = true);
    this.through = left.dir;
    await this.run('agent', () => this.setUpAgent(left.dir));
  };
  private async setUpAgent(dir: string, force?: boolean, replaceOutside?: string[]): Promise<void> {
    this.agentAsk = false;
    this.agentReplaceAsk = false;
    const throughLinks = this.through === dir || undefined;
    const r = await call('dev_agent_setup', {
      dir,
      force,
      ...(throughLinks ? { throughLinks } : {}),
      ...(replaceOutside?.length ? { replaceOutside } : {}),
    });
    mcpNotes.dealt(this.mcp);
    // What was left or refused is said in the card with the way on, never
    // as done.
    const left = !!r.kept?.length || !!r.refused?.length;
    this.agentKept = left ? r : null;
    if (!left) this.through = '';
    // The agent's MCP entry runs the command-line tool: without it the
    // set-up isn't usable yet, and the card says what to do. A set-up's
    // toast takes the place of the one before.
    const cli = this.cli.current;
    const missing = cli && cli.supported && !cli.installed;
    // Done is said only when nothing was left.
    if (missing || !left) toast(t(missing ? 'dev.agentNoCli' : 'dev.agentDone', { dir: r.dir ?? dir }), missing ? 'error' : 'info', undefined, undefined, false, undefined, 'dev-agent');
    else clearToasts('dev-agent');
  }

  readonly pickFolder = async (): Promise<void> => {
    await this.run('adopt', async () => {
      const path = await call('plugin:dialog|open', { title: t('dev.adoptFolder'), directory: true });
      if (!path) return;
      // The jar the host finds is shown (and can be changed); a folder it
      // can't look into is said by the adopt itself.
      const scan = await call('dev_server_adopt_scan', { path }).catch(() => null);
      this.folder = { path, name: '', jar: scan?.jar ?? '', kind: '', memoryMb: null };
    });
  };
  readonly adoptFolder = async (e: Event): Promise<void> => {
    e.preventDefault();
    if (!this.folder) return;
    const request = requestOf(this.folder, ['path']);
    if ((await this.run('adopt', () => call('dev_server_adopt_folder', { request }))) !== undefined) this.folder = null;
  };

  openExternal(): void {
    this.external = { name: '', address: '', kind: '', version: '', rconHost: '', rconPort: null, rconPassword: '', stewardUrl: '', stewardToken: '', pluginsDir: '' };
  }
  readonly adoptExternal = async (e: Event): Promise<void> => {
    e.preventDefault();
    if (!this.external) return;
    this.externalErrors = {
      ...(String(this.external.name ?? '').trim() ? {} : { name: t('dev.adoptNameMissing') }),
      ...(addressOk(String(this.external.address ?? '')) ? {} : { address: t('dev.adoptAddressBad') }),
    };
    if (this.externalErrors.name || this.externalErrors.address) return;
    const request = requestOf(this.external, ['name', 'address']);
    if ((await this.run('adopt', () => call('dev_server_adopt_external', { request }))) !== undefined) this.external = null;
  };
}

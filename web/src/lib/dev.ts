// The dev bench's state: the servers (from `dev_servers_list`, then
// `dev_servers_changed`, with `dev_server_state` merged in), each server's
// console (from `dev_log`), the varu tool's status, and how dev errors are
// shown.
import { get, writable } from 'svelte/store';
import { call } from './commands';
import { CONSOLE_CAPACITY, makeConsoles } from './console';
import { normalizeError, type BridgeError } from './bridge';
import { errorText, t } from './phrases';
import { formatTime } from './format';
import { motdPiece } from './servers';
import { settings } from './session';
import { clearToasts, showError, toast } from './ui';
import type { CleanupReport, CliStatus, CommandError, ConsoleLine, DevServerInfo, DevServerStateEvent, DevSettings, McpInfo } from './types';

function createDevServers() {
  const store = writable<{ list: DevServerInfo[]; loaded: boolean }>({ list: [], loaded: false });
  return {
    subscribe: store.subscribe,
    replace(list: DevServerInfo[]) {
      store.set({ list, loaded: true });
    },
    state(e: DevServerStateEvent) {
      store.update((s) => ({
        ...s,
        list: s.list.map((x) => {
          if (x.id !== e.serverId) return x;
          const next: DevServerInfo = { ...x, state: e.state };
          if (e.pid === undefined) delete next.pid;
          else next.pid = e.pid;
          return next;
        }),
      }));
    },
  };
}

export const devServers = createDevServers();

// The Java a user chose for one server when its own couldn't be had (by
// server id, for the session): its starts take it.
export const serverJava = new Map<string, string>();

// A console row: a line the server printed, or the divider the page puts
// before the lines of a new run (`divider`, with the run's number).
export type ConsoleRow = ConsoleLine & { divider?: boolean; run?: number };

// A line that begins with its own log header's time ("[12:00:01 INFO]",
// "[12:00:01] [Server thread/INFO]") isn't given the page's time too.
const OWN_TIME = /^\[\d{1,2}:\d{2}:\d{2}[\] .,]/;

// Writes a console line into its row (all of the row's content): a span of
// the line's level, with the time (unless the line has its own), then its
// styled pieces or its plain text, as a handful of nodes made at once. A
// divider is a rule with the run's start.
export function paintConsoleLine(row: HTMLElement, line: ConsoleRow): void {
  const span = document.createElement('span');
  if (line.divider) {
    span.className = 'line divider';
    span.textContent = t(typeof line.run === 'number' ? 'dev.consoleRun' : 'dev.consoleRestart', { run: line.run ?? '', time: formatTime(line.t) });
    row.replaceChildren(span);
    return;
  }
  span.className = line.err ? `line ${line.level ?? ''} err` : `line ${line.level ?? ''}`;
  const parts: (Node | string)[] = [];
  if (!OWN_TIME.test(line.text)) {
    const time = document.createElement('span');
    time.className = 't';
    time.textContent = formatTime(line.t);
    parts.push(time, ' ');
  }
  if (!line.segments) span.append(...parts, line.text);
  else {
    span.append(...parts);
    for (const seg of line.segments) {
      const p = motdPiece(seg);
      const piece = document.createElement('span');
      if (p.color) piece.style.color = p.color;
      if (p.weight) piece.style.fontWeight = p.weight;
      if (p.fontStyle) piece.style.fontStyle = p.fontStyle;
      if (p.decoration) piece.style.textDecoration = p.decoration;
      piece.textContent = p.text;
      span.append(piece);
    }
  }
  row.replaceChildren(span);
}
export const devConsole = makeConsoles<ConsoleRow>(CONSOLE_CAPACITY);

// A run that starts after lines of an earlier one is set apart by a divider
// (once, however many starting states it goes through).
export function markRunStart(e: DevServerStateEvent): void {
  if (e.state !== 'starting') return;
  const ring = devConsole.ring(e.serverId);
  const last = ring.at(ring.length - 1);
  if (!last || last.divider) return;
  devConsole.append(e.serverId, [{ seq: last.seq, t: Date.now(), text: '', divider: true, ...(typeof e.run === 'number' ? { run: e.run } : {}) }]);
}
export const cliStatus = writable<CliStatus | null>(null);

// Refusals of services that haven't come to the bench yet, and outcomes that
// are news rather than faults: said calmly, not in red.
export const CALM_CODES = new Set([
  'dev_clients_unavailable',
  'dev_workspaces_unavailable',
  'dev_share_unavailable',
  'dev_deploy_unavailable',
  'dev_test_no_report',
  'dev_test_none',
  'dev_mcp_failed',
]);

export function isCalm(e: CommandError): boolean {
  return CALM_CODES.has(e.code);
}

// Shows a failed dev call: `dev_mode_off` offers to turn dev mode on; an
// unreachable host offers Retry (`retry`); calm codes as a plain notice;
// the rest as errors with their details (the host's log tail for
// `dev_host_failed`).
// The dev-mode-off toast is one however many calls were refused, and goes
// once dev mode is on.
const DEV_OFF = 'dev-mode-off';
settings.subscribe((s) => s.devMode && clearToasts(DEV_OFF));
export function showDevError(e: unknown, retry?: () => void): BridgeError {
  const err = normalizeError(e);
  if (err.kind !== 'command') return showError(err);
  const code = err.error.code;
  if (code === 'dev_mode_off') toast(errorText(err.error), 'error', undefined, { label: t('dev.turnOn'), run: turnOnDevMode }, false, undefined, DEV_OFF);
  else if ((code === 'dev_host_unreachable' || code === 'dev_host_stalled') && retry) toast(errorText(err.error), 'error', err.error, { label: t('dev.retry'), run: retry });
  else if (isCalm(err.error)) toast(errorText(err.error), 'info');
  else return showError(err);
  return err;
}

export async function turnOnDevMode(): Promise<void> {
  try {
    settings.set(await call('settings_set', { patch: { devMode: true } }));
  } catch (e) {
    showError(e);
  }
}

// What a clean (or its dry run) covers: items and bytes, and what it left
// alone, each said once by its path ("{path}: {why}", the why naming it).
export function cleanTotals(report: CleanupReport): { items: number; bytes: number; left: string[] } {
  return { items: report.kinds.reduce((n, k) => n + k.items, 0), bytes: report.bytes, left: report.errors.map((e) => e.replace(/^(.+): \1/, '$1')) };
}

// What the bench says of the Dev MCP's endpoint besides its record: a token
// that changed since the user last saw it (a replaced dev host starts the
// endpoint with a new one, on the same port, said as such when this session
// saw the host's process change; the same host has one when its token is
// set anew or removed), within this window session or since an earlier one
// (the back end keeps a fingerprint of the token last seen, never the
// token), and the endpoints whose notice the user has dealt with (an agent
// set up again, or the new line copied), which stay quiet at later visits.
// The stop and start of the page's own buttons is no news.
export type McpRenewal = 'replaced' | 'changed';
type McpNoteState = { renewed: string | null; cause: McpRenewal; dealt: string[] };
function createMcpNotes() {
  const key = (m: McpInfo) => `${m.url} ${m.token}`;
  let last: McpInfo | null = null;
  // The dev host's process at the last read, when the reader knew it.
  let lastHost: number | undefined;
  // The next token read is the one the user's own start made.
  let expected = false;
  const store = writable<McpNoteState>({ renewed: null, cause: 'replaced', dealt: [] });
  const renew = (m: McpInfo, cause: McpRenewal) => store.update((s) => ({ ...s, renewed: key(m), cause }));
  // The token against the one kept from earlier sessions; a fingerprint that
  // can't be read or kept leaves the session's own comparison, and one this
  // session already said keeps the cause it was said with (a token the user
  // set is one the fingerprint doesn't know yet either). The fingerprint
  // alone doesn't say why the token is new (a token the user removed or set
  // on the same dev host, as well as a replaced one): it is said as changed.
  const note = async (m: McpInfo, accept: boolean) => {
    try {
      const changed = await call('dev_mcp_token_seen', { token: m.token, accept });
      if (changed && !accept && typeof m.movedFrom !== 'number' && get(store).renewed !== key(m)) renew(m, 'changed');
    } catch {
      // the session's own comparison stands
    }
  };
  return {
    subscribe: store.subscribe,
    // An endpoint record as read (none: the MCP is off; undefined: the call
    // failed), with the dev host's process when the reader knows it: a new
    // token from the same process is a token set anew, not a replaced host.
    read(m: McpInfo | null | undefined, hostPid?: number) {
      if (!m) return;
      if (last && last.token !== m.token && typeof m.movedFrom !== 'number' && !expected)
        renew(m, lastHost !== undefined && lastHost === hostPid ? 'changed' : 'replaced');
      void note(m, expected);
      expected = false;
      last = m;
      lastHost = hostPid;
    },
    // The user stopped the endpoint: the token of its next start is expected.
    forget() {
      last = null;
      expected = true;
    },
    dealt(m: McpInfo | null | undefined) {
      if (!m) return;
      store.update((s) => (s.dealt.includes(key(m)) ? s : { ...s, dealt: [...s.dealt, key(m)] }));
      void note(m, true);
    },
    // Whether the endpoint's token changed (or it moved) and it isn't dealt with.
    renewed: (s: McpNoteState, m: McpInfo | null | undefined) => !!m && s.renewed === key(m) && !s.dealt.includes(key(m)),
    moved: (s: McpNoteState, m: McpInfo | null | undefined) => !!m && typeof m.movedFrom === 'number' && !s.dealt.includes(key(m)),
  };
}
export const mcpNotes = createMcpNotes();

// A server's kind and version as the bench lists it; a jar whose version
// couldn't be read is stored as "unknown", which says nothing, so only the
// kind shows.
export function kindLine(s: { kind?: unknown; version?: unknown }): string {
  const version = typeof s.version === 'string' && s.version !== 'unknown' ? s.version : '';
  return [typeof s.kind === 'string' ? s.kind : '', version].filter(Boolean).join(' ');
}

// Where the focus goes once the next dev page shows: after a create made by
// keyboard, the new server page's heading; after a delete, the bench's New
// server (the control that made the server's page is gone either way).
type Arrival = 'heading' | 'newServer';
let arrival: Arrival | null = null;
export function focusOnArrival(target: Arrival): void {
  arrival = target;
}
export function takeArrival(target: Arrival): boolean {
  if (arrival !== target) return false;
  arrival = null;
  return true;
}

// The host's record without its bearer token, which the page never shows.
export function withoutToken<T extends { token?: string }>(info: T): Omit<T, 'token'> {
  const { token: _token, ...rest } = info;
  return rest;
}

// The dev settings a user edits on the bench, with how each is typed in.
// `optional` ones go as null when emptied; the others keep their value.
// The workspace keys and the EULA date change through their own actions.
export interface DevSettingField {
  key: keyof DevSettings;
  kind: 'text' | 'number' | 'secret';
  optional: boolean;
}
export const DEV_SETTING_FIELDS: DevSettingField[] = [
  { key: 'stewardServerJar', kind: 'text', optional: true },
  { key: 'stewardClientJar', kind: 'text', optional: true },
  { key: 'stewardClientDir', kind: 'text', optional: true },
  { key: 'stewardRepo', kind: 'text', optional: false },
  { key: 'portBase', kind: 'number', optional: false },
  { key: 'memoryFloorMb', kind: 'number', optional: false },
  { key: 'mcpPort', kind: 'number', optional: true },
  { key: 'leanClientMb', kind: 'number', optional: false },
  { key: 'clientIdleMinutes', kind: 'number', optional: false },
  { key: 'mcpToken', kind: 'secret', optional: true },
];

// The patch for `dev_settings_set`: only the keys whose typed text differs
// from the current value. A secret is typed fresh (empty leaves it as it
// is); removing it is `clear`. A required field left empty keeps its value.
export function devSettingsPatch(
  current: { readonly [K in keyof DevSettings]?: unknown },
  edits: Record<string, string>,
  clear: string[] = [],
): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const f of DEV_SETTING_FIELDS) {
    if (clear.includes(f.key) && f.optional) {
      if (current[f.key] != null) patch[f.key] = null;
      continue;
    }
    const typed = edits[f.key];
    if (typed === undefined) continue;
    const text = f.kind === 'secret' ? typed : typed.trim();
    if (text === '') {
      if (f.optional && f.kind !== 'secret' && current[f.key] != null) patch[f.key] = null;
      continue;
    }
    const value = f.kind === 'number' ? Number(text) : text;
    if (f.kind === 'number' && !Number.isFinite(value)) continue;
    if (value !== current[f.key]) patch[f.key] = value;
  }
  return patch;
}

// A request record from a form: texts trimmed, empty texts and numbers left
// out (the host takes a missing key as "not given"); flags kept as given.
export function requestOf<K extends string = never>(
  form: Record<string, string | number | boolean | null | undefined>,
  keep: K[] = [],
): Record<string, unknown> & Record<K, string> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(form)) {
    if (typeof v === 'boolean') out[k] = v;
    else if (typeof v === 'number') {
      if (Number.isFinite(v)) out[k] = v;
    } else if (typeof v === 'string') {
      const text = v.trim();
      if (text !== '' || (keep as string[]).includes(k)) out[k] = text;
    }
  }
  // The kept keys are the form's text fields, so each is there as a text.
  return out as Record<string, unknown> & Record<K, string>;
}

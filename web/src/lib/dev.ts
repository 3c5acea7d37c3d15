// The dev bench's state: the servers (from `dev_servers_list`, then
// `dev_servers_changed`, with `dev_server_state` merged in), each server's
// console (from `dev_log`), the varu tool's status, and how dev errors are
// shown.
import { writable } from 'svelte/store';
import { call } from './commands';
import { CONSOLE_CAPACITY, makeConsoles } from './console';
import { normalizeError, type BridgeError } from './bridge';
import { errorText, t } from './phrases';
import { settings } from './session';
import { showError, toast } from './ui';
import type { CliStatus, CommandError, ConsoleLine, DevServerInfo, DevServerStateEvent } from './types';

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
export const devConsole = makeConsoles<ConsoleLine>(CONSOLE_CAPACITY);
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
export function showDevError(e: unknown, retry?: () => void): BridgeError {
  const err = normalizeError(e);
  if (err.kind !== 'command') return showError(err);
  const code = err.error.code;
  if (code === 'dev_mode_off') toast(errorText(err.error), 'error', undefined, { label: t('dev.turnOn'), run: turnOnDevMode });
  else if (code === 'dev_host_unreachable' && retry) toast(errorText(err.error), 'error', err.error, { label: t('dev.retry'), run: retry });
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

// What a clean (or its dry run) covers: items and bytes.
export function cleanTotals(report: Record<string, unknown>): { items: number; bytes: number } {
  const kinds = Array.isArray(report.kinds) ? (report.kinds as { items?: number }[]) : [];
  return { items: kinds.reduce((n, k) => n + (typeof k.items === 'number' ? k.items : 0), 0), bytes: typeof report.bytes === 'number' ? report.bytes : 0 };
}

// The host's record without its bearer token, which the page never shows.
export function withoutToken<T extends Record<string, unknown>>(info: T): Omit<T, 'token'> {
  const { token: _token, ...rest } = info;
  return rest;
}

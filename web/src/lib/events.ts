// The one event store: every back-end event the page uses is listened to
// once, before `app_ready`, and fanned out to the stores and to components
// that subscribe to a name.
import { get } from 'svelte/store';
import { earlyCalls } from './early';
import type { EventName, Events } from './eventnames';
import { instances } from './instances';
import { errorText, t } from './phrases';
import { launchStarted, retryInstall } from './play';
import { isFinal, isInstallTask, tasks } from './tasks';
import { clearToasts, toast } from './ui';
import { consoleLines } from './console';
import { clearExit, recordExit } from './exits';
import { serverTimes, servers, type LauncherServer, type ServerTimeEntry } from './servers';
import type {
  GameExit,
  GameLogEvent,
  InstanceStateEvent,
  InstanceSummary,
  PackUpdates,
  TaskRecord,
  CliStatus,
  DevLogEvent,
  DevServerInfo,
  DevServerStateEvent,
  UpdateStatus,
  VaruAccountState,
  WorkspaceSummary,
  ClientInfo,
  ClientStateEvent,
  ClientStatsEvent,
  McpCallEvent,
} from './types';
import { packUpdates } from './modpacks';
import { varuAccount } from './varu';
import { updateStatus } from './updates';
import { cliStatus, devConsole, devServers, markRunStart } from './dev';
import { replaceWorkspaces } from './workspaces';
import { mcpFeed, testClients } from './testclients';

type Handler<K extends EventName> = (payload: Events[K]) => void;
const handlers = new Map<EventName, Set<Handler<never>>>();

export function on<K extends EventName>(name: K, handler: Handler<K>): () => void {
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name)!.add(handler as Handler<never>);
  return () => handlers.get(name)?.delete(handler as Handler<never>);
}

export function dispatch<K extends EventName>(name: K, payload: Events[K]): void {
  // The stores first, so subscribers see them already updated.
  switch (name) {
    case 'task': {
      const record = payload as TaskRecord;
      const before = get(tasks).get(record.id)?.record;
      tasks.event(record);
      // An install of the instance again: the last one's failure is over.
      if (record.state === 'running' && isInstallTask(record)) clearToasts(installCause(record.instanceId!));
      if (record.state === 'failed' && !(before && isFinal(before)) && isInstallTask(record)) installFailed(record);
      if (record.state === 'done' && !(before && isFinal(before)) && record.skipped?.length) installSkipped(record);
      break;
    }
    case 'instance_state': {
      const ev = payload as InstanceStateEvent;
      instances.state(ev);
      if (ev.state === 'launching' || ev.state === 'running') launchStarted(ev.instanceId);
      if (ev.state === 'launching') {
        clearExit(ev.instanceId);
        consoleLines.clear(ev.instanceId);
      }
      break;
    }
    case 'game_exit':
      recordExit(payload as GameExit);
      break;
    case 'servers_changed':
      servers.replace(payload as LauncherServer[]);
      break;
    case 'server_time_changed':
      serverTimes.replace(payload as ServerTimeEntry[]);
      break;
    case 'instances_changed':
      instances.replace(payload as InstanceSummary[]);
      break;
    case 'modpack_updates':
      packUpdates.set(payload as PackUpdates);
      break;
    case 'varu_account_changed':
      varuAccount.event(payload as VaruAccountState);
      break;
    case 'dev_servers_changed':
      devServers.replace(payload as DevServerInfo[]);
      break;
    case 'dev_workspaces_changed':
      replaceWorkspaces(payload as WorkspaceSummary[]);
      break;
    case 'dev_server_state':
      devServers.state(payload as DevServerStateEvent);
      markRunStart(payload as DevServerStateEvent);
      break;
    case 'dev_log': {
      const ev = payload as DevLogEvent;
      devConsole.append(ev.serverId, ev.lines);
      break;
    }
    case 'dev_clients_changed':
      testClients.replace(payload as ClientInfo[]);
      break;
    case 'dev_client_state':
      testClients.state(payload as ClientStateEvent);
      break;
    case 'dev_client_stats': {
      const ev = payload as ClientStatsEvent;
      testClients.samples(ev.clientId, [ev.sample]);
      break;
    }
    case 'dev_cli_changed':
      cliStatus.set(payload as CliStatus);
      break;
    case 'dev_mcp_call':
      mcpFeed.push(payload as McpCallEvent);
      break;
    case 'update_status':
      updateStatus.event(payload as UpdateStatus);
      break;
    case 'game_log': {
      const ev = payload as GameLogEvent;
      consoleLines.append(ev.instanceId, ev.lines);
      break;
    }
  }
  for (const h of handlers.get(name) ?? []) {
    try {
      (h as Handler<K>)(payload);
    } catch (e) {
      console.error(`the ${name} handler failed`, e);
    }
  }
}

// The screens that say a failed install's end themselves (the import
// dialog, of the imports it started): no toast says it beside them.
const toldThere = new Set<(record: TaskRecord) => boolean>();
export function tellsInstallEnds(which: (record: TaskRecord) => boolean): () => void {
  toldThere.add(which);
  return () => toldThere.delete(which);
}

function installCause(instanceId: string): string {
  return `install:${instanceId}`;
}

// A failed install is said once, with its reason and a way to try again.
function installFailed(record: TaskRecord): void {
  if ([...toldThere].some((which) => which(record))) return;
  const id = record.instanceId!;
  const name = get(instances).list.find((i) => i.id === id)?.name ?? String(record.title.params?.name ?? id);
  const reason = record.error ? errorText(record.error) : t('installFailedNoReason');
  const retry = retryInstall(record);
  toast(t('installFailedToast', { name, reason }), 'error', record.error, retry && { label: t('tryAgain'), run: retry }, false, undefined, installCause(id));
}

// An install that passed files over says which, once, and stays until read.
function installSkipped(record: TaskRecord): void {
  const id = record.instanceId;
  const name = (id && get(instances).list.find((i) => i.id === id)?.name) ?? String(record.title.params?.name ?? id ?? '');
  const files = record.skipped!;
  toast(t('installSkippedToast', { name, count: files.length, files: files.join(', ') }), 'info', undefined, undefined, true);
}

// Hands every event to the stores and subscribers from now on, the events
// that came in since the page's first script listened first (once per page,
// from start-up); resolves once the transport has taken every listener.
export function startEvents(): Promise<void> {
  return earlyCalls().deliver((name, p) => dispatch(name, p as never));
}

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
import { serverTimes, servers } from './servers';
import type { TaskRecord } from './types';
import { packUpdates } from './modpacks';
import { varuAccount } from './varu';
import { updateStatus } from './updates';
import { cliStatus, devConsole, devServers, markRunStart } from './dev';
import { deployEnded } from './deploynotice';
import { takeChangeDeployEvent } from './changedeploys.svelte';
import { replaceWorkspaces } from './workspaces';
import { mcpFeed, testClients } from './testclients';
import { closeAsked } from './closeguard';

type Handler<K extends EventName> = (payload: Events[K]) => void;
const handlers: { [K in EventName]?: Set<Handler<K>> } = {};

export function on<K extends EventName>(name: K, handler: Handler<K>): () => void {
  const ofName: { [N in K]?: Set<Handler<N>> } = handlers;
  const set = (ofName[name] ??= new Set());
  set.add(handler);
  return () => set.delete(handler);
}

// What each event does to the stores, before its subscribers hear of it.
const stores: { [K in EventName]?: Handler<K> } = {
  task: (record) => {
    const before = get(tasks).get(record.id)?.record;
    tasks.event(record);
    // An install of the instance again: the last one's failure is over.
    if (record.state === 'running' && isInstallTask(record)) clearToasts(installCause(record.instanceId!));
    if (record.state === 'failed' && !(before && isFinal(before)) && isInstallTask(record)) installFailed(record);
    if (record.state === 'done' && !(before && isFinal(before)) && record.skipped?.length) installSkipped(record);
  },
  instance_state: (ev) => {
    instances.state(ev);
    if (ev.state === 'launching' || ev.state === 'running') launchStarted(ev.instanceId);
    if (ev.state === 'launching') {
      clearExit(ev.instanceId);
      consoleLines.clear(ev.instanceId);
    }
  },
  game_exit: recordExit,
  close_asked: closeAsked,
  servers_changed: (list) => servers.replace(list),
  server_time_changed: (list) => serverTimes.replace(list),
  instances_changed: (list) => instances.replace(list),
  modpack_updates: (updates) => packUpdates.set(updates),
  varu_account_changed: (state) => varuAccount.event(state),
  dev_servers_changed: (list) => devServers.replace(list),
  dev_workspaces_changed: replaceWorkspaces,
  dev_server_state: (ev) => {
    devServers.state(ev);
    markRunStart(ev);
  },
  dev_log: (ev) => devConsole.append(ev.serverId, ev.lines),
  dev_deploy: deployEnded,
  dev_action: takeChangeDeployEvent,
  dev_clients_changed: (list) => testClients.replace(list),
  dev_client_state: (ev) => testClients.state(ev),
  dev_client_stats: (ev) => testClients.samples(ev.clientId, [ev.sample]),
  dev_cli_changed: (status) => cliStatus.set(status),
  dev_mcp_call: (ev) => mcpFeed.push(ev),
  update_status: (status) => updateStatus.event(status),
  game_log: (ev) => consoleLines.append(ev.instanceId, ev.lines),
};

export function dispatch<K extends EventName>(name: K, payload: Events[K]): void {
  // The stores first, so subscribers see them already updated.
  stores[name]?.(payload);
  for (const h of handlers[name] ?? []) {
    try {
      h(payload);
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

// What a failed install's toast is about: a place that shows the failure
// itself (the card, the instance page) takes the toast away.
export function installCause(instanceId: string): string {
  return `install:${instanceId}`;
}

// A failed install is said once, with its reason and a way to try again:
// in a toast, until a place that says it with its own Try again is shown.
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
  return earlyCalls().deliver(dispatch);
}

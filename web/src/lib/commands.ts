// The typed table of the launcher commands the page uses: name → arguments →
// answer. `call` only takes names and argument keys from this table, so a
// typo in either is a compile error. Keys are lowerCamelCase; optional keys
// may be left out.
import { invoke } from './bridge';
import type {
  AccountInfo,
  AccountsView,
  AppInfo,
  CreateInstance,
  InstanceLogFile,
  InstanceSettings,
  InstanceSummary,
  LaunchOptions,
  LoaderKind,
  LoaderVersionInfo,
  Settings,
  TaskRecord,
  VersionListEntry,
} from './types';

type None = Record<string, never>;

export interface InstancePatch {
  name?: string;
  settings?: InstanceSettings;
  group?: string | null;
  icon?: string | null;
}

export interface Commands {
  app_ready: [None, null];
  app_info: [None, AppInfo];
  app_language: [{ language: string }, null];
  tray_words: [{ open: string; quit: string }, null];
  presence_page: [{ page: string }, null];
  settings_get: [None, Settings];
  settings_set: [{ patch: Partial<Settings> }, Settings];
  tasks_list: [None, TaskRecord[]];
  task_cancel: [{ taskId: string }, null];
  open_folder: [{ instanceId?: string | null; sub?: string | null }, null];
  open_url: [{ url: string }, null];
  copy_text: [{ text: string }, null];

  instance_list: [None, InstanceSummary[]];
  instance_get: [{ instanceId: string }, InstanceSummary];
  instance_create: [{ spec: CreateInstance }, InstanceSummary];
  instance_duplicate: [{ instanceId: string; name: string }, InstanceSummary];
  instance_delete: [{ instanceId: string }, null];
  instance_repair: [{ instanceId: string }, TaskRecord];
  instance_update: [{ instanceId: string; patch: InstancePatch }, InstanceSummary];
  instance_watch: [{ instanceId: string }, null];
  instance_unwatch: [{ instanceId: string }, null];
  instance_logs: [{ instanceId: string }, InstanceLogFile[]];
  instance_log_read: [{ instanceId: string; file: string }, string];
  versions_list: [None, VersionListEntry[]];
  loader_versions: [{ loader: LoaderKind; gameVersion: string }, LoaderVersionInfo[]];
  launch: [{ instanceId: string; options: LaunchOptions }, null];
  stop: [{ instanceId: string }, null];

  accounts_list: [None, AccountsView];
  account_set_active: [{ accountId: string }, AccountsView];
  account_add_offline: [{ username: string }, AccountInfo];
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K][0];
export type AnswerOf<K extends CommandName> = Commands[K][1];

export function call<K extends CommandName>(
  name: K,
  ...args: ArgsOf<K> extends None ? [] : [ArgsOf<K>]
): Promise<AnswerOf<K>> {
  return invoke<AnswerOf<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

// The answers of the start-up reads the page's first script sends
// (lib/early.ts), apart from the command table so that script imports only
// leaves: the table imports it back for its first answers. Only types come
// in here; lib/startup.ts checks they are the table's.
import type { AccountsView, AppInfo, InstanceSummary, Settings, TaskRecord } from './types';

export interface FirstReads {
  tasks_list: TaskRecord[];
  instance_list: InstanceSummary[];
  settings_get: Settings;
  app_info: AppInfo;
  accounts_list: AccountsView;
}

// Any command's name: the first script also sends the first screen's reads
// and hands their answers to `call`, which asks for any command.
export type CommandName = string;
export type AnswerOf<K extends CommandName> = K extends keyof FirstReads ? FirstReads[K] : unknown;

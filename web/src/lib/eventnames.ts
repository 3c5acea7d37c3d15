// The back-end events the page listens to: each one's payload and the list
// of their names, apart from the event store so the page's first script can
// listen without loading it. Only types come in here, so this module stays a
// leaf that anything may import.
import type {
  AccountsView,
  DeviceCode,
  GameExit,
  GameLogEvent,
  InstanceStateEvent,
  InstanceSummary,
  LaunchBlocked,
  LaunchNotice,
  LaunchRefused,
  PackUpdates,
  TaskRecord,
  CliStatus,
  DevLogEvent,
  DevRecord,
  DevServerInfo,
  DevServerStateEvent,
  DevStatsEvent,
  DevExceptionEvent,
  UpdateStatus,
  VaruAccountState,
  DeployResult,
  DevActionEvent,
  ShareStatus,
  WorkspaceSummary,
  ClientInfo,
  ClientStateEvent,
  ClientStatsEvent,
  McpCallEvent,
  TestStatus,
  LauncherServer,
  ServerTimeEntry,
  InstanceFolderChanged,
  SecurityRulesChanged,
  FileDrop,
  CloseAsked,
  DeepLink,
} from './types';
import type { Holds, Same } from './sametype';

export interface Events {
  task: TaskRecord;
  instance_state: InstanceStateEvent;
  instances_changed: InstanceSummary[];
  game_log: GameLogEvent;
  game_exit: GameExit;
  launch_refused: LaunchRefused;
  launch_blocked: LaunchBlocked;
  launch_notice: LaunchNotice;
  accounts_changed: AccountsView;
  login_device_code: DeviceCode;
  screenshots_changed: InstanceFolderChanged;
  mods_changed: InstanceFolderChanged;
  security_rules_changed: SecurityRulesChanged;
  file_drop: FileDrop;
  close_asked: CloseAsked;
  servers_changed: LauncherServer[];
  server_time_changed: ServerTimeEntry[];
  deep_link: DeepLink;
  modpack_updates: PackUpdates;
  varu_account_changed: VaruAccountState;
  update_status: UpdateStatus;
  dev_cli_changed: CliStatus;
  dev_host_changed: DevRecord;
  // The dev host's events, relayed by the launcher as the host sent them.
  dev_server_state: DevServerStateEvent;
  dev_log: DevLogEvent;
  dev_stats: DevStatsEvent;
  dev_exception: DevExceptionEvent;
  dev_deploy: DeployResult;
  dev_servers_changed: DevServerInfo[];
  dev_mcp_call: McpCallEvent;
  dev_client_state: ClientStateEvent;
  dev_client_stats: ClientStatsEvent;
  dev_clients_changed: ClientInfo[];
  dev_action: DevActionEvent;
  dev_workspaces_changed: WorkspaceSummary[];
  dev_test: TestStatus;
  dev_share: ShareStatus;
}

export type EventName = keyof Events;

// Every event's name, in the order the page listens to them.
export const EVENT_NAMES = [
  'task',
  'instance_state',
  'instances_changed',
  'game_log',
  'game_exit',
  'launch_refused',
  'launch_blocked',
  'launch_notice',
  'accounts_changed',
  'login_device_code',
  'screenshots_changed',
  'mods_changed',
  'security_rules_changed',
  'file_drop',
  'close_asked',
  'servers_changed',
  'server_time_changed',
  'deep_link',
  'modpack_updates',
  'varu_account_changed',
  'update_status',
  'dev_cli_changed',
  'dev_host_changed',
  'dev_server_state',
  'dev_log',
  'dev_stats',
  'dev_exception',
  'dev_deploy',
  'dev_servers_changed',
  'dev_mcp_call',
  'dev_client_state',
  'dev_client_stats',
  'dev_clients_changed',
  'dev_action',
  'dev_workspaces_changed',
  'dev_test',
  'dev_share',
] as const satisfies readonly EventName[];

// The list names every event of the map (and `satisfies` above, only
// those): one left out would never be listened to, so this fails to compile.
export type ListsEveryEvent = Holds<Same<(typeof EVENT_NAMES)[number], EventName>>;

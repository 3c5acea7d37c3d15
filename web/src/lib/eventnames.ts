// The names of the back-end events the page listens to, apart from the
// event store so the page's first script can listen without loading it.
import type { EventName } from './events';

// The dev host's events, relayed by the launcher as the host sent them.
export const DEV_EVENTS = [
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

export const EVENT_NAMES: EventName[] = [
  'task',
  'instance_state',
  'instances_changed',
  'game_log',
  'game_exit',
  'launch_refused',
  'launch_blocked',
  'accounts_changed',
  'login_device_code',
  'screenshots_changed',
  'mods_changed',
  'security_rules_changed',
  'file_drop',
  'servers_changed',
  'server_time_changed',
  'deep_link',
  'modpack_updates',
  'varu_account_changed',
  'update_status',
  'dev_cli_changed',
  'dev_host_changed',
  ...DEV_EVENTS,
];

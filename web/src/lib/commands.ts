// The typed table of the launcher commands the page uses: name → arguments →
// answer. `call` only takes names and argument keys from this table, so a
// typo in either is a compile error. Keys are lowerCamelCase; optional keys
// may be left out.
import { invoke } from './bridge';
import { earlyAnswer } from './early';
import { watchDevCall } from './devwatch';
import { takesFolderTrust, withFolderTrustAsked } from './folder_trust.svelte';
import type {
  AgentSetupReport,
  ClientInfo,
  FeedbackSent,
  StorageCleaned,
  TrayStatus,
  DevActionCancelled,
  DevFolderScan,
  DevRunsCleared,
  McpInfo,
  ScreenshotResult,
  ServerStats,
  SpawnRequest,
  SpawnResult,
  TargetInfo,
  TestReportResult,
  TestRunRequest,
  TestStatus,
  TestsOverview,
  AccountInfo,
  AccountsView,
  AddFilesResult,
  AppInfo,
  BoostOverlap,
  ChangeRequest,
  CheckAnswer,
  CompatResult,
  ContentFolderKind,
  ContentHealth,
  ContentItem,
  CreateInstance,
  FeedbackDraft,
  InstanceLogFile,
  InstanceServer,
  InstanceSettings,
  InstanceSummary,
  JavaListEntry,
  LaunchOptions,
  LauncherServer,
  LoaderKind,
  LoaderVersionInfo,
  NewServer,
  PackOptimized,
  PackOutcome,
  PingResult,
  Poll,
  ProjectView,
  RestoreResult,
  RetargetKept,
  RetargetPlan,
  RetargetTarget,
  ScreenshotInfo,
  SearchPage,
  ExportResult,
  ExportSpec,
  ImportSourceView,
  InstanceAndTask,
  FileProblem,
  OpenedShare,
  ShareConfigFile,
  ShareDraft,
  ShareOptions,
  ShareSent,
  ModpackStatus,
  ModpackVersions,
  PackUpdates,
  ShareNewer,
  ShareState,
  UpdateChoices,
  UpdatePlan,
  SearchQuery,
  SecurityNotice,
  ServerPatch,
  ServerTimeEntry,
  Settings,
  SkinView,
  StorageUsage,
  SystemProbe,
  TaskRecord,
  VersionListEntry,
  VersionView,
  Wardrobe,
  WorldBackup,
  WorldInfo,
  ApiKey,
  CliStatus,
  CodeSent,
  DeleteOutcome,
  CleanupReport,
  ConsoleAnswer,
  CreateAnswer,
  DevHostInfo,
  DevRecord,
  DevFolderUse,
  DevServerInfo,
  DevSettings,
  DevSnapshot,
  DevStatus,
  ExceptionGroup,
  RestoreOutcome,
  ResumeInfo,
  ServerRunSummary,
  FilesResult,
  ServerLogAnswer,
  ServerOutcome,
  StopOutcome,
  JoinedMap,
  Linked,
  NewApiKey,
  NewsItem,
  RecoveryOutcome,
  StoreItem,
  UpdateStatus,
  VaruAccountState,
  VaruGame,
  ActionResult,
  CheckResult,
  DeployResult,
  ModsInstallResult,
  ProfileRunResult,
  Project,
  SettingsApplyResult,
  SettingsPlan,
  SettingsSetResult,
  SettingsView,
  ShareStatus,
  WorkspaceAdded,
  WorkspaceProposal,
  WorkspaceSummary,
} from './types';
import type { SyncPatch, SyncStatus } from './sync';
import type { ListQuery, MinetricAnswer, ServerDetail, ServerHistory, TrackedPage, TrackedServer } from './discover';

type None = Record<string, never>;

export interface InstancePatch {
  name?: string;
  settings?: InstanceSettings;
  group?: string | null;
  icon?: string | null;
}

// The request records the dev host's methods read, as the host describes
// them (tests/records/params.json holds these types to that description).
// Keys left out take the host's defaults; null counts as left out where the
// type allows it (a key with a default of its own refuses null).
type DevServerKindName = 'paper' | 'velocity' | 'vanilla' | 'fabric';
export interface DevStartOptions {
  java?: string | null;
  wait?: boolean;
  timeoutSecs?: number | null;
  withNetwork?: boolean;
  cds?: boolean | null;
  rebuild?: boolean;
  setup?: boolean;
  trustFolder?: boolean;
}
export interface DevCreateSpec {
  name: string;
  template?: 'plugin_playground' | 'network' | 'empty';
  kind?: DevServerKindName | null;
  version?: string | null;
  memoryMb?: number | null;
  plugins?: string[];
  ops?: string[];
  steward?: boolean | null;
  eulaAcceptedAt?: string | null;
}
export interface DevAdoptFolder {
  path: string;
  name?: string | null;
  jar?: string | null;
  kind?: DevServerKindName | null;
  memoryMb?: number | null;
  trustFolder?: boolean;
}
export interface DevAdoptExternal {
  name: string;
  address: string;
  kind?: DevServerKindName | null;
  version?: string | null;
  rconHost?: string | null;
  rconPort?: number | null;
  rconPassword?: string | null;
  stewardUrl?: string | null;
  stewardToken?: string | null;
  pluginsDir?: string | null;
}
export interface DevProjectSpec {
  path: string;
  name?: string | null;
  jarGlob?: string | null;
  buildCommand?: string | null;
  watch?: boolean;
}
export interface DevConsoleRequest {
  command: string;
  until?: string | null;
  quietMs?: number | null;
  timeoutMs?: number | null;
}
export interface DevLogQuery {
  since?: string | null;
  grep?: string | null;
  level?: string | null;
  tail?: number | null;
  mark?: string | null;
  run?: string | null;
  raw?: boolean;
}

export interface Commands {
  app_ready: [None, null];
  app_info: [None, AppInfo];
  app_language: [{ language: string }, null];
  tray_words: [{ open: string; quit: string }, null];
  tray_status: [None, TrayStatus];
  app_quit: [None, null];
  window_close_hold: [{ held: boolean }, null];
  window_close_answer: [{ answer: 'asking' | 'close' | 'stay' }, null];
  app_restart: [None, null];
  install_id_get: [None, string];
  install_id_reset: [None, null];
  presence_page: [{ page: string }, null];
  settings_get: [None, Settings];
  settings_set: [{ patch: Partial<Settings> }, Settings];
  usage_data_offer: [None, Settings];
  tasks_list: [None, TaskRecord[]];
  task_cancel: [{ taskId: string }, null];
  open_folder: [{ instanceId?: string | null; sub?: string | null }, null];
  open_url: [{ url: string }, null];
  copy_text: [{ text: string }, null];

  instance_list: [None, InstanceSummary[]];
  instance_get: [{ instanceId: string }, InstanceSummary];
  instance_create: [{ spec: CreateInstance }, InstanceSummary];
  pack_optimized: [{ gameVersion?: string | null }, PackOptimized];
  instance_create_optimized: [
    { spec: { gameVersion?: string | null; name?: string | null; loaderVersion?: string | null; icon?: string | null } },
    InstanceAndTask,
  ];
  instance_pack_update: [{ instanceId: string }, TaskRecord];
  instance_pack_report: [{ instanceId: string }, PackOutcome | null];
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

  instance_worlds: [{ instanceId: string }, WorldInfo[]];
  world_backups: [{ instanceId: string }, WorldBackup[]];
  world_backup: [{ instanceId: string; world: string }, WorldBackup];
  world_restore: [{ instanceId: string; file: string; copyName?: string | null }, RestoreResult];
  world_backup_delete: [{ instanceId: string; file: string }, null];
  world_delete: [{ instanceId: string; world: string }, WorldBackup];
  instance_screenshots: [{ instanceId: string }, ScreenshotInfo[]];
  screenshot_delete: [{ instanceId: string; files: string[] }, null];
  java_list: [None, JavaListEntry[]];
  system_info: [None, SystemProbe];
  storage_usage: [None, StorageUsage];
  storage_clean: [{ target: 'server_packs' | 'logs' }, StorageCleaned];

  accounts_list: [None, AccountsView];
  account_set_active: [{ accountId: string }, AccountsView];
  account_remove: [{ accountId: string }, AccountsView];
  account_add_offline: [{ username: string }, AccountInfo];
  account_login_microsoft: [None, AccountInfo];
  account_login_device_code: [None, AccountInfo];
  account_login_cancel: [None, null];
  account_wardrobe: [{ accountId: string }, Wardrobe];
  account_skin_apply: [{ accountId: string; skinId: string }, null];
  account_skin_reset: [{ accountId: string }, null];
  account_cape_set: [{ accountId: string; capeId?: string | null }, null];
  skins_list: [None, SkinView[]];
  skin_add_file: [{ path: string }, SkinView];
  skin_add_player: [{ name: string }, SkinView];
  skin_update: [{ skinId: string; name?: string; variant?: SkinView['variant'] }, SkinView];
  skin_delete: [{ skinId: string }, null];

  server_list: [None, LauncherServer[]];
  server_add: [{ server: NewServer; addToInstance?: boolean }, LauncherServer[]];
  server_update: [{ address: string; patch: ServerPatch }, LauncherServer[]];
  server_move: [{ address: string; index: number }, LauncherServer[]];
  server_remove: [{ address: string }, LauncherServer[]];
  server_ping: [{ address: string }, PingResult];
  server_compat: [{ address: string }, CompatResult];
  server_time_list: [{ addresses?: string[] | null }, ServerTimeEntry[]];
  server_time_get: [{ address: string }, ServerTimeEntry | null];
  instance_servers: [{ instanceId: string }, InstanceServer[]];
  discover_servers: [{ query: ListQuery; refresh?: boolean }, MinetricAnswer<TrackedPage>];
  discover_find: [{ address: string }, MinetricAnswer<TrackedServer | null>];
  discover_server: [{ id: string; refresh?: boolean }, MinetricAnswer<ServerDetail>];
  discover_history: [{ id: string; range: string; refresh?: boolean }, MinetricAnswer<ServerHistory>];
  feedback_send: [{ report: FeedbackDraft }, FeedbackSent];
  polls_list: [{ lang: string }, Poll[]];
  poll_vote: [{ pollId: string; voted: boolean }, null];
  demand_vote: [{ key: string }, null];
  sync_status: [None, SyncStatus];
  sync_start: [{ instanceId?: string | null }, SyncStatus];
  sync_update: [{ patch: SyncPatch }, SyncStatus];

  content_list: [{ instanceId: string; kind: ContentFolderKind }, ContentItem[]];
  content_toggle: [{ instanceId: string; kind: ContentFolderKind; file: string; enabled: boolean }, ContentItem];
  content_remove: [{ instanceId: string; kind: ContentFolderKind; files: string[] }, null];
  content_health: [{ instanceId: string }, ContentHealth];
  content_check: [{ instanceId: string; kind: ContentFolderKind; request: ChangeRequest }, CheckAnswer];
  content_check_updates: [{ instanceId: string; kind: ContentFolderKind }, ContentItem[]];
  content_update: [{ instanceId: string; kind: ContentFolderKind; files: string[] }, TaskRecord];
  content_boost_overlaps: [None, BoostOverlap[]];
  instance_boost_status: [{ instanceId: string }, unknown];
  security_notices: [{ instanceId: string }, SecurityNotice[]];
  modrinth_search: [{ query: SearchQuery }, SearchPage];
  modrinth_project: [{ idOrSlug: string }, ProjectView];
  modrinth_versions: [{ projectId: string; gameVersion?: string | null; loader?: LoaderKind | null }, VersionView[]];
  modrinth_version: [{ versionId: string }, VersionView];
  instance_retarget_plan: [RetargetTarget, RetargetPlan];
  instance_retarget: [RetargetTarget, TaskRecord];
  instance_retarget_kept: [{ instanceId: string }, RetargetKept | null];
  instance_retarget_undo: [{ instanceId: string }, TaskRecord];
  instance_retarget_discard: [{ instanceId: string; changedAt: string }, null];
  // Adding and installing content.
  content_add_files: [{ instanceId: string; paths: string[] }, AddFilesResult];
  content_install: [{ instanceId: string; projectId: string; versionId?: string | null }, TaskRecord];
  content_install_versions: [
    { instanceId: string; versionIds: string[]; update: boolean; projectId?: string | null; enable?: string[] | null; disable?: string[] | null },
    TaskRecord,
  ];
  // Modpacks: installing, following, updating and rolling back.
  modpack_install: [{ projectId: string; versionId?: string | null; name?: string | null }, InstanceAndTask];
  modpack_import_file: [{ path: string; allowForeignHosts: boolean; name?: string | null }, InstanceAndTask];
  modpack_status: [{ instanceId: string }, ModpackStatus | null];
  modpack_versions: [{ instanceId: string; fresh?: boolean }, ModpackVersions];
  modpack_plan: [{ instanceId: string; versionId: string }, UpdatePlan];
  modpack_update: [{ instanceId: string; versionId: string; choices?: UpdateChoices | null }, TaskRecord];
  modpack_rollback: [{ instanceId: string }, TaskRecord];
  modpack_discard_backup: [{ instanceId: string }, null];
  modpack_unlink: [{ instanceId: string }, InstanceSummary];
  modpack_relink: [{ instanceId: string }, InstanceSummary];
  modpack_updates: [None, PackUpdates];
  instance_export: [{ instanceId: string; spec: ExportSpec; path: string }, ExportResult];
  // Instances made from a share link, and sharing a log.
  share_state: [{ instanceId: string }, ShareState];
  share_newer: [{ instanceId: string }, ShareNewer | null];
  share_plan: [{ instanceId: string }, UpdatePlan];
  share_pull: [{ instanceId: string; choices?: UpdateChoices | null }, TaskRecord];
  // Publishing an instance as a share link, and opening and installing one.
  share_config_files: [{ instanceId: string }, ShareConfigFile[]];
  share_draft: [{ instanceId: string; options: ShareOptions }, ShareDraft];
  share_create: [{ instanceId: string; options: ShareOptions }, ShareSent];
  share_push: [{ instanceId: string; options: ShareOptions }, ShareSent];
  share_delete: [{ instanceId: string }, null];
  share_delete_instance: [{ instanceId: string }, null];
  share_open: [{ link: string }, OpenedShare];
  share_check: [{ code: string }, FileProblem[]];
  share_install: [{ code: string; name?: string | null }, InstanceAndTask];
  share_event: [{ code: string; kind: 'open' | 'install' | 'join' }, null];
  log_share: [{ instanceId: string; file: string }, string];
  // Importing other launchers' instances.
  import_detect: [None, ImportSourceView[]];
  import_detect_folder: [{ path: string }, ImportSourceView];
  import_instances: [{ keys: string[] }, TaskRecord];
  // The online account.
  varu_account_get: [None, VaruAccountState];
  varu_account_refresh: [None, VaruAccountState];
  varu_account_sign_in: [None, VaruAccountState];
  varu_account_sign_in_cancel: [None, null];
  varu_account_sign_out: [None, VaruAccountState];
  varu_account_set_main_player: [{ uuid: string }, VaruAccountState];
  varu_account_set_notify_claims: [{ on: boolean }, VaruAccountState];
  varu_account_link: [{ accountId: string }, Linked];
  varu_account_unlink: [{ uuid: string }, VaruAccountState];
  varu_account_change_discord: [None, VaruAccountState];
  varu_account_delete_code: [None, CodeSent];
  varu_account_delete: [{ code: string }, DeleteOutcome];
  varu_account_recovery_start: [{ email: string }, CodeSent];
  varu_account_recovery_verify: [{ email: string; code: string }, RecoveryOutcome];
  varu_api_keys_list: [None, ApiKey[]];
  varu_api_key_create: [{ name: string }, NewApiKey];
  varu_api_key_revoke: [{ keyId: string }, null];
  // The maker's catalogue.
  varu_games: [{ wait?: boolean | null }, VaruGame[]];
  varu_joined: [None, JoinedMap];
  varu_prepare: [{ gameId: string }, InstanceSummary];
  varu_play: [{ gameId: string; instanceId?: string | null; ignoreHealth?: boolean | null; src?: string | null }, InstanceSummary];
  varu_news: [None, NewsItem[]];
  varu_store: [None, StoreItem[]];
  // The window's own dialog for one file or folder: its path, null when
  // cancelled. A pick of several (`multiple`) answers a list: `call` types
  // it by the overload below.
  'plugin:dialog|open': [OpenDialog & { multiple?: false }, string | null];
  // The launcher's own update.
  update_status: [None, UpdateStatus];
  update_check: [None, UpdateStatus];
  update_install: [None, null];

  // The dev bench: the host's records pass through as it wrote them.
  dev_status: [None, DevStatus];
  dev_host_info: [None, DevHostInfo];
  dev_settings_get: [None, DevSettings];
  dev_settings_set: [{ patch: DevRecord }, DevSettings];
  dev_eula_accept: [None, DevSettings];
  dev_resume_info: [None, ResumeInfo];
  dev_resume: [{ options?: DevStartOptions | null }, ServerOutcome[]];
  dev_clean: [{ dryRun?: boolean | null }, CleanupReport];
  dev_cli_status: [None, CliStatus];
  dev_cli_install: [None, CliStatus];
  dev_cli_remove: [None, CliStatus];
  dev_agent_setup: [{ dir: string; agentsMd?: boolean | null; force?: boolean | null; throughLinks?: boolean | null; replaceOutside?: string[] | null; trustFolder?: boolean | null }, AgentSetupReport];
  dev_mcp_info: [None, McpInfo | null];
  dev_mcp_token_seen: [{ token: string; accept?: boolean }, boolean];
  dev_mcp_start: [None, McpInfo];
  dev_mcp_stop: [None, null];
  dev_targets_list: [None, TargetInfo[]];
  dev_servers_list: [None, DevServerInfo[]];
  dev_server_create: [{ spec: DevCreateSpec }, CreateAnswer];
  dev_server_adopt_scan: [{ path: string }, DevFolderScan];
  dev_server_adopt_folder: [{ request: DevAdoptFolder }, DevServerInfo];
  dev_server_adopt_external: [{ request: DevAdoptExternal }, DevServerInfo];
  dev_server_get: [{ serverId: string }, DevServerInfo];
  dev_server_start: [{ serverId: string; options?: DevStartOptions | null }, DevServerInfo];
  dev_server_stop: [{ serverId: string; force?: boolean }, StopOutcome];
  dev_server_restart: [{ serverId: string; rebuild?: boolean | null }, DevServerInfo];
  dev_server_delete: [{ serverId: string }, null];
  dev_server_takeover: [{ serverId: string }, DevServerInfo];
  dev_server_use_folder: [{ serverId: string; confirm?: boolean; identity?: string; trustFolder?: boolean }, DevFolderUse];
  dev_server_stats: [{ serverId: string; since?: number | null }, ServerStats[]];
  dev_server_logs: [{ serverId: string; query?: DevLogQuery | null }, ServerLogAnswer];
  dev_server_send: [{ serverId: string; command: string }, null];
  dev_server_console: [{ serverId: string; request: DevConsoleRequest }, ConsoleAnswer];
  dev_server_exceptions: [{ serverId: string; fromSeq?: number | null; run?: string | null }, ExceptionGroup[]];
  dev_server_runs: [{ serverId: string }, ServerRunSummary[]];
  dev_server_runs_clear: [{ serverId: string }, DevRunsCleared];
  dev_server_files: [{ serverId: string; request: DevRecord }, FilesResult];
  dev_project_link: [{ serverId: string; spec: DevProjectSpec }, Project];
  dev_project_unlink: [{ serverId: string; projectId: string }, null];
  dev_project_watch: [{ serverId: string; projectId: string; watch: boolean }, Project];
  dev_deploy: [{ serverId: string; projectId: string; build?: boolean | null; runId?: string | null; trustFolder?: boolean }, DeployResult];
  dev_snapshots_list: [{ serverId: string }, DevSnapshot[]];
  dev_snapshot_create: [{ serverId: string; name: string; pluginData?: boolean | null; trustFolder?: boolean }, DevSnapshot];
  dev_snapshot_restore: [{ serverId: string; name: string; restart?: boolean | null; trustFolder?: boolean }, RestoreOutcome];
  dev_snapshot_delete: [{ serverId: string; name: string }, null];
  dev_server_call: [{ serverId: string; tool?: string | null; arguments?: DevRecord | null }, unknown];
  // Test clients and bot tests.
  dev_clients_list: [None, ClientInfo[]];
  dev_clients_spawn: [{ request: SpawnRequest }, SpawnResult];
  dev_clients_stop: [{ clientId?: string | null }, string[]];
  dev_client_stats: [{ clientId: string; since?: number | null }, ServerStats[]];
  dev_client_screenshot: [{ clientId: string }, ScreenshotResult];
  dev_client_call: [{ clientId: string; tool?: string | null; arguments?: DevRecord | null }, unknown];
  dev_client_unwatch: [{ watchId: number }, null];
  dev_tests_list: [None, TestsOverview];
  dev_test_run: [{ request: TestRunRequest }, TestStatus];
  dev_test_status: [{ runId?: string | null }, TestStatus];
  dev_test_report: [{ runId?: string | null }, TestReportResult];
  dev_test_cancel: [{ runId?: string | null }, TestStatus];
  // Workspaces: registering, their manifests, settings, actions, profiles,
  // client mods and shares.
  dev_workspaces_list: [None, WorkspaceSummary[]];
  dev_workspace_add: [{ path: string }, WorkspaceAdded];
  dev_workspace_detect: [{ path: string }, WorkspaceProposal];
  dev_workspace_check: [{ manifest: string; root?: string | null }, CheckResult];
  dev_workspace_save_manifest: [{ root: string; manifest: string; store?: 'folder' | 'launcher' | null; overwrite?: boolean | null; throughLinks?: boolean | null; replaceOutside?: string[] | null; trustFolder?: boolean | null }, WorkspaceSummary];
  dev_workspace_reload: [None, WorkspaceSummary[]];
  dev_workspace_remove: [{ workspaceId: string }, null];
  dev_workspace_param_values: [{ workspaceId?: string | null; param: string }, string[]];
  dev_workspace_settings_get: [{ workspaceId?: string | null; reveal?: boolean | null }, SettingsView];
  dev_workspace_settings_set: [{ workspaceId?: string | null; values: Record<string, string>; apply?: boolean | null; throughLinks?: boolean | null; trustFolder?: boolean | null }, SettingsSetResult];
  dev_workspace_settings_plan: [{ workspaceId?: string | null; keys?: string[] | null }, SettingsPlan];
  dev_workspace_settings_apply: [{ workspaceId?: string | null; keys?: string[] | null }, SettingsApplyResult];
  dev_action_run: [{ action: string; workspaceId?: string | null; serverId?: string | null; args?: string[] | null; runId?: string | null }, ActionResult];
  dev_action_cancel: [{ runId: string }, DevActionCancelled];
  dev_profile_start: [{ profile: string; workspaceId?: string | null; options?: DevStartOptions | null }, ProfileRunResult];
  dev_profile_stop: [{ profile: string; workspaceId?: string | null }, ProfileRunResult];
  dev_mods_install: [{ workspaceId?: string | null; request: { instance: string; dryRun: boolean } }, ModsInstallResult];
  dev_share_status: [{ workspaceId?: string | null }, ShareStatus[]];
  dev_share_on: [{ workspaceId?: string | null; waitS?: number | null }, ShareStatus];
  dev_share_off: [{ workspaceId?: string | null }, ShareStatus];
  // The live view of a test client (dev mode): `onFrame` is the page's own id
  // of the view, carried by its "dev_client_frame" events; ack each drawn frame.
  dev_client_watch: [{ clientId: string; fps?: number; width?: number; quality?: number; onFrame: number }, number];
  dev_client_watch_ack: [{ watchId: number }, null];
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K][0];
export type AnswerOf<K extends CommandName> = Commands[K][1];

// The open dialog's keys, for one pick or several.
export interface OpenDialog {
  title?: string;
  directory?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// The page's runs: their own lines show they go on.
const RUNS = new Set<CommandName>(['dev_action_run', 'dev_deploy']);

// The open dialog picking several files answers every path picked (a list
// of one for one file), null when cancelled.
export function call(name: 'plugin:dialog|open', args: OpenDialog & { multiple: true }): Promise<string[] | null>;
export function call<K extends CommandName>(name: K, ...args: ArgsOf<K> extends None ? [] : [ArgsOf<K>]): Promise<AnswerOf<K>>;
export function call(name: CommandName, args?: object): Promise<unknown> {
  const given = (args ?? {}) as Record<string, unknown>;
  // The first screen's read may have gone out with the page's first script.
  // A call that acts in a server's folder asks for the user's trust when
  // others can change that folder, then goes again with it.
  if (takesFolderTrust(name)) {
    return withFolderTrustAsked(name, given, (a) => watchDevCall(invoke<unknown>(name, a), !RUNS.has(name)));
  }
  const answer = earlyAnswer(name, given) ?? invoke<unknown>(name, given);
  // A dev call may meet a host that stopped answering. A run of the page's
  // own (an action, a deploy) shows its life in its own lines: the wait sign
  // doesn't stand for it while the host answers.
  return name.startsWith('dev_') ? watchDevCall(answer, !RUNS.has(name)) : answer;
}

// Typed builders for the records the fake answers with. Each builder's
// defaults and each override are object literals of the record's type in
// src/lib/types.ts, which tests/records holds to what the back end's writers
// write: a key neither declares, a value of the wrong kind or a required key
// left out fails the type check, so a fixture can't drift from the records
// the launcher sends, and no key list is kept here.
import { deflateSync } from 'node:zlib';
import type {
  AccountInfo,
  DevFolderUse,
  DevServerInfo,
  DevSettings,
  AccountsView,
  AddFilesResult,
  CheckAnswer,
  CheckOption,
  CommandError,
  ContentHealth,
  ContentItem,
  PlannedInstall,
  ProjectView,
  RetargetPlan,
  SearchHitView,
  SearchPage,
  SecurityNotice,
  VersionView,
  Why,
  GameExit,
  InstanceLogFile,
  InstanceSummary,
  LogLine,
  TaskRecord,
  VersionListEntry,
  ExportResult,
  ImportInstanceView,
  ImportSourceView,
  InstanceAndTask,
  ModpackStatus,
  PackUpdate,
  PackVersion,
  UpdatePlan,
  UpdateReport,
  ApiKey,
  NewApiKey,
  NewsItem,
  StoreItem,
  UpdateStatus,
  VaruAccountState,
  VaruGame,
  VaruProfile,
  ConsoleLine,
  CliStatus,
  ActionInfo,
  ActionResult,
  CheckResult,
  DeployResult,
  ModsInstallResult,
  ParamInfo,
  ProfileRunResult,
  ProfileStep,
  ProposedServer,
  SettingEntry,
  SettingsApplyResult,
  SettingsPlan,
  SettingsSetResult,
  SettingsView,
  ShareStatus,
  WorkspaceDeployRecord,
  WorkspaceProposal,
  WorkspaceSummary,
  ClientInfo,
  McpInfo,
  NamedError,
  Report,
  RunSummary,
  ScenarioEntry,
  ScreenshotResult,
  ServerStats,
  SpawnResult,
  TargetInfo,
  TestReportResult,
  TestStatus,
} from '../../src/lib/types';

export function summary(over: Partial<InstanceSummary> & { id: string }): InstanceSummary {
  return {
    name: over.id,
    gameVersion: '1.21.4',
    loader: { kind: 'vanilla' },
    createdAt: '2026-12-01T10:00:00Z',
    playtimeSeconds: 0,
    installed: true,
    settings: {},
    state: 'idle',
    gameDir: `/home/player/.local/share/varu/instances/${over.id}/minecraft`,
    ...over,
  };
}

export function taskRecord(over: Partial<TaskRecord> & { id: string }): TaskRecord {
  return { kind: 'install', title: { code: 'install', params: { name: 'x' } }, state: 'running', startedAt: '2026-12-26T20:00:00Z', ...over };
}

export function commandError(code: string, message: string, more: Partial<CommandError> = {}): CommandError {
  return { code, message, ...more };
}

export function gameExit(over: Partial<GameExit> & { instanceId: string }): GameExit {
  return { code: 0, crashed: false, playedSeconds: 60, ...over };
}

export function logLines(count: number, from = 0, t0 = Date.UTC(2026, 11, 26, 20)): LogLine[] {
  return Array.from({ length: count }, (_, i) => ({ t: t0 + from + i, level: 'info' as const, thread: 'Render thread', text: `line ${from + i}` }));
}

export function version(id: string, type = 'release'): VersionListEntry {
  return { id, type, releaseTime: '2026-01-01T00:00:00Z' };
}

export function logFile(file: string, sizeBytes = 1234): InstanceLogFile {
  return { file, sizeBytes, modifiedAt: '2026-12-26T20:00:00Z' };
}

export function accountsView(names: string[] = []): AccountsView {
  const accounts = names.map((username, i): AccountInfo => ({ id: `u${i}`, uuid: `u${i}`, kind: 'offline', username, needsLogin: false }));
  return { accounts, activeId: accounts[0]?.id ?? null };
}

// A skin texture as a PNG data URL: `width`×`height` RGBA pixels, each the
// colour `paint` gives for its place (for the 3D preview's tests).
export function skinPng(width: number, height: number, paint: (x: number, y: number) => [number, number, number, number]): string {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rows.set(paint(x, y), y * (width * 4 + 1) + 1 + x * 4);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

// Content and Modrinth records.

export function contentItem(over: Partial<ContentItem> & { file: string }): ContentItem {
  const enabled = !over.file.endsWith('.disabled');
  return { kind: 'mod', enabled, name: over.file.replace(/\.disabled$/, '').replace(/\.(jar|zip)$/, ''), sizeBytes: 123_456, ...over };
}

export function contentHealth(over: Partial<ContentHealth> = {}): ContentHealth {
  return { checked: true, ok: true, problems: [], warnings: [], ...over };
}

export function planned(over: Partial<PlannedInstall> & { projectId: string; versionId: string }): PlannedInstall {
  return { title: over.projectId, version: '1.0.0', channel: 'release', dependency: false, ...over };
}

export function checkOption(over: Partial<CheckOption> & { kind: CheckOption['kind'] }): CheckOption {
  return { installs: [], ...over };
}

export function checkAnswer(over: Partial<CheckAnswer> = {}): CheckAnswer {
  return { checked: true, ok: true, problems: [], options: [], heldBack: [], warnings: [], ...over };
}

export function addFilesResult(over: Partial<AddFilesResult> = {}): AddFilesResult {
  return { added: [], skipped: [], ...over };
}

export function securityNotice(over: Partial<SecurityNotice> & { rule: string }): SecurityNotice {
  return { kind: 'warn', ...over };
}

export function searchHit(over: Partial<SearchHitView> & { id: string }): SearchHitView {
  return {
    slug: over.id,
    projectType: 'mod',
    title: over.id,
    description: `What ${over.id} does.`,
    author: 'someone',
    downloads: 1000,
    follows: 10,
    categories: ['utility'],
    gameVersions: ['1.21.4'],
    loaders: ['fabric'],
    dateModified: '2026-12-01T10:00:00Z',
    ...over,
  };
}

export function searchPage(hits: SearchHitView[], over: Partial<SearchPage> = {}): SearchPage {
  return { hits, total: hits.length, offset: 0, limit: 20, ...over };
}

export function projectView(over: Partial<ProjectView> & { id: string }): ProjectView {
  return {
    slug: over.id,
    projectType: 'mod',
    title: over.id,
    description: `What ${over.id} does.`,
    body: `# ${over.id}\n\nA mod.`,
    gallery: [],
    categories: ['utility'],
    loaders: ['fabric'],
    gameVersions: ['1.21.4'],
    downloads: 1000,
    follows: 10,
    links: {},
    clientSide: 'required',
    serverSide: 'optional',
    published: '2026-01-01T00:00:00Z',
    updated: '2026-12-01T00:00:00Z',
    ...over,
  };
}

export function versionView(over: Partial<VersionView> & { id: string; projectId: string }): VersionView {
  return {
    name: over.id,
    versionNumber: '1.0.0',
    type: 'release',
    gameVersions: ['1.21.4'],
    loaders: ['fabric'],
    datePublished: '2026-12-01T00:00:00Z',
    downloads: 10,
    files: [],
    dependencies: [],
    ...over,
  };
}

export function retargetPlan(over: Partial<RetargetPlan> = {}): RetargetPlan {
  return { gameVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.9', changes: [], kept: [], turnedOff: [], unchecked: [], leftOff: 0, pack: false, ...over };
}

// A server of the server directory's lists.
export function tracked(id: string, more: Record<string, unknown> = {}) {
  return {
    id,
    name: `Server ${id}`,
    address: `${id}.example`,
    pageUrl: `https://directory.example/s/${id}`,
    languages: ['en'],
    tags: ['pvp', 'survival'],
    verified: true,
    flags: [],
    online: true,
    players: 321,
    versionRange: '1.20–1.21.4',
    hourly24h: [1, 5, null, 9],
    rank: 3,
    ...more,
  };
}

// Modpacks, export and import.
export function packVersion(over: Partial<PackVersion> & { versionNumber: string }): PackVersion {
  return { gameVersion: '1.21.4', loader: 'fabric', loaderVersion: '0.16.9', ...over };
}

export function updateReport(over: Partial<UpdateReport> = {}): UpdateReport {
  return { added: [], updated: [], removed: [], configs: 0, kept: [], replaced: [], skipped: [], ...over };
}

export function modpackStatus(over: Partial<ModpackStatus> = {}): ModpackStatus {
  return { linked: true, projectId: 'P1', versionId: 'v1', name: 'Sky Pack', versionNumber: '1.0.0', updatable: true, ...over };
}

export function updatePlan(over: Partial<UpdatePlan> = {}): UpdatePlan {
  return {
    from: packVersion({ versionId: 'v1', versionNumber: '1.0.0' }),
    to: packVersion({ versionId: 'v2', versionNumber: '2.0.0' }),
    older: false,
    changes: updateReport(),
    conflicts: [],
    clashes: [],
    ownFiles: 0,
    downloadBytes: 0,
    restoreBytes: 0,
    ...over,
  };
}

export function packUpdate(over: Partial<PackUpdate> & { instanceId: string }): PackUpdate {
  return { installedVersionId: 'v1', versionId: 'v2', versionNumber: '2.0.0', ...over };
}

export function instanceAndTask(instance: InstanceSummary, task: TaskRecord): InstanceAndTask {
  return { instance, task };
}

export function exportResult(over: Partial<ExportResult> = {}): ExportResult {
  return { path: '/home/player/Sky.mrpack', linked: 3, included: 2, sizeBytes: 2_500_000, offline: false, ...over };
}

export function importInstance(over: Partial<ImportInstanceView> & { key: string }): ImportInstanceView {
  return { name: over.key, gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, path: `/home/player/.local/share/PrismLauncher/instances/${over.key}/minecraft`, status: 'ready', ...over };
}

export function importSource(over: Partial<ImportSourceView> & { name: string; instances: ImportInstanceView[] }): ImportSourceView {
  return { kind: 'prism', path: '/home/player/.local/share/PrismLauncher', ...over };
}

// The online account, its profile and keys.
export function varuProfile(
  over: { account?: Partial<VaruProfile['account']>; players?: VaruProfile['players']; claimedAway?: VaruProfile['claimedAway'] } = {},
): VaruProfile {
  const account: VaruProfile['account'] = { id: 'acc1', createdAt: '2026-12-01T10:00:00Z', apiBanned: false, notifyClaims: false, discord: { id: 'd1', username: 'steve', globalName: 'Steve' }, ...over.account };
  return { account, players: over.players ?? [], claimedAway: over.claimedAway ?? [] };
}
export function varuState(over: Partial<VaruAccountState> = {}): VaruAccountState {
  return { available: true, apiDown: false, signedIn: false, recovery: false, profile: null, ...over };
}
export function apiKey(over: Partial<ApiKey> & { id: string }): ApiKey {
  return { name: over.id, prefix: 'vk_' + over.id.slice(0, 4), createdAt: '2026-12-20T10:00:00Z', ...over };
}
export function newApiKey(over: Partial<NewApiKey> & { id: string; key: string }): NewApiKey {
  return { name: over.id, prefix: over.key.slice(0, 6), createdAt: '2026-12-29T10:00:00Z', ...over };
}

// The catalogue.
export function varuGame(over: Partial<VaruGame> & { id: string }): VaruGame {
  return { name: over.id, tagline: '', address: `${over.id}.example.org`, accent: '#4f7cff', tags: [], gameVersion: '1.21.4', ...over };
}
export function newsItem(over: Partial<NewsItem> & { id: string }): NewsItem {
  return { category: 'varu', kind: 'news', title: `News ${over.id}`, summary: '', publishedAt: '2026-12-28T10:00:00Z', ...over };
}
export function storeItem(over: Partial<StoreItem> & { id: string }): StoreItem {
  return { title: `Item ${over.id}`, subtitle: '', priceLabel: '4.99 €', kind: 'other', url: `https://store.example.org/${over.id}`, order: 0, ...over };
}

// The launcher's update and the varu tool.
export function updateStatus(over: Partial<UpdateStatus> = {}): UpdateStatus {
  return { state: 'idle', current: '0.3.0', ...over };
}
export function cliStatus(over: Partial<CliStatus> = {}): CliStatus {
  return { supported: true, path: '/home/player/.local/share/varu/bin/varu', current: '0.3.0', ...over };
}

// Console lines of a dev server, `count` of them from `from`, every third
// with styled pieces.
export function consoleLines(count: number, from = 0, t0 = Date.UTC(2026, 11, 29, 5)): ConsoleLine[] {
  return Array.from({ length: count }, (_, k) => {
    const seq = from + k;
    const text = `[05:00:00 INFO]: line ${seq}`;
    const line: ConsoleLine = { seq, t: t0 + seq, level: 'info', text };
    if (seq % 3 === 0) line.segments = [{ text: '[05:00:00 INFO]: ' }, { text: `line ${seq}`, color: 'green', bold: true }];
    return line;
  });
}

// The dev bench answering as a host with one stopped server and nothing
// else; `more` replaces or adds answers.
export const DEV_HOST_TOKEN = 'host-token-7f3a9c';
export const devLobby: DevServerInfo = {
  id: 'lobby',
  name: 'Lobby',
  kind: 'paper',
  version: '1.21.4',
  location: 'managed',
  address: '127.0.0.1:25700',
  ports: { game: 25700 },
  state: 'stopped',
  attached: false,
  steward: false,
  memoryMb: 2048,
  projects: [],
  exceptions: 0,
  snapshots: true,
};
export function devSettings(over: Partial<DevSettings> = {}): DevSettings {
  return {
    stewardServerJar: null,
    stewardClientJar: null,
    stewardClientDir: null,
    stewardRepo: 'varu/steward',
    eulaAcceptedAt: '2026-12-01T10:00:00Z',
    portBase: 25700,
    memoryFloorMb: 6144,
    mcpPort: null,
    leanClientMb: 900,
    workspaces: [],
    mcpToken: 'mcp-secret-1',
    clientIdleMinutes: 30,
    workspaceSettings: {},
    workspaceManifests: {},
    ...over,
  };
}
// The host's look at the folder in a server's place (`dev_server_use_folder`
// without confirm): by default the folder the lobby was made with.
export function devFolderLook(over: Partial<DevFolderUse> = {}): DevFolderUse {
  const folder = over.folder ?? String(devLobby.dir ?? '');
  return sortKeys<DevFolderUse>({ everyoneWrites: false, folder, identity: '2049:1', kept: true, message: `${folder} is Lobby's folder already. ${folder} belongs to you (u), mode 0755; nobody else can write it.`, mode: 0o755, owner: 'u', ownerIsYou: true, sticky: false, taken: false, ...over });
}
export function devBench(more: Record<string, unknown> = {}) {
  return {
    settings_get: { value: { language: 'en', theme: 'dark', devMode: true } },
    dev_status: { value: { machine: { availableMemoryMb: 9000 }, servers: [], clients: [], workspaces: [], shares: [], mcp: null } },
    dev_host_info: { value: { url: 'http://127.0.0.1:40123', token: DEV_HOST_TOKEN, pid: 4242, protocol: 1, version: '0.3.0', startedAt: '2026-12-29T05:00:00Z', exe: '/opt/varu/varu-launcher' } },
    dev_settings_get: { value: devSettings() },
    dev_resume_info: { value: { servers: [], running: [] } },
    dev_mcp_info: { value: null },
    dev_targets_list: { value: [] },
    dev_servers_list: { value: [devLobby] },
    dev_cli_status: { value: cliStatus() },
    dev_clients_list: { value: [] },
    dev_tests_list: { value: { scenarios: [], runs: [] } },
    dev_workspaces_list: { value: [] },
    dev_share_status: { value: [] },
    dev_server_get: { value: devLobby },
    dev_server_logs: { value: { source: 'console', lines: [], exceptions: [] } },
    dev_server_adopt_scan: { value: { gamePort: 25565, kind: 'vanilla' } },
    // The look Delete asks for first: the folder is the server's own.
    dev_server_use_folder: { value: devFolderLook() },
    ...more,
  } as never;
}

// ---- Workspaces, actions, settings, deploys and shares -----------------
// The dev host writes these with their keys in byte order: the builders
// check that too, so a fixture reads the way the host's answers do.
function hostRecord<T extends object>(kind: string, value: T): T {
  const keys = Object.keys(value);
  const sorted = [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  if (keys.join() !== sorted.join()) throw new Error(`${kind} fixture keys aren't in byte order: ${keys.join(', ')}`);
  return value;
}
function sortKeys<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) as T;
}

export function actionInfo(over: Partial<ActionInfo> = {}): ActionInfo {
  return hostRecord('ActionInfo', sortKeys<ActionInfo>({ name: 'seed', params: [], perServer: false, run: 'sh scripts/seed.sh {args}', stopped: false, ...over }));
}
export function paramInfo(over: Partial<ParamInfo> = {}): ParamInfo {
  return hostRecord('ParamInfo', sortKeys<ParamInfo>({ dynamic: false, name: 'project', values: [], ...over }));
}
export function workspaceSummary(over: Partial<WorkspaceSummary> = {}): WorkspaceSummary {
  return hostRecord('WorkspaceSummary', sortKeys<WorkspaceSummary>({
    actions: [],
    clientMods: 0,
    envFiles: [],
    groups: [],
    id: 'shop',
    kept: false,
    logHide: [],
    name: 'Shop network',
    params: [],
    profiles: [],
    root: '/home/player/code/shop',
    servers: ['lobby', 'game'],
    settings: 0,
    ...over,
  }));
}
export function proposedServer(over: Partial<ProposedServer> = {}): ProposedServer {
  return hostRecord('ProposedServer', sortKeys<ProposedServer>({ evidence: ['paper-1.21.4.jar'], flavor: 'paper', id: 'lobby', jar: 'paper-1.21.4.jar', kind: 'paper', memoryMb: 2048, path: 'servers/lobby', ready: 'Done (', start: ['java', '-jar', 'paper-1.21.4.jar', 'nogui'], stop: 'stop', ...over }));
}
export function workspaceProposal(over: Partial<WorkspaceProposal> = {}): WorkspaceProposal {
  return hostRecord('WorkspaceProposal', sortKeys<WorkspaceProposal>({ id: 'shop', manifest: 'version: 1\nid: shop\nservers:\n  - id: lobby\n    path: servers/lobby\n', name: 'Shop', root: '/home/player/code/shop', servers: [proposedServer()], warnings: [], writable: true, ...over }));
}
export function checkResult(over: Partial<CheckResult> = {}): CheckResult {
  return hostRecord('CheckResult', sortKeys<CheckResult>({ ok: true, problems: [], servers: ['lobby'], warnings: [], ...over }));
}
export function actionResult(over: Partial<ActionResult> = {}): ActionResult {
  return hostRecord('ActionResult', sortKeys<ActionResult>({ action: 'seed', argv: ['sh', 'scripts/seed.sh'], exitCode: 0, lines: 0, ms: 12, ok: true, output: [], timedOut: false, workspace: 'shop', ...over }));
}
export function profileRun(over: Partial<ProfileRunResult> = {}): ProfileRunResult {
  return hostRecord('ProfileRunResult', sortKeys<ProfileRunResult>({ ok: true, profile: 'all', steps: [], workspace: 'shop', ...over }));
}
export function profileStep(over: Partial<ProfileStep> = {}): ProfileStep {
  return hostRecord('ProfileStep', sortKeys<ProfileStep>({ outcome: 'started', serverId: 'shop:lobby', ...over }));
}
export function settingEntry(over: Partial<SettingEntry> = {}): SettingEntry {
  return hostRecord('SettingEntry', sortKeys<SettingEntry>({ applies: 'none', key: 'motd', label: 'Message of the day', pending: false, secret: false, set: true, source: '.env', type: 'string', value: 'Hello', ...over }));
}
export function settingsView(over: Partial<SettingsView> = {}): SettingsView {
  return hostRecord('SettingsView', sortKeys<SettingsView>({ file: '.env', pending: [], settings: [settingEntry()], store: 'env', workspace: 'shop', ...over }));
}
export function settingsPlan(over: Partial<SettingsPlan> = {}): SettingsPlan {
  return hostRecord('SettingsPlan', sortKeys<SettingsPlan>({ keys: [], later: [], restart: [], setup: [], workspace: 'shop', ...over }));
}
export function settingsApply(over: Partial<SettingsApplyResult> = {}): SettingsApplyResult {
  return hostRecord('SettingsApplyResult', sortKeys<SettingsApplyResult>({ ok: true, plan: settingsPlan(), steps: [], ...over }));
}
export function settingsSet(over: Partial<SettingsSetResult> = {}): SettingsSetResult {
  return hostRecord('SettingsSetResult', sortKeys<SettingsSetResult>({ changed: [], plan: settingsPlan(), view: settingsView(), ...over }));
}
export function shareStatus(over: Partial<ShareStatus> = {}): ShareStatus {
  return hostRecord('ShareStatus', sortKeys<ShareStatus>({ guests: 0, links: [], players: 0, relay: 'relay.example:7000', state: 'off', workspace: 'shop', ...over }));
}
// The deploy's own record in a deploy run's answer.
export function deployRecord(over: Partial<WorkspaceDeployRecord> = {}): WorkspaceDeployRecord {
  return hostRecord('WorkspaceDeployRecord', sortKeys<WorkspaceDeployRecord>({ clients: [], dryRun: false, ms: 30, ok: true, pluginErrors: false, project: 'shop-plugin', replaced: [], servers: [], workspace: 'shop', ...over }));
}
export function deployResult(over: Partial<DeployResult> = {}): DeployResult {
  return hostRecord('DeployResult', sortKeys<DeployResult>({ at: '2026-12-29T05:00:00Z', exceptions: [], ms: 40, outcome: 'reloaded', problems: [], projectId: 'p1', serverId: 'lobby', trigger: 'manual', ...over }));
}
export function modsInstall(over: Partial<ModsInstallResult> = {}): ModsInstallResult {
  return hostRecord('ModsInstallResult', sortKeys<ModsInstallResult>({ dryRun: true, instance: 'fab', lines: [], minecraft: '1.21.4', mods: [], running: false, workspace: 'shop', ...over }));
}

// ---- Test clients, bot tests and the bench MCP -------------------------
export function mcpInfo(over: Partial<McpInfo> = {}): McpInfo {
  return hostRecord('McpInfo', sortKeys<McpInfo>({
    claudeCommand: 'claude mcp add --transport http varu-dev http://127.0.0.1:25790/mcp --header "Authorization: Bearer mcp-secret-1"',
    cli: '/home/player/.local/bin/varu',
    file: '/home/player/.local/share/varu/dev/mcp.json',
    port: 25790,
    stdioCommand: '/home/player/.local/bin/varu dev mcp',
    token: 'mcp-secret-1',
    url: 'http://127.0.0.1:25790/mcp',
    ...over,
  }));
}
export function targetInfo(over: Partial<TargetInfo> & { id: string }): TargetInfo {
  return hostRecord('TargetInfo', sortKeys<TargetInfo>({ kind: 'server', name: over.id, ...over }));
}
export function serverStats(over: Partial<ServerStats> & { t: number }): ServerStats {
  return { ...over };
}
export function clientInfo(over: Partial<ClientInfo> & { id: string }): ClientInfo {
  return hostRecord('ClientInfo', sortKeys<ClientInfo>({
    dir: `/home/player/.local/share/varu/dev/clients/${over.id}`,
    fps: 5,
    heapMb: 1024,
    height: 480,
    lean: true,
    loadsPacks: false,
    minecraft: '1.21.4',
    name: over.id,
    sandbox: 'nice' as const,
    startedAt: '2026-12-29T20:00:00Z',
    state: 'launching' as const,
    target: 'lobby',
    width: 854,
    ...over,
  }));
}
export function spawnResult(over: Partial<SpawnResult> = {}): SpawnResult {
  return hostRecord('SpawnResult', sortKeys<SpawnResult>({
    cdsWarm: false,
    clients: [],
    failed: [],
    ms: 8400,
    template: sortKeys({ cdsArchive: '/data/dev/template/cds.jsa', instanceId: 'dev-clients-1.21.4', minecraft: '1.21.4', mods: [], modsHash: 'abc', stewardJar: '/data/dev/steward-client.jar', workspaceJars: [] }),
    templateMs: 1200,
    whitelisted: [],
    ...over,
  }));
}
export function namedError(over: Partial<NamedError> & { name: string; code: string }): NamedError {
  return hostRecord('NamedError', sortKeys<NamedError>({ message: 'It failed.', ...over }));
}
export function screenshotResult(over: Partial<ScreenshotResult> = {}): ScreenshotResult {
  return hostRecord('ScreenshotResult', sortKeys<ScreenshotResult>({ clientId: 'c1', dataUrl: TINY_PNG, mimeType: 'image/png', path: '/data/dev/clients/c1/screenshots/last.png', t: 1767038400000, ...over }));
}
// A 2 x 1 PNG.
export const TINY_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGP4z8DA8J8BAAf/Af8Bf4mnAAAAAElFTkSuQmCC';
export function scenarioEntry(over: Partial<ScenarioEntry> & { name: string }): ScenarioEntry {
  return hostRecord('ScenarioEntry', sortKeys<ScenarioEntry>({ behaviors: ['wander'], bots: 2, durationS: 60, file: `/home/player/code/shop/tests/${over.name}.json`, packs: 'skip', recordPackets: false, server: 'lobby', workspace: 'shop', ...over }));
}
export function runSummary(over: Partial<RunSummary> & { id: string }): RunSummary {
  return hostRecord('RunSummary', sortKeys<RunSummary>({ dir: `/data/dev/tests/${over.id}`, scenario: 'smoke', startedAt: '2026-12-29T19:00:00Z', summary: 'PASSED: 2/2 bots passed, 0 disconnects, 0 stalls', verdict: 'passed' as const, ...over }));
}
export function testStatus(over: Partial<TestStatus> = {}): TestStatus {
  return hostRecord('TestStatus', sortKeys<TestStatus>({ bots: [], canceling: false, dir: '/data/dev/tests/r1', disconnects: 0, durationS: 5, id: 'r1', phase: 'spawning' as const, scenario: 'smoke', server: 'lobby', startedAt: '2026-12-29T20:00:00Z', startedMs: 1767038400000, ...over }));
}
export function testReport(markdown: string, over: Partial<Report> = {}): TestReportResult {
  const report: Report = {
    id: 'r1', scenario: { name: 'smoke' }, verdict: 'passed' as const, summary: 'PASSED: 1/1 bots passed, 0 disconnects, 0 stalls', startedAt: '2026-12-29T20:00:00Z', endedAt: '2026-12-29T20:00:06Z', wallMs: 6000,
    bots: [], server: { server: 'lobby', points: [{ tS: 1, tps: 20, mspt: 3 }, { tS: 2, tps: 19.5, mspt: 8 }, { tS: 3, tps: 20, mspt: 4 }] }, checks: [], expectations: [], warnings: [], dir: '/data/dev/tests/r1', ...over,
  };
  return hostRecord('TestReportResult', { dir: report.dir, markdown, report });
}

// Typed builders for the records the fake answers with. Every fixture goes
// through a small shape check of the back end's keys, so a fixture can't
// drift from the records the launcher sends.
import { deflateSync } from 'node:zlib';
import type {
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

type Shape = Record<
  string,
  'string' | 'number' | 'boolean' | 'object' | 'array' | 'string?' | 'number?' | 'object?' | 'array?' | 'boolean?' | 'null|number' | 'null|string' | 'null|object?'
>;

function check<T extends object>(kind: string, value: T, shape: Shape, closed = true): T {
  const v = value as Record<string, unknown>;
  for (const [key, type] of Object.entries(shape)) {
    const optional = type.endsWith('?');
    const base = type.replace('?', '');
    const x = v[key];
    if (x === undefined) {
      if (!optional) throw new Error(`${kind} fixture lacks ${key}`);
      continue;
    }
    const ok =
      base === 'array'
        ? Array.isArray(x)
        : base.startsWith('null|')
          ? x === null || typeof x === base.slice(5)
          : typeof x === base && x !== null;
    if (!ok) throw new Error(`${kind} fixture has ${key} of the wrong type`);
  }
  if (closed) for (const key of Object.keys(v)) if (!(key in shape)) throw new Error(`${kind} fixture has an unknown key ${key}`);
  return value;
}

const SUMMARY: Shape = {
  id: 'string',
  name: 'string',
  gameVersion: 'string',
  loader: 'object',
  icon: 'string?',
  iconPath: 'string?',
  group: 'string?',
  source: 'object?',
  createdAt: 'string',
  lastPlayedAt: 'string?',
  lastServer: 'string?',
  playtimeSeconds: 'number',
  installed: 'boolean',
  settings: 'object',
  state: 'string',
  gameDir: 'string',
};

export function summary(over: Partial<InstanceSummary> & { id: string }): InstanceSummary {
  return check(
    'InstanceSummary',
    {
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
    } as InstanceSummary,
    SUMMARY,
  );
}

const TASK: Shape = {
  id: 'string',
  kind: 'string',
  title: 'object',
  stage: 'object?',
  instanceId: 'string?',
  projectId: 'string?',
  state: 'string',
  detail: 'string?',
  progress: 'object?',
  error: 'object?',
  startedAt: 'string?',
};

export function taskRecord(over: Partial<TaskRecord> & { id: string }): TaskRecord {
  return check(
    'TaskRecord',
    { kind: 'install', title: { code: 'install', params: { name: 'x' } }, state: 'running', startedAt: '2026-12-26T20:00:00Z', ...over } as TaskRecord,
    TASK,
  );
}

export function commandError(code: string, message: string, more: Partial<CommandError> = {}): CommandError {
  return check('CommandError', { code, message, ...more }, { code: 'string', message: 'string', params: 'object?', detail: 'string?' });
}

export function gameExit(over: Partial<GameExit> & { instanceId: string }): GameExit {
  return check(
    'GameExit',
    { code: 0, crashed: false, playedSeconds: 60, ...over } as GameExit,
    {
      instanceId: 'string',
      code: 'null|number',
      crashed: 'boolean',
      crashReportPath: 'string?',
      crashCause: 'object?',
      crashFix: 'string?',
      crashSubject: 'string?',
      playedSeconds: 'number',
    },
  );
}

export function logLines(count: number, from = 0, t0 = Date.UTC(2026, 11, 26, 20)): LogLine[] {
  return Array.from({ length: count }, (_, i) => ({ t: t0 + from + i, level: 'info' as const, thread: 'Render thread', text: `line ${from + i}` }));
}

export function version(id: string, type = 'release'): VersionListEntry {
  return check('VersionListEntry', { id, type, releaseTime: '2026-01-01T00:00:00Z' }, { id: 'string', type: 'string', releaseTime: 'string' });
}

export function logFile(file: string, sizeBytes = 1234): InstanceLogFile {
  return check('InstanceLogFile', { file, sizeBytes, modifiedAt: '2026-12-26T20:00:00Z' }, { file: 'string', sizeBytes: 'number', modifiedAt: 'string' });
}

export function accountsView(names: string[] = []): AccountsView {
  const accounts = names.map((username, i) => ({ id: `u${i}`, uuid: `u${i}`, kind: 'offline', username, needsLogin: false }));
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

const WHY_CODES = new Set(['breaks', 'conflicts', 'needs', 'needsTurnedOff', 'needsUnavailable', 'needsUnfit', 'incompatible', 'duplicate', 'sameMod', 'packDropped', 'noVersion', 'noRelease', 'doesntFit', 'noLoader', 'notMadeFor']);

function whys(kind: string, list: Why[]): Why[] {
  for (const w of list) if (!WHY_CODES.has(w.code)) throw new Error(`${kind} fixture has an unknown reason ${w.code}`);
  return list;
}

export function contentItem(over: Partial<ContentItem> & { file: string }): ContentItem {
  const enabled = !over.file.endsWith('.disabled');
  return check(
    'ContentItem',
    { kind: 'mod', enabled, name: over.file.replace(/\.disabled$/, '').replace(/\.(jar|zip)$/, ''), sizeBytes: 123_456, ...over } as ContentItem,
    {
      file: 'string',
      kind: 'string',
      enabled: 'boolean',
      name: 'string',
      version: 'string?',
      authors: 'array?',
      description: 'string?',
      iconPath: 'string?',
      sizeBytes: 'number',
      sha1: 'string?',
      modrinth: 'object?',
      update: 'null|object?',
      issue: 'object?',
    },
  );
}

export function contentHealth(over: Partial<ContentHealth> = {}): ContentHealth {
  const h = check('ContentHealth', { checked: true, ok: true, problems: [], warnings: [], ...over }, { checked: 'boolean', ok: 'boolean', problems: 'array', warnings: 'array' });
  whys('ContentHealth', h.problems);
  whys('ContentHealth', h.warnings);
  return h;
}

export function planned(over: Partial<PlannedInstall> & { projectId: string; versionId: string }): PlannedInstall {
  return check(
    'PlannedInstall',
    { title: over.projectId, version: '1.0.0', channel: 'release', dependency: false, ...over },
    { projectId: 'string', versionId: 'string', title: 'string', version: 'string', channel: 'string', from: 'string?', dependency: 'boolean' },
  );
}

export function checkOption(over: Partial<CheckOption> & { kind: CheckOption['kind'] }): CheckOption {
  return check('CheckOption', { installs: [], ...over }, { kind: 'string', installs: 'array', enable: 'array?', disable: 'array?' });
}

export function checkAnswer(over: Partial<CheckAnswer> = {}): CheckAnswer {
  const a = check(
    'CheckAnswer',
    { checked: true, ok: true, problems: [], options: [], heldBack: [], warnings: [], ...over },
    { checked: 'boolean', ok: 'boolean', problems: 'array', options: 'array', heldBack: 'array', warnings: 'array' },
  );
  whys('CheckAnswer', [...a.problems, ...a.warnings, ...a.heldBack.map((h) => h.why)]);
  return a;
}

export function addFilesResult(over: Partial<AddFilesResult> = {}): AddFilesResult {
  return check('AddFilesResult', { added: [], skipped: [], ...over }, { added: 'array', skipped: 'array' });
}

export function securityNotice(over: Partial<SecurityNotice> & { rule: string }): SecurityNotice {
  return check('SecurityNotice', { kind: 'warn', ...over } as SecurityNotice, { rule: 'string', kind: 'string', message: 'object?', link: 'string?', mods: 'array?', changes: 'array?' });
}

export function searchHit(over: Partial<SearchHitView> & { id: string }): SearchHitView {
  return check(
    'SearchHitView',
    {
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
    } as SearchHitView,
    {
      id: 'string',
      slug: 'string',
      projectType: 'string',
      title: 'string',
      description: 'string',
      author: 'string',
      iconUrl: 'string?',
      featuredImageUrl: 'string?',
      color: 'number?',
      downloads: 'number',
      follows: 'number',
      categories: 'array',
      gameVersions: 'array',
      loaders: 'array',
      dateModified: 'string',
    },
  );
}

export function searchPage(hits: SearchHitView[], over: Partial<SearchPage> = {}): SearchPage {
  return check('SearchPage', { hits, total: hits.length, offset: 0, limit: 20, ...over }, { hits: 'array', total: 'number', offset: 'number', limit: 'number' });
}

export function projectView(over: Partial<ProjectView> & { id: string }): ProjectView {
  return check(
    'ProjectView',
    {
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
    } as ProjectView,
    {
      id: 'string',
      slug: 'string',
      projectType: 'string',
      title: 'string',
      description: 'string',
      body: 'string',
      iconUrl: 'string?',
      gallery: 'array',
      categories: 'array',
      loaders: 'array',
      gameVersions: 'array',
      downloads: 'number',
      follows: 'number',
      license: 'string?',
      licenseName: 'string?',
      licenseUrl: 'string?',
      links: 'object',
      clientSide: 'string',
      serverSide: 'string',
      published: 'string',
      updated: 'string',
      author: 'string?',
      authorUrl: 'string?',
      donationUrls: 'array?',
    },
  );
}

export function versionView(over: Partial<VersionView> & { id: string; projectId: string }): VersionView {
  return check(
    'VersionView',
    {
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
    } as VersionView,
    {
      id: 'string',
      projectId: 'string',
      name: 'string',
      versionNumber: 'string',
      type: 'string',
      gameVersions: 'array',
      loaders: 'array',
      datePublished: 'string',
      downloads: 'number',
      files: 'array',
      dependencies: 'array',
      changelog: 'string?',
    },
  );
}

export function retargetPlan(over: Partial<RetargetPlan> = {}): RetargetPlan {
  const p = check(
    'RetargetPlan',
    { gameVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.9', changes: [], kept: [], turnedOff: [], unchecked: [], leftOff: 0, pack: false, ...over } as RetargetPlan,
    {
      gameVersion: 'string',
      loader: 'string',
      loaderVersion: 'null|string',
      changes: 'array',
      kept: 'array',
      turnedOff: 'array',
      unchecked: 'array',
      leftOff: 'number',
      turnedOn: 'array?',
      pack: 'boolean',
      leavesPack: 'boolean?',
    },
  );
  whys('RetargetPlan', p.turnedOff.map((f) => f.why));
  return p;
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
const PACK_VERSION: Shape = { versionId: 'string?', versionNumber: 'string', gameVersion: 'string', loader: 'string', loaderVersion: 'string?' };
const REPORT: Shape = { added: 'array', updated: 'array', removed: 'array', configs: 'number', kept: 'array', replaced: 'array', skipped: 'array' };

export function packVersion(over: Partial<PackVersion> & { versionNumber: string }): PackVersion {
  return check('PackVersion', { gameVersion: '1.21.4', loader: 'fabric', loaderVersion: '0.16.9', ...over } as PackVersion, PACK_VERSION);
}

export function updateReport(over: Partial<UpdateReport> = {}): UpdateReport {
  return check('UpdateReport', { added: [], updated: [], removed: [], configs: 0, kept: [], replaced: [], skipped: [], ...over }, REPORT);
}

export function modpackStatus(over: Partial<ModpackStatus> = {}): ModpackStatus {
  const s = check(
    'ModpackStatus',
    { linked: true, projectId: 'P1', versionId: 'v1', name: 'Sky Pack', versionNumber: '1.0.0', updatable: true, ...over } as ModpackStatus,
    { linked: 'boolean', projectId: 'string?', versionId: 'string?', name: 'string', versionNumber: 'string', updatable: 'boolean', backup: 'object?' },
  );
  if (s.backup) {
    check('ModpackBackupInfo', s.backup, { createdAt: 'string', from: 'object', to: 'object', sizeBytes: 'number', report: 'object' });
    check('PackVersion', s.backup.from, PACK_VERSION);
    check('PackVersion', s.backup.to, PACK_VERSION);
    check('UpdateReport', s.backup.report, REPORT);
  }
  return s;
}

export function updatePlan(over: Partial<UpdatePlan> = {}): UpdatePlan {
  const p = check(
    'UpdatePlan',
    {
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
    } as UpdatePlan,
    { from: 'object', to: 'object', older: 'boolean', changes: 'object', conflicts: 'array', clashes: 'array', ownFiles: 'number', downloadBytes: 'number', restoreBytes: 'number' },
  );
  check('UpdateReport', p.changes, REPORT);
  for (const c of p.clashes) check('FileProblem', c, { file: 'string', title: 'string', problems: 'array' });
  return p;
}

export function packUpdate(over: Partial<PackUpdate> & { instanceId: string }): PackUpdate {
  return check('PackUpdate', { installedVersionId: 'v1', versionId: 'v2', versionNumber: '2.0.0', ...over }, {
    instanceId: 'string',
    installedVersionId: 'string',
    versionId: 'string',
    versionNumber: 'string',
  });
}

export function instanceAndTask(instance: InstanceSummary, task: TaskRecord): InstanceAndTask {
  return check('InstanceAndTask', { instance, task }, { instance: 'object', task: 'object' });
}

export function exportResult(over: Partial<ExportResult> = {}): ExportResult {
  return check('ExportResult', { path: '/home/player/Sky.mrpack', linked: 3, included: 2, sizeBytes: 2_500_000, offline: false, ...over }, {
    path: 'string',
    linked: 'number',
    included: 'number',
    sizeBytes: 'number',
    offline: 'boolean',
    leftOut: 'array?',
  });
}

export function importInstance(over: Partial<ImportInstanceView> & { key: string }): ImportInstanceView {
  return check(
    'ImportInstanceView',
    { name: over.key, gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, path: `/home/player/.local/share/PrismLauncher/instances/${over.key}/minecraft`, status: 'ready', ...over } as ImportInstanceView,
    {
      key: 'string',
      name: 'string',
      gameVersion: 'string',
      loader: 'object',
      path: 'string',
      modsCount: 'number?',
      lastPlayedAt: 'string?',
      status: 'string',
      importedAs: 'string?',
      iconPath: 'string?',
      sizeBytes: 'number?',
    },
  );
}

export function importSource(over: Partial<ImportSourceView> & { name: string; instances: ImportInstanceView[] }): ImportSourceView {
  return check('ImportSourceView', { kind: 'prism', path: '/home/player/.local/share/PrismLauncher', ...over } as ImportSourceView, {
    kind: 'string',
    name: 'string',
    path: 'string',
    instances: 'array',
    unreadable: 'array?',
  });
}

// The online account, its profile and keys.
const VARU_STATE: Shape = { available: 'boolean', apiDown: 'boolean', signedIn: 'boolean', recovery: 'boolean', profile: 'null|object?' };
const VARU_ACCOUNT: Shape = {
  id: 'string',
  email: 'string?',
  createdAt: 'string',
  apiBanned: 'boolean',
  notifyClaims: 'boolean',
  mainPlayerUuid: 'string?',
  discord: 'object?',
};
export function varuProfile(
  over: { account?: Partial<VaruProfile['account']>; players?: VaruProfile['players']; claimedAway?: VaruProfile['claimedAway'] } = {},
): VaruProfile {
  const account = check('VaruAccountInfo', { id: 'acc1', createdAt: '2026-12-01T10:00:00Z', apiBanned: false, notifyClaims: false, discord: { id: 'd1', username: 'steve', globalName: 'Steve' }, ...over.account }, VARU_ACCOUNT);
  return { account, players: over.players ?? [], claimedAway: over.claimedAway ?? [] };
}
export function varuState(over: Partial<VaruAccountState> = {}): VaruAccountState {
  return check('VaruAccountState', { available: true, apiDown: false, signedIn: false, recovery: false, profile: null, ...over }, VARU_STATE);
}
const API_KEY: Shape = { id: 'string', name: 'string', prefix: 'string', createdAt: 'string', lastUsedAt: 'string?' };
export function apiKey(over: Partial<ApiKey> & { id: string }): ApiKey {
  return check('ApiKey', { name: over.id, prefix: 'vk_' + over.id.slice(0, 4), createdAt: '2026-12-20T10:00:00Z', ...over }, API_KEY);
}
export function newApiKey(over: Partial<NewApiKey> & { id: string; key: string }): NewApiKey {
  return check('NewApiKey', { name: over.id, prefix: over.key.slice(0, 6), createdAt: '2026-12-29T10:00:00Z', ...over }, { ...API_KEY, key: 'string' });
}

// The catalogue.
const GAME: Shape = {
  id: 'string',
  name: 'string',
  tagline: 'string',
  address: 'string',
  accent: 'string',
  artUrl: 'string?',
  logoUrl: 'string?',
  iconUrl: 'string?',
  websiteUrl: 'string?',
  tags: 'array',
  gameVersion: 'string',
  comingSoon: 'boolean?',
  description: 'string?',
  features: 'array?',
  modes: 'array?',
  latestUpdateAt: 'string?',
  newUntil: 'string?',
};
export function varuGame(over: Partial<VaruGame> & { id: string }): VaruGame {
  return check('VaruGame', { name: over.id, tagline: '', address: `${over.id}.example.org`, accent: '#4f7cff', tags: [], gameVersion: '1.21.4', ...over }, GAME);
}
const NEWS: Shape = {
  id: 'string',
  category: 'null|string',
  gameId: 'string?',
  kind: 'string',
  version: 'string?',
  title: 'string',
  summary: 'string',
  body: 'string?',
  imageUrl: 'string?',
  url: 'string?',
  pinned: 'boolean?',
  publishedAt: 'string',
  updatedAt: 'string?',
};
export function newsItem(over: Partial<NewsItem> & { id: string }): NewsItem {
  return check('NewsItem', { category: 'varu', kind: 'news', title: `News ${over.id}`, summary: '', publishedAt: '2026-12-28T10:00:00Z', ...over }, NEWS);
}
const STORE: Shape = { id: 'string', title: 'string', subtitle: 'string', imageUrl: 'string?', priceLabel: 'string', kind: 'string', gameId: 'string?', url: 'string', order: 'number' };
export function storeItem(over: Partial<StoreItem> & { id: string }): StoreItem {
  return check('StoreItem', { title: `Item ${over.id}`, subtitle: '', priceLabel: '4.99 €', kind: 'other', url: `https://store.example.org/${over.id}`, order: 0, ...over }, STORE);
}

// The launcher's update and the varu tool.
const UPDATE: Shape = {
  state: 'string',
  current: 'string',
  reason: 'string?',
  version: 'string?',
  notes: 'string?',
  date: 'string?',
  progress: 'number?',
  checkedAt: 'string?',
  error: 'object?',
};
export function updateStatus(over: Partial<UpdateStatus> = {}): UpdateStatus {
  return check('UpdateStatus', { state: 'idle', current: '0.3.0', ...over }, UPDATE);
}
export function cliStatus(over: Partial<CliStatus> = {}): CliStatus {
  return check('CliStatus', { supported: true, path: '/home/player/.local/share/varu/bin/varu', current: '0.3.0', ...over }, { supported: 'boolean', path: 'string', installed: 'string?', current: 'string', bundled: 'string?' });
}

// Console lines of a dev server, `count` of them from `from`, every third
// with styled pieces.
export function consoleLines(count: number, from = 0, t0 = Date.UTC(2026, 11, 29, 5)): ConsoleLine[] {
  return Array.from({ length: count }, (_, k) => {
    const seq = from + k;
    const text = `[05:00:00 INFO]: line ${seq}`;
    const line: ConsoleLine = { seq, t: t0 + seq, level: 'info', text };
    if (seq % 3 === 0) line.segments = [{ text: '[05:00:00 INFO]: ' }, { text: `line ${seq}`, color: 'green', bold: true }];
    return check('ConsoleLine', line, { seq: 'number', t: 'number', level: 'string?', text: 'string', segments: 'array?', err: 'boolean?' });
  });
}

// The dev bench answering as a host with one stopped server and nothing
// else; `more` replaces or adds answers.
export const DEV_HOST_TOKEN = 'host-token-7f3a9c';
export const devLobby = { id: 'lobby', name: 'Lobby', kind: 'paper', version: '1.21.4', state: 'stopped', address: '127.0.0.1:25700', projects: [], exceptions: 0, snapshots: true };
const DEV_SETTINGS: Shape = {
  stewardServerJar: 'null|string',
  stewardClientJar: 'null|string',
  stewardClientDir: 'null|string',
  stewardRepo: 'string',
  eulaAcceptedAt: 'null|string',
  portBase: 'number',
  memoryFloorMb: 'number',
  mcpPort: 'null|number',
  leanClientMb: 'number',
  workspaces: 'array',
  mcpToken: 'null|string',
  clientIdleMinutes: 'number',
  workspaceSettings: 'object',
  workspaceManifests: 'object',
};
export function devSettings(over: Record<string, unknown> = {}): Record<string, unknown> {
  return check(
    'DevSettings',
    {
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
    },
    DEV_SETTINGS,
  );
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
    ...more,
  } as never;
}

// ---- Workspaces, actions, settings, deploys and shares -----------------
// The dev host writes these with their keys in byte order: the builders
// check that too, so a fixture reads the way the host's answers do.
function hostRecord<T extends object>(kind: string, value: T, shape: Shape): T {
  check(kind, value, shape);
  const keys = Object.keys(value);
  const sorted = [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  if (keys.join() !== sorted.join()) throw new Error(`${kind} fixture keys aren't in byte order: ${keys.join(', ')}`);
  return value;
}
function sortKeys<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) as T;
}

export function actionInfo(over: Partial<ActionInfo> = {}): ActionInfo {
  return hostRecord('ActionInfo', sortKeys({ name: 'seed', params: [], perServer: false, run: 'sh scripts/seed.sh {args}', stopped: false, ...over }), {
    description: 'string?',
    name: 'string',
    params: 'array',
    perServer: 'boolean',
    run: 'string',
    stopped: 'boolean',
  });
}
export function paramInfo(over: Partial<ParamInfo> = {}): ParamInfo {
  return hostRecord('ParamInfo', sortKeys({ dynamic: false, name: 'project', values: [], ...over }), { description: 'string?', dynamic: 'boolean', name: 'string', values: 'array' });
}
export function workspaceSummary(over: Partial<WorkspaceSummary> = {}): WorkspaceSummary {
  return hostRecord(
    'WorkspaceSummary',
    sortKeys({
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
    }),
    {
      actions: 'array',
      clientMods: 'number',
      envFiles: 'array',
      error: 'string?',
      errorParams: 'object?',
      groups: 'array',
      id: 'string',
      kept: 'boolean',
      logHide: 'array',
      name: 'string',
      params: 'array',
      profiles: 'array',
      rebuild: 'string?',
      root: 'string',
      servers: 'array',
      settings: 'number',
      setup: 'string?',
      shareRelay: 'string?',
    },
  );
}
export function proposedServer(over: Partial<ProposedServer> = {}): ProposedServer {
  return hostRecord(
    'ProposedServer',
    sortKeys({ evidence: ['paper-1.21.4.jar'], flavor: 'paper', id: 'lobby', jar: 'paper-1.21.4.jar', kind: 'paper', memoryMb: 2048, path: 'servers/lobby', ready: 'Done (', start: ['java', '-jar', 'paper-1.21.4.jar', 'nogui'], stop: 'stop', ...over }),
    { evidence: 'array', flavor: 'string', id: 'string', jar: 'string?', java: 'number?', kind: 'string', memoryMb: 'number', path: 'string', port: 'number?', ready: 'string', start: 'array', stop: 'string', version: 'string?' },
  );
}
export function workspaceProposal(over: Partial<WorkspaceProposal> = {}): WorkspaceProposal {
  return hostRecord(
    'WorkspaceProposal',
    sortKeys({ id: 'shop', manifest: 'version: 1\nid: shop\nservers:\n  - id: lobby\n    path: servers/lobby\n', name: 'Shop', root: '/home/player/code/shop', servers: [proposedServer()], warnings: [], writable: true, ...over }),
    { id: 'string', manifest: 'string', name: 'string', root: 'string', servers: 'array', warnings: 'array', writable: 'boolean' },
  );
}
export function checkResult(over: Partial<CheckResult> = {}): CheckResult {
  return hostRecord('CheckResult', sortKeys({ ok: true, problems: [], servers: ['lobby'], warnings: [], ...over }), { ok: 'boolean', problems: 'array', servers: 'array', warnings: 'array' });
}
export function actionResult(over: Partial<ActionResult> = {}): ActionResult {
  return hostRecord(
    'ActionResult',
    sortKeys({ action: 'seed', argv: ['sh', 'scripts/seed.sh'], exitCode: 0, lines: 0, ms: 12, ok: true, output: [], timedOut: false, workspace: 'shop', ...over }),
    { action: 'string', argv: 'array', cancelled: 'boolean?', deploy: 'object?', exitCode: 'number?', lines: 'number', ms: 'number', ok: 'boolean', output: 'array', timedOut: 'boolean', workspace: 'string' },
  );
}
export function profileRun(over: Partial<ProfileRunResult> = {}): ProfileRunResult {
  return hostRecord('ProfileRunResult', sortKeys({ ok: true, profile: 'all', steps: [], workspace: 'shop', ...over }), { ok: 'boolean', profile: 'string', steps: 'array', workspace: 'string' });
}
export function profileStep(over: Partial<ProfileStep> = {}): ProfileStep {
  return hostRecord('ProfileStep', sortKeys({ outcome: 'started', serverId: 'shop:lobby', ...over }), { error: 'object?', outcome: 'string', server: 'object?', serverId: 'string' });
}
export function settingEntry(over: Partial<SettingEntry> = {}): SettingEntry {
  return hostRecord(
    'SettingEntry',
    sortKeys({ applies: 'none', key: 'motd', label: 'Message of the day', pending: false, secret: false, set: true, source: '.env', type: 'string', value: 'Hello', ...over }) as SettingEntry,
    {
      affects: 'array?',
      applies: 'string',
      default: 'string?',
      description: 'string?',
      key: 'string',
      label: 'string',
      pending: 'boolean',
      secret: 'boolean',
      set: 'boolean',
      source: 'string',
      type: 'string',
      value: 'string?',
      values: 'array?',
    },
  );
}
export function settingsView(over: Partial<SettingsView> = {}): SettingsView {
  return hostRecord('SettingsView', sortKeys({ file: '.env', pending: [], settings: [settingEntry()], store: 'env', workspace: 'shop', ...over }) as SettingsView, {
    file: 'string?',
    pending: 'array',
    settings: 'array',
    store: 'string',
    workspace: 'string',
  });
}
export function settingsPlan(over: Partial<SettingsPlan> = {}): SettingsPlan {
  return hostRecord('SettingsPlan', sortKeys({ keys: [], later: [], restart: [], setup: [], workspace: 'shop', ...over }), {
    keys: 'array',
    later: 'array',
    restart: 'array',
    setup: 'array',
    setupAction: 'string?',
    workspace: 'string',
  });
}
export function settingsApply(over: Partial<SettingsApplyResult> = {}): SettingsApplyResult {
  return hostRecord('SettingsApplyResult', sortKeys({ ok: true, plan: settingsPlan(), steps: [], ...over }), { ok: 'boolean', plan: 'object', steps: 'array' });
}
export function settingsSet(over: Partial<SettingsSetResult> = {}): SettingsSetResult {
  return hostRecord('SettingsSetResult', sortKeys({ changed: [], plan: settingsPlan(), view: settingsView(), ...over }), { changed: 'array', plan: 'object', report: 'object?', view: 'object' });
}
export function shareStatus(over: Partial<ShareStatus> = {}): ShareStatus {
  return hostRecord('ShareStatus', sortKeys({ guests: 0, links: [], players: 0, relay: 'relay.example:7000', state: 'off', workspace: 'shop', ...over }) as ShareStatus, {
    address: 'string?',
    code: 'string?',
    error: 'string?',
    guests: 'number',
    links: 'array',
    players: 'number',
    relay: 'string',
    startedAt: 'string?',
    state: 'string',
    stateFile: 'string?',
    workspace: 'string',
  });
}
// The deploy's own record in a deploy run's answer.
export function deployRecord(over: Partial<WorkspaceDeployRecord> = {}): WorkspaceDeployRecord {
  return hostRecord(
    'WorkspaceDeployRecord',
    sortKeys({ clients: [], dryRun: false, ms: 30, ok: true, pluginErrors: false, project: 'shop-plugin', replaced: [], servers: [], workspace: 'shop', ...over }),
    {
      client: 'object?',
      clients: 'array',
      dryRun: 'boolean',
      error: 'string?',
      ms: 'number',
      ok: 'boolean',
      pluginErrors: 'boolean',
      project: 'string',
      replaced: 'array',
      servers: 'array',
      workspace: 'string',
    },
  );
}
export function deployResult(over: Partial<DeployResult> = {}): DeployResult {
  return hostRecord(
    'DeployResult',
    sortKeys({ at: '2026-12-29T05:00:00Z', exceptions: [], ms: 40, outcome: 'reloaded', problems: [], projectId: 'p1', serverId: 'lobby', trigger: 'manual', ...over }) as DeployResult,
    {
      at: 'string',
      build: 'object?',
      exceptions: 'array',
      jar: 'string?',
      ms: 'number',
      note: 'string?',
      outcome: 'string',
      plugin: 'object?',
      problems: 'array',
      projectId: 'string',
      reloadOutput: 'string?',
      replaced: 'string?',
      serverId: 'string',
      trigger: 'string',
    },
  );
}
export function modsInstall(over: Partial<ModsInstallResult> = {}): ModsInstallResult {
  return hostRecord(
    'ModsInstallResult',
    sortKeys({ dryRun: true, instance: 'fab', lines: [], minecraft: '1.21.4', mods: [], running: false, workspace: 'shop', ...over }),
    { dryRun: 'boolean', instance: 'string', lines: 'array', minecraft: 'string', mods: 'array', running: 'boolean', workspace: 'string' },
  );
}

// ---- Test clients, bot tests and the bench MCP -------------------------
export function mcpInfo(over: Partial<McpInfo> = {}): McpInfo {
  return hostRecord(
    'McpInfo',
    sortKeys({
      claudeCommand: 'claude mcp add --transport http varu-dev http://127.0.0.1:25790/mcp --header "Authorization: Bearer mcp-secret-1"',
      cli: '/home/player/.local/bin/varu',
      file: '/home/player/.local/share/varu/dev/mcp.json',
      port: 25790,
      stdioCommand: '/home/player/.local/bin/varu dev mcp',
      token: 'mcp-secret-1',
      url: 'http://127.0.0.1:25790/mcp',
      ...over,
    }),
    { claudeCommand: 'string', cli: 'string', file: 'string', port: 'number', stdioCommand: 'string', token: 'string', url: 'string' },
  );
}
export function targetInfo(over: Partial<TargetInfo> & { id: string }): TargetInfo {
  return hostRecord('TargetInfo', sortKeys({ kind: 'server', name: over.id, ...over }), {
    error: 'string?', found: 'string?', id: 'string', kind: 'string', name: 'string', origin: 'string?', pid: 'number?', state: 'string?', tools: 'number?', url: 'string?', version: 'string?',
  });
}
const SERVER_STATS: Shape = { cpu: 'number?', maxPlayers: 'number?', mspt: 'number?', players: 'number?', rssMb: 'number?', t: 'number', threads: 'number?', tps: 'number?' };
export function serverStats(over: Partial<ServerStats> & { t: number }): ServerStats {
  return check('ServerStats', { ...over }, SERVER_STATS);
}
export function clientInfo(over: Partial<ClientInfo> & { id: string }): ClientInfo {
  return hostRecord(
    'ClientInfo',
    sortKeys({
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
    }),
    {
      dir: 'string', error: 'string?', fps: 'number', heapMb: 'number', height: 'number', id: 'string', launchMs: 'number?', lean: 'boolean', loadsPacks: 'boolean', mcpUrl: 'string?',
      minecraft: 'string', name: 'string', owner: 'string?', pid: 'number?', sandbox: 'string', serverId: 'string?', startedAt: 'string', state: 'string', stats: 'object?', target: 'string', width: 'number',
    },
  );
}
export function spawnResult(over: Partial<SpawnResult> = {}): SpawnResult {
  return hostRecord(
    'SpawnResult',
    sortKeys({
      cdsWarm: false,
      clients: [],
      failed: [],
      ms: 8400,
      template: sortKeys({ cdsArchive: '/data/dev/template/cds.jsa', instanceId: 'dev-clients-1.21.4', minecraft: '1.21.4', mods: [], modsHash: 'abc', stewardJar: '/data/dev/steward-client.jar', workspaceJars: [] }),
      templateMs: 1200,
      whitelisted: [],
      ...over,
    }),
    { cdsWarm: 'boolean', clients: 'array', failed: 'array', ms: 'number', template: 'object', templateMs: 'number', whitelisted: 'array' },
  );
}
export function namedError(over: Partial<NamedError> & { name: string; code: string }): NamedError {
  return hostRecord('NamedError', sortKeys({ message: 'It failed.', ...over }), { code: 'string', detail: 'string?', message: 'string', name: 'string' });
}
export function screenshotResult(over: Partial<ScreenshotResult> = {}): ScreenshotResult {
  return hostRecord('ScreenshotResult', sortKeys({ clientId: 'c1', dataUrl: TINY_PNG, mimeType: 'image/png', path: '/data/dev/clients/c1/screenshots/last.png', t: 1767038400000, ...over }), {
    clientId: 'string', dataUrl: 'string', mimeType: 'string', path: 'string', t: 'number',
  });
}
// A 2 x 1 PNG.
export const TINY_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGP4z8DA8J8BAAf/Af8Bf4mnAAAAAElFTkSuQmCC';
export function scenarioEntry(over: Partial<ScenarioEntry> & { name: string }): ScenarioEntry {
  return hostRecord('ScenarioEntry', sortKeys({ behaviors: ['wander'], bots: 2, durationS: 60, file: `/home/player/code/shop/tests/${over.name}.json`, packs: 'skip', recordPackets: false, server: 'lobby', workspace: 'shop', ...over }), {
    behaviors: 'array', bots: 'number', description: 'string?', durationS: 'number', error: 'string?', file: 'string', name: 'string', packs: 'string', recordPackets: 'boolean', server: 'string', workspace: 'string',
  });
}
export function runSummary(over: Partial<RunSummary> & { id: string }): RunSummary {
  return hostRecord('RunSummary', sortKeys({ dir: `/data/dev/tests/${over.id}`, scenario: 'smoke', startedAt: '2026-12-29T19:00:00Z', summary: 'PASSED: 2/2 bots passed, 0 disconnects, 0 stalls', verdict: 'passed' as const, ...over }), {
    dir: 'string', id: 'string', scenario: 'string', startedAt: 'string', summary: 'string', verdict: 'string',
  });
}
export function testStatus(over: Partial<TestStatus> = {}): TestStatus {
  return hostRecord(
    'TestStatus',
    sortKeys({ bots: [], canceling: false, dir: '/data/dev/tests/r1', disconnects: 0, durationS: 5, id: 'r1', phase: 'spawning' as const, scenario: 'smoke', server: 'lobby', startedAt: '2026-12-29T20:00:00Z', startedMs: 1767038400000, ...over }),
    {
      bots: 'array', canceling: 'boolean', dir: 'string', disconnects: 'number', durationS: 'number', endsMs: 'number?', error: 'string?', file: 'string?', id: 'string', phase: 'string', runningMs: 'number?',
      scenario: 'string', server: 'string', serverNow: 'object?', startedAt: 'string', startedMs: 'number', summary: 'string?', verdict: 'string?',
    },
  );
}
export function testReport(markdown: string, over: Partial<Report> = {}): TestReportResult {
  const report = check(
    'Report',
    {
      id: 'r1', scenario: { name: 'smoke' }, verdict: 'passed' as const, summary: 'PASSED: 1/1 bots passed, 0 disconnects, 0 stalls', startedAt: '2026-12-29T20:00:00Z', endedAt: '2026-12-29T20:00:06Z', wallMs: 6000,
      bots: [], server: { server: 'lobby', points: [{ tS: 1, tps: 20, mspt: 3 }, { tS: 2, tps: 19.5, mspt: 8 }, { tS: 3, tps: 20, mspt: 4 }] }, checks: [], expectations: [], warnings: [], dir: '/data/dev/tests/r1', ...over,
    },
    { id: 'string', scenario: 'object', file: 'string?', verdict: 'string', summary: 'string', startedAt: 'string', endedAt: 'string?', wallMs: 'number', bots: 'array', server: 'object', checks: 'array', expectations: 'array', warnings: 'array', error: 'string?', dir: 'string' },
  );
  return hostRecord('TestReportResult', { dir: report.dir, markdown, report }, { dir: 'string', markdown: 'string', report: 'object' });
}

// Every screen and every dialog of the launcher, each in a state worth
// looking at, for the checks that run over all of them: contrast, axe, no
// sideways overflow, a keyboard walk of each dialog and a screenshot.
import { expect } from 'vitest';
import type { Screen } from './harness';
import type { Handler } from './fake-bridge';
import type { Why } from '../../src/lib/types';
import {
  checkAnswer,
  checkOption,
  commandError,
  contentHealth,
  importInstance,
  importSource,
  contentItem,
  devBench,
  gameExit,
  newApiKey,
  varuGame,
  varuProfile,
  varuState,
  logFile,
  logLines,
  modpackStatus,
  packVersion,
  planned,
  projectView,
  searchHit,
  searchPage,
  skinPng,
  summary,
  taskRecord,
  tracked,
  updatePlan,
  updateReport,
  version,
  versionView,
} from './fixtures';

export interface ScreenCase {
  name: string;
  hash: string;
  handlers?: Record<string, Handler | Handler[]>;
  // Brings the screen to the state to look at.
  prepare?: (s: Screen) => Promise<void>;
}

export const failedInstall = taskRecord({
  id: '7',
  instanceId: 'broken',
  state: 'failed',
  title: { code: 'install', params: { name: 'Broken 世界' } },
  error: commandError('network', 'The server answered 404.', { params: { status: 404, url: 'https://example.invalid/x.jar' } }),
});

// Cards in every state the library shows, with long and unicode names.
export const cards = [
  summary({ id: 'ready', name: 'Ready instance', lastPlayedAt: '2026-12-26T19:00:00Z', playtimeSeconds: 5400 }),
  summary({ id: 'running', name: 'Running 🎮 instance', state: 'running' }),
  summary({ id: 'starting', name: 'Starting', state: 'launching' }),
  summary({ id: 'crashed', name: 'Crashed one', state: 'crashed', group: 'Modded' }),
  summary({ id: 'installing', name: 'Installing', state: 'installing', installed: false }),
  summary({ id: 'broken', name: 'Broken 世界', installed: false }),
  summary({ id: 'long', name: 'A very long instance name that keeps going and going until it has to be cut', loader: { kind: 'fabric', version: '0.16.9' }, group: 'Modded' }),
];

const pack = summary({ id: 'pack', name: 'Sky Pack', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'modrinth', projectId: 'P1', versionId: 'v1' } });
const fabric = summary({ id: 'fab', name: 'Fabric World', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' } });

const saved = (name: string, address: string) => ({ name, address, addedAt: '2026-12-01T10:00:00Z' });
const online = (address: string) => ({
  address,
  online: true,
  players: { online: 12, max: 100, sample: ['Alex'] },
  version: { name: 'Paper 1.21.4', protocol: 769 },
  latencyMs: 42,
  motd: [{ text: 'Welcome', color: 'gold' }],
});
const serverHandlers = {
  server_list: { value: [saved('Lobby', 'lobby.example.net'), saved('Gone', 'gone.example')] },
  server_time_list: { value: [] },
  server_ping: { byArg: 'address', values: { 'lobby.example.net': online('lobby.example.net') }, value: { address: '', online: false, error: 'Offline', errorCode: 'offline' } },
  server_compat: { value: { address: 'lobby.example.net', online: true, compatible: ['ready'] } },
} satisfies Record<string, Handler>;

const mods = [
  contentItem({ file: 'sodium-0.6.jar', name: 'Sodium', version: '0.6.0', modrinth: { projectId: 'AANobbMI', versionId: 'v1', slug: 'sodium' } }),
  contentItem({ file: 'lithium.jar.disabled', name: 'Lithium', version: '0.14', enabled: false }),
  contentItem({ file: 'forgeonly.jar', name: 'Forge Only', issue: { code: 'loader', madeFor: ['forge', 'neoforge'], loader: 'fabric' } }),
];

const needsApi: Why = { code: 'needs', mod: { name: 'Sodium', version: '0.6.0' }, dependency: 'fabric-api', range: { op: 'atLeast', version: '0.100' } };

const shot = { file: 'a.png', path: '/d/instances/ready/minecraft/screenshots/a.png', takenAt: '2026-12-26T20:00:00Z' };
const world = { folder: 'New World', name: 'My world', gameMode: 'survival', lastPlayedAt: '2026-12-26T20:00:00Z' };
const backup = { file: 'New World-2026-12-26_20-00-00.zip', world: 'New World', createdAt: '2026-12-26T20:00:00Z', sizeBytes: 5_000_000 };

const sodium = projectView({ id: 'AANobbMI', slug: 'sodium', title: 'Sodium', loaders: ['fabric', 'quilt'], gameVersions: ['1.21.4', '1.21.1'] });
const browseHandlers = {
  instance_list: { value: [fabric, cards[0]] },
  versions_list: { value: [version('1.21.4'), version('1.21.1')] },
  // Loopback, refused at once: the pictures fail and show their placeholder.
  modrinth_search: { value: searchPage(Array.from({ length: 6 }, (_, i) => searchHit({ id: `p${i}`, title: `Project ${i}`, iconUrl: `https://127.0.0.1:9/icon-${i}.png` })), { total: 45 }) },
  modrinth_project: { value: sodium },
  modrinth_versions: { value: [versionView({ id: 'v2', projectId: 'AANobbMI', name: 'Sodium 0.7.0', versionNumber: '0.7.0' })] },
  // What the instance has: marks on a result and on the project.
  content_list: {
    value: [
      contentItem({ file: 'p1.jar', name: 'Project 1', modrinth: { projectId: 'p1', versionId: 'a1' }, update: { versionId: 'a2', versionNumber: '1.1' } }),
      contentItem({ file: 'sodium-0.6.jar', name: 'Sodium', version: '0.6.0', modrinth: { projectId: 'AANobbMI', versionId: 'v1', slug: 'sodium' } }),
    ],
  },
} satisfies Record<string, Handler>;

const optimized = summary({ id: 'opt', name: 'Fast', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'varu-optimized', version: 3 } });
export const instanceOf = (i: (typeof cards)[number]) => ({ instance_list: { value: cards }, instance_get: { value: i } });

// The Modpack tab of a pack with a backup, a newer version and its plan.
const modpackOf = (): Record<string, Handler> => ({
  instance_list: { value: [...cards, pack] },
  instance_get: { value: pack },
  modpack_status: {
    value: modpackStatus({
      backup: { createdAt: '2026-12-20T10:00:00Z', from: packVersion({ versionNumber: '0.9.0' }), to: packVersion({ versionNumber: '1.0.0' }), sizeBytes: 12_400_000, report: updateReport({ added: ['mods/a.jar'] }) },
    }),
  },
  modpack_versions: {
    value: { versions: [versionView({ id: 'v2', projectId: 'P1', versionNumber: '2.0.0' }), versionView({ id: 'v1', projectId: 'P1', versionNumber: '1.0.0' })], update: 'v2' },
  },
  modpack_plan: {
    value: updatePlan({
      older: true,
      changes: updateReport({ added: ['mods/new.jar'], updated: [{ from: 'mods/old-1.jar', to: 'mods/old-2.jar' }], removed: ['mods/gone.jar'], configs: 3 }),
      conflicts: ['config/a-very-long-folder-name-that-keeps-going/and-a-long-file-name-too.json', 'options.txt'],
      restoreBytes: 2_000_000,
      downloadBytes: 40_000_000,
      ownFiles: 2,
    }),
  },
});

// The Content tab of the Fabric instance with these files.
const contentOf = (items: ReturnType<typeof contentItem>[]): Record<string, Handler> => ({
  instance_list: { value: [fabric] },
  instance_get: { value: fabric },
  content_list: { value: items },
  content_health: { value: contentHealth() },
});
const withUpdate = contentItem({ file: 'sodium-0.6.jar', name: 'Sodium', version: '0.6.0', modrinth: { projectId: 'AANobbMI', versionId: 'v1', slug: 'sodium' }, update: { versionId: 'v2', versionNumber: '0.7.0' } });

export const SCREENS: ScreenCase[] = [
  { name: 'home', hash: '#/home', handlers: { instance_list: { value: cards } } },
  { name: 'library-empty', hash: '#/library' },
  {
    name: 'library',
    hash: '#/library',
    handlers: { instance_list: { value: cards }, tasks_list: { value: [failedInstall] } },
    prepare: async (s) => {
      await s.testid('instance-card').first().waitFor();
    },
  },
  {
    name: 'new-instance',
    hash: '#/library',
    handlers: {
      versions_list: { value: [version('1.21.4'), version('1.21.3')] },
      instance_create: { error: commandError('instance_name_too_long', 'The name is too long.', { params: { max: 64 } }) },
    },
    prepare: async (s) => {
      await s.testid('new-instance').click();
      await s.testid('ni-name').fill('x');
      await expect.poll(() => s.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
      await s.testid('ni-create').click();
      await s.testid('ni-name-error').waitFor();
    },
  },
  {
    name: 'tasks',
    hash: '#/library',
    handlers: {
      tasks_list: {
        value: [
          failedInstall,
          taskRecord({ id: '8', instanceId: 'installing', progress: { done: 30, total: 100, unit: 'bytes' }, stage: { code: 'downloadingGame' } }),
          taskRecord({ id: '6', state: 'done', title: { code: 'copy', params: { name: 'Copy' } } }),
        ],
      },
    },
    prepare: async (s) => {
      await s.testid('tasks-button').click();
      await s.testid('tasks-popover').waitFor();
    },
  },
  { name: 'instance-overview', hash: '#/instance/ready/overview', handlers: instanceOf(cards[0]) },
  {
    // An optimized instance whose pack left a mod out.
    name: 'instance-pack-outcome',
    hash: '#/instance/opt/overview',
    handlers: {
      instance_list: { value: [optimized] },
      instance_get: { value: optimized },
      pack_optimized: { value: { name: 'Varu Optimized', revision: 3, supported: true, mods: [] } },
      instance_pack_report: {
        value: {
          gameVersion: '1.21.4',
          installed: 9,
          total: 11,
          leftOut: [{ title: 'Sodium', why: { code: 'noVersion', mod: 'Sodium', minecraft: '1.21.4', loader: 'fabric' } }],
          summary: { code: 'packResult', params: { installed: 9, total: 11, minecraft: '1.21.4', leftOut: 'Sodium', more: 0, reason: 'noVersion' } },
        },
      },
    },
    prepare: async (s) => {
      await s.testid('pack-outcome').waitFor();
    },
  },
  {
    name: 'instance-crashed',
    hash: '#/instance/crashed/overview',
    handlers: instanceOf(cards[3]),
    prepare: async (s) => {
      await s.emit('game_exit', gameExit({ instanceId: 'crashed', code: 1, crashed: true, crashCause: { code: 'unknown' } }));
      await s.testid('crash-panel').waitFor();
    },
  },
  {
    name: 'instance-failed-install',
    hash: '#/instance/broken/overview',
    handlers: { ...instanceOf(cards[5]), tasks_list: { value: [failedInstall] } },
  },
  {
    name: 'instance-content',
    hash: '#/instance/fab/content/mod',
    handlers: {
      instance_list: { value: [fabric] },
      instance_get: { value: fabric },
      content_list: { value: mods },
      content_health: { value: contentHealth({ ok: false, problems: [needsApi] }) },
      modrinth_project: { value: projectView({ id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API' }) },
    },
    prepare: async (s) => {
      await s.testid('content-row').first().waitFor();
      // The bulk actions show once a row is picked.
      await s.testid('content-select').first().check();
      await s.testid('content-bulk').waitFor();
    },
  },
  {
    name: 'instance-worlds',
    hash: '#/instance/ready/worlds',
    handlers: { ...instanceOf(cards[0]), instance_worlds: { value: [world] }, world_backups: { value: [backup] } },
    prepare: async (s) => {
      await s.testid('world-delete').first().waitFor();
    },
  },
  {
    name: 'instance-screenshots',
    hash: '#/instance/ready/screenshots',
    handlers: { ...instanceOf(cards[0]), instance_screenshots: { value: [shot] } },
    prepare: async (s) => {
      await s.testid('screenshot').first().waitFor();
    },
  },
  {
    name: 'instance-servers',
    hash: '#/instance/ready/servers',
    handlers: { ...instanceOf(cards[0]), ...serverHandlers, instance_servers: { value: [{ name: 'Lobby', address: 'lobby.example.net' }, { name: 'Mini', address: 'mini.example' }] } },
    prepare: async (s) => {
      await s.testid('instance-server').first().waitFor();
    },
  },
  {
    name: 'instance-logs',
    hash: '#/instance/running/logs',
    handlers: { ...instanceOf(cards[1]), instance_logs: { value: [logFile('latest.log'), logFile('debug.log')] } },
    prepare: async (s) => {
      const lines = logLines(6).map((l, i) => ({ ...l, level: (['info', 'warn', 'error', 'debug', 'fatal', 'info'] as const)[i] }));
      await s.emit('game_log', { instanceId: 'running', lines });
      await s.page.locator('[data-testid=console]').getByText('line 5').waitFor();
    },
  },
  { name: 'instance-settings', hash: '#/instance/ready/settings', handlers: instanceOf(cards[0]) },
  {
    name: 'instance-modpack',
    hash: '#/instance/pack/modpack',
    handlers: modpackOf(),
    prepare: async (s) => {
      await s.testid('modpack-plan-go').click();
      await s.testid('modpack-plan').waitFor();
    },
  },
  {
    name: 'browse',
    hash: '#/browse/mod?for=fab',
    handlers: browseHandlers,
    prepare: async (s) => {
      await s.testid('browse-hit').first().waitFor();
      await s.testid('hit-installed').waitFor();
    },
  },
  {
    name: 'project',
    hash: '#/browse/mod/sodium?for=fab',
    handlers: browseHandlers,
    prepare: async (s) => {
      await s.testid('project-install').waitFor();
      await s.testid('project-installed').waitFor();
    },
  },
  {
    name: 'servers',
    hash: '#/servers',
    handlers: { ...serverHandlers, instance_list: { value: cards } },
    prepare: async (s) => {
      await s.testid('server-row').first().waitFor();
    },
  },
  {
    name: 'discover',
    hash: '#/servers/discover',
    handlers: { discover_servers: { value: { data: { servers: [tracked('a'), tracked('b')], page: 1, pages: 2, total: 40 }, fetchedAt: '2026-12-27T10:00:00Z' } } },
    prepare: async (s) => {
      await s.testid('discover-card').first().waitFor();
    },
  },
  {
    name: 'discover-server',
    hash: '#/servers/discover/a',
    handlers: {
      ...serverHandlers,
      instance_list: { value: cards },
      discover_server: { value: { data: { ...tracked('a'), description: 'A server.', record: {}, uptime: {} }, fetchedAt: '2026-12-27T10:00:00Z' } },
      discover_history: { value: { data: { range: '24h', times: [1, 2], players: [3, 4] }, fetchedAt: '2026-12-27T10:00:00Z' } },
    },
    prepare: async (s) => {
      await s.page.getByText('A server.').waitFor();
    },
  },
  { name: 'settings', hash: '#/settings' },
  {
    name: 'settings-java',
    hash: '#/settings/java',
    handlers: {
      java_list: {
        value: [
          { path: '/usr/lib/jvm/java-17-openjdk-amd64/bin/java', major: 17, version: '17.0.13', vendor: 'Debian', arch: 'x86_64', managed: false },
          { path: '/home/player/.local/share/varu/java/java-runtime-delta/bin/java', major: 21, version: '21.0.3', arch: 'x86_64', managed: true },
        ],
      },
    },
    prepare: async (s) => {
      await s.testid('java-found').waitFor();
    },
  },
  { name: 'settings-game-defaults', hash: '#/settings/gameDefaults' },
  { name: 'settings-about', hash: '#/settings/about' },
  { name: 'accounts', hash: '#/accounts' },
  {
    // A Microsoft account's wardrobe with its cape, the library's skins, and
    // the note for a dropped file that isn't a PNG.
    name: 'accounts-wardrobe',
    hash: '#/accounts',
    handlers: {
      accounts_list: { value: { accounts: [{ id: 'ms1', uuid: 'ms1', kind: 'microsoft', username: 'Ålex_世界', needsLogin: false }], activeId: 'ms1' } },
      skins_list: {
        value: [{ id: 's', name: 'Winter 冬', variant: 'slim', addedAt: '2026-12-01T10:00:00Z', dataUrl: skinPng(64, 64, () => [70, 110, 160, 255]) }],
      },
      account_wardrobe: {
        value: {
          skin: { url: skinPng(64, 64, () => [120, 90, 60, 255]), variant: 'classic' },
          capes: [{ id: 'c1', alias: 'Migrator', url: skinPng(64, 32, () => [160, 20, 30, 255]), active: true }],
        },
      },
    },
    prepare: async (s) => {
      await s.testid('wardrobe-3d').waitFor();
      const zone = (await s.testid('skins-drop').boundingBox())!;
      await s.emit('file_drop', { paths: ['/home/player/notes.txt'], x: zone.x + 20, y: zone.y + 20 });
      await s.testid('skin-drop-note').waitFor();
    },
  },
];

export interface DialogCase {
  name: string;
  hash: string;
  handlers?: Record<string, Handler | Handler[]>;
  // Opens the dialog; `opener` is what should get the focus back, when the
  // dialog was opened from a control that is still there after it closes.
  open: (s: Screen) => Promise<{ opener?: string }>;
  testid: string;
}

// Opened by a click on the button that gets the focus back, and looked at
// once `ready` shows, when given.
const opens = (button: string, ready?: string) => async (s: Screen) => {
  await s.testid(button).click();
  if (ready) await s.testid(ready).first().waitFor();
  return { opener: button };
};

// Chosen from a card's ⋯ menu, which gets the focus back.
const cardMenu = (item: string) => async (s: Screen) => {
  await s.page.locator('[data-id=ready] [data-testid=card-menu]').click();
  await s.testid(item).click();
  return { opener: 'card-menu' };
};

export const DIALOGS: DialogCase[] = [
  {
    name: 'new instance',
    hash: '#/library',
    handlers: { versions_list: { value: [version('1.21.4')] } },
    testid: 'new-instance-dialog',
    open: opens('new-instance'),
  },
  { name: 'duplicate', hash: '#/library', handlers: { instance_list: { value: cards } }, testid: 'duplicate-dialog', open: cardMenu('menu-duplicate') },
  { name: 'delete instance', hash: '#/library', handlers: { instance_list: { value: cards } }, testid: 'delete-dialog', open: cardMenu('menu-delete') },
  { name: 'icon', hash: '#/library', handlers: { instance_list: { value: cards } }, testid: 'icon-dialog', open: cardMenu('menu-icon') },
  { name: 'rename', hash: '#/library', handlers: { instance_list: { value: cards } }, testid: 'rename-dialog', open: cardMenu('menu-rename') },
  { name: 'group', hash: '#/library', handlers: { instance_list: { value: cards } }, testid: 'group-dialog', open: cardMenu('menu-group') },
  {
    name: 'change version',
    hash: '#/library',
    handlers: { instance_list: { value: cards }, versions_list: { value: [version('1.21.4')] }, loader_versions: { value: [] } },
    testid: 'retarget-dialog',
    open: cardMenu('menu-retarget'),
  },
  {
    name: 'launch refused',
    hash: '#/library',
    handlers: { instance_list: { value: cards } },
    testid: 'launch-refused',
    open: async (s) => {
      await s.testid('instance-card').first().waitFor();
      await s.emit('launch_refused', { instanceId: 'ready', problems: [needsApi], quickPlay: null });
      return {};
    },
  },
  {
    name: 'launch blocked',
    hash: '#/library',
    handlers: { instance_list: { value: cards } },
    testid: 'launch-blocked',
    open: async (s) => {
      await s.testid('instance-card').first().waitFor();
      await s.emit('launch_blocked', { instanceId: 'ready', error: commandError('security_blocked', 'Blocked.', { params: { rule: 'r1', link: 'https://example.invalid/r1', message: 'A bad mod.', mods: 'bad.jar' } }) });
      return {};
    },
  },
  {
    name: 'add server',
    hash: '#/servers',
    handlers: { ...serverHandlers, instance_list: { value: cards } },
    testid: 'server-dialog',
    open: opens('server-add'),
  },
  {
    name: 'remove server',
    hash: '#/servers',
    handlers: { ...serverHandlers, instance_list: { value: cards } },
    testid: 'server-remove-dialog',
    open: async (s) => {
      await s.testid('server-remove').first().click();
      return {};
    },
  },
  {
    name: 'join',
    hash: '#/servers',
    handlers: { ...serverHandlers, instance_list: { value: cards } },
    testid: 'join-dialog',
    open: async (s) => {
      await s.testid('server-row').first().waitFor();
      await s.emit('deep_link', { url: 'varu://join/lobby.example.net', action: { kind: 'join', address: 'lobby.example.net' } });
      return {};
    },
  },
  {
    name: 'remove content',
    hash: '#/instance/fab/content/mod',
    handlers: { instance_list: { value: [fabric] }, instance_get: { value: fabric }, content_list: { value: mods } },
    testid: 'remove-dialog',
    open: async (s) => {
      await s.testid('content-remove').first().click();
      return {};
    },
  },
  {
    name: 'update check',
    hash: '#/instance/fab/content/mod',
    handlers: {
      ...contentOf([withUpdate]),
      content_check: {
        value: checkAnswer({
          ok: false,
          problems: [{ code: 'breaks', mod: { name: 'Sodium', version: '0.7.0' }, other: { name: 'Iris', version: '1.7' } }],
          options: [
            checkOption({ kind: 'withOthers', installs: [planned({ projectId: 'AANobbMI', versionId: 'v2', title: 'Sodium', version: '0.7.0', from: '0.6.0' })] }),
            checkOption({ kind: 'turnOff', installs: [planned({ projectId: 'AANobbMI', versionId: 'v2', title: 'Sodium', version: '0.7.0' })], disable: [{ file: 'iris.jar', title: 'Iris' }] }),
          ],
        }),
      },
    },
    testid: 'check-dialog',
    open: opens('update-badge', 'check-options'),
  },
  {
    name: "what's new",
    hash: '#/instance/fab/content/mod',
    handlers: {
      ...contentOf([withUpdate]),
      modrinth_version: { value: versionView({ id: 'v2', projectId: 'AANobbMI', changelog: '* **Faster** chunks\n* [Notes](https://example.invalid/notes)' }) },
    },
    testid: 'update-news-dialog',
    open: opens('update-news', 'update-news-text'),
  },
  {
    name: 'install',
    hash: '#/browse/mod/sodium',
    handlers: browseHandlers,
    testid: 'install-dialog',
    open: opens('project-install'),
  },
  {
    name: 'restore world',
    hash: '#/instance/ready/worlds',
    handlers: { ...instanceOf(cards[0]), instance_worlds: { value: [world] }, world_backups: { value: [backup] } },
    testid: 'restore-dialog',
    open: async (s) => {
      await s.testid('backup-restore').first().click();
      return {};
    },
  },
  {
    name: 'delete world',
    hash: '#/instance/ready/worlds',
    handlers: { ...instanceOf(cards[0]), instance_worlds: { value: [world] }, world_backups: { value: [backup] } },
    testid: 'delete-world-dialog',
    open: async (s) => {
      await s.testid('world-delete').first().click();
      return { opener: 'world-delete' };
    },
  },
  {
    name: 'screenshot',
    hash: '#/instance/ready/screenshots',
    handlers: { ...instanceOf(cards[0]), instance_screenshots: { value: [shot] } },
    testid: 'screenshot-view',
    open: async (s) => {
      await s.testid('screenshot').first().click();
      return { opener: 'screenshot' };
    },
  },
  {
    name: 'remove account',
    hash: '#/accounts',
    testid: 'remove-account-dialog',
    open: async (s) => {
      await s.testid('account-remove').first().click();
      return { opener: 'account-remove' };
    },
  },
  {
    name: 'feedback',
    hash: '#/settings/about',
    testid: 'feedback-dialog',
    open: opens('feedback-open'),
  },
  {
    name: 'export',
    hash: '#/instance/ready/overview',
    handlers: instanceOf(cards[0]),
    testid: 'export-dialog',
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-export').click();
      return { opener: 'instance-menu-button' };
    },
  },
  {
    name: 'share',
    hash: '#/instance/ready/overview',
    handlers: {
      ...instanceOf(cards[0]),
      share_config_files: { value: [{ path: 'options.txt', size: 4200 }, { path: 'config/big.json', size: 70_000, refused: 'too_large' }] },
      share_draft: {
        value: {
          digest: 'd1',
          summary: { name: 'Ready', minecraft: '1.21.4', loader: { kind: 'vanilla' }, counts: { mods: 0, resourcePacks: 0, shaders: 0, datapacks: 0 }, missing: [], files: [] },
          sizeBytes: 300,
        },
      },
    },
    testid: 'share-dialog',
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-share').click();
      await s.testid('share-file-pick').first().waitFor();
      return { opener: 'instance-menu-button' };
    },
  },
  { name: 'share link', hash: '#/library', testid: 'share-link-dialog', open: opens('share-link-open') },
  {
    name: 'import',
    hash: '#/library',
    handlers: {
      import_detect: {
        value: [
          importSource({
            name: 'Prism Launcher',
            instances: [
              importInstance({ key: 'prism\u001f/p\u001fA', name: 'Alpha', modsCount: 12, sizeBytes: 450_000_000, lastPlayedAt: '2026-12-20T10:00:00Z' }),
              importInstance({ key: 'prism\u001f/p\u001fB', name: 'Beta', status: 'already_imported', importedAs: 'ready' }),
            ],
          }),
        ],
      },
    },
    testid: 'import-dialog',
    open: opens('import-open', 'import-instance'),
  },
  {
    name: 'consent to other hosts',
    hash: '#/library',
    handlers: {
      modpack_import_file: {
        error: commandError('modpack_foreign_hosts', 'This modpack downloads files from cdn.example.', { params: { hosts: 'cdn.example, files.example' } }),
      },
    },
    testid: 'consent-dialog',
    open: async (s) => {
      const box = (await s.testid('library').boundingBox())!;
      await s.emit('file_drop', { paths: ['/home/player/Sky.mrpack'], x: box.x + box.width / 2, y: box.y + box.height / 2 });
      return {};
    },
  },
  {
    name: 'modpack roll back',
    hash: '#/instance/pack/modpack',
    handlers: modpackOf(),
    testid: 'modpack-ask',
    open: opens('modpack-rollback'),
  },
  {
    name: 'share settings',
    hash: '#/instance/ready/settings',
    handlers: instanceOf(cards[0]),
    testid: 'share-settings-dialog',
    open: opens('share-settings'),
  },
  {
    name: 'modpack install',
    hash: '#/browse/modpack/sky-pack',
    handlers: {
      modrinth_project: { value: projectView({ id: 'P1', slug: 'sky-pack', title: 'Sky Pack', projectType: 'modpack' }) },
      modrinth_versions: { value: [versionView({ id: 'v2', projectId: 'P1', versionNumber: '2.0.0' }), versionView({ id: 'v1', projectId: 'P1', versionNumber: '1.0.0' })] },
      modrinth_search: { value: { hits: [], total: 0, offset: 0, limit: 20 } },
    },
    testid: 'modpack-install-dialog',
    open: async (s) => {
      await s.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-install]').click();
      return {};
    },
  },
  {
    name: 'play link confirm',
    hash: '#/games',
    handlers: { varu_games: { value: [varuGame({ id: 'skywars', name: 'SkyWars', address: 'sky.example.org' })] } },
    testid: 'game-confirm',
    open: async (s) => {
      await s.testid('game').first().waitFor();
      await s.emit('deep_link', { url: 'varu://play/skywars', action: { kind: 'play', game: 'skywars' } });
      return {};
    },
  },
  {
    name: 'link a player',
    hash: '#/settings/account',
    handlers: {
      varu_account_get: { value: varuState({ signedIn: true, profile: varuProfile() }) },
      varu_api_keys_list: { value: [] },
      accounts_list: { value: { accounts: [{ id: 'm1', uuid: 'ec561538-f3fd-461d-aff5-086b22154bce', kind: 'microsoft', username: 'Alex', needsLogin: false }], activeId: 'm1' } },
    },
    testid: 'varu-link-picker',
    open: opens('varu-link', 'varu-link-pick'),
  },
  {
    name: 'new API key',
    hash: '#/settings/account',
    handlers: {
      varu_account_get: { value: varuState({ signedIn: true, profile: varuProfile() }) },
      varu_api_keys_list: { value: [] },
      varu_api_key_create: { value: newApiKey({ id: 'k1', name: 'bot', key: 'vk_live_0123456789abcdef' }) },
    },
    testid: 'varu-new-key',
    open: async (s) => {
      await s.testid('varu-key-name').fill('bot');
      await s.testid('varu-key-create').click();
      return {};
    },
  },
  { name: 'new dev server', hash: '#/dev', handlers: devBench(), testid: 'dev-create', open: opens('dev-new-server', 'dev-create-name') },
  { name: 'adopt an outside server', hash: '#/dev', handlers: devBench(), testid: 'dev-adopt-external-dialog', open: opens('dev-adopt-external') },
  {
    name: 'dev clean',
    hash: '#/dev',
    handlers: devBench({ dev_clean: { value: { dryRun: true, kinds: [{ kind: 'logs', items: 3, bytes: 3000 }], bytes: 3000, cache: { items: 0, bytes: 0 }, errors: [], ms: 2 } } }),
    testid: 'dev-clean-confirm',
    open: opens('dev-clean', 'dev-clean-preview'),
  },
  { name: 'delete dev server', hash: '#/dev/server/lobby/console', handlers: devBench(), testid: 'dev-delete-confirm', open: opens('dev-delete') },
  {
    name: 'write a server file',
    hash: '#/dev/server/lobby/files',
    handlers: devBench({
      dev_server_files: [
        { value: { path: '', entries: [{ name: 'server.properties', dir: false, size: 12, modified: 1 }] } },
        { value: { path: 'server.properties', content: 'motd=Hello\n', size: 11, truncated: false } },
      ],
    }),
    testid: 'dev-write-confirm',
    open: async (s) => {
      await s.testid('dev-file').getByRole('button').click();
      await s.testid('dev-file-text').fill('motd=Bye\n');
      return opens('dev-file-save')(s);
    },
  },
  {
    name: 'adopt a folder',
    hash: '#/dev',
    handlers: devBench({ 'plugin:dialog|open': { value: '/srv/old-paper' } }),
    testid: 'dev-adopt-folder-dialog',
    open: opens('dev-adopt-folder'),
  },
  {
    name: 'link a project',
    hash: '#/dev/server/lobby/projects',
    handlers: devBench({ 'plugin:dialog|open': { value: '/home/player/code/my-plugin' } }),
    testid: 'dev-project-link-dialog',
    open: opens('dev-project-link'),
  },
];

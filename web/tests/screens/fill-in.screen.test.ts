// Dialogs whose content comes after they open: the answer that fills one in
// is held while the dialog stands, then let go, and every control that was
// there before stays where it was (a click on its way lands where it was
// aimed), at both sizes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import type { Handler } from './fake-bridge';
import { DIALOGS, cards, instanceOf } from './catalogue';
import { devBench, devLobby, importInstance, importSource, taskRecord, version } from './fixtures';

const running = { ...devLobby, state: 'running' as const };

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const dialog = (name: string) => DIALOGS.find((d) => d.name === name)!;
const valueOf = (h: Handler | Handler[] | undefined) => ((Array.isArray(h) ? h[0] : h) as { value: unknown }).value;

interface FillIn {
  name: string;
  hash: string;
  handlers?: Record<string, Handler | Handler[]>;
  testid: string;
  // The command whose first answer fills the dialog in, held from before the
  // dialog opens, and the answer given (or, for a task's dialog, the task's
  // first record sent once the command is called).
  hold: string;
  answer: unknown;
  event?: [string, unknown];
  // Opens the dialog and waits for what stands before the answer.
  open: (s: Screen) => Promise<unknown>;
  // What shows once the answer is in (a selector).
  filled: string;
  // What the page reads first, answered before the hold.
  first?: string;
  // A click after the controls are recorded, whose status comes after it
  // (the held command is called by it); `keep` leaves that command held.
  act?: (s: Screen) => Promise<unknown>;
  keep?: boolean;
  // The answer's length is its own (the problems found, the instances or
  // the mods listed):
  // the footer under it goes down with it, and only what stands above it is
  // held in place.
  footerFollows?: boolean;
}

const share = dialog('share');
const configFiles = [
  { path: 'config/lumen.toml', size: 900 },
  { path: 'options.txt', size: 4200 },
  { path: 'servers.dat', size: 1200 },
];
const sentShare = {
  code: 'AbC12345',
  url: 'https://varu.example/p/AbC12345',
  version: 1,
  digest: 'd1',
  options: { files: ['options.txt'], server: null, sharedBy: null },
  createdAt: '2026-12-01T10:00:00Z',
  updatedAt: '2026-12-20T10:00:00Z',
};
function draftOf(over: { digest: string; files?: string[]; missing?: { name: string; fileName: string }[] }) {
  return {
    digest: over.digest,
    summary: {
      name: 'Ready',
      minecraft: '1.21.4',
      loader: { kind: 'fabric', version: '0.16.9' },
      counts: { mods: 3, resourcePacks: 0, shaders: 0, datapacks: 0 },
      missing: over.missing ?? [],
      files: over.files ?? [],
    },
    sizeBytes: 300,
  };
}
const check = dialog('update check');
const install = dialog('install');
const imports = dialog('import');

const CASES: FillIn[] = [
  {
    // The draft's answer comes after the files are listed: the one the
    // player is likely to be ticking one of.
    name: 'share',
    hash: share.hash,
    handlers: share.handlers,
    testid: 'share-dialog',
    hold: 'share_draft',
    answer: {
      digest: 'd1',
      summary: {
        name: 'Ready',
        minecraft: '1.21.4',
        loader: { kind: 'fabric', version: '0.16.9' },
        counts: { mods: 1, resourcePacks: 0, shaders: 0, datapacks: 0 },
        missing: [{ name: '', fileName: 'homemade.jar' }],
        files: [],
      },
      sizeBytes: 300,
    },
    open: share.open,
    filled: '[data-testid=share-draft-missing]',
  },
  {
    name: 'new instance',
    hash: '#/library',
    testid: 'new-instance-dialog',
    hold: 'versions_list',
    answer: [version('1.21.4'), version('1.21.3'), version('1.21.1')],
    open: (s) => s.testid('new-instance').click(),
    filled: '[data-testid=ni-version]',
  },
  {
    name: 'import',
    hash: imports.hash,
    testid: 'import-dialog',
    hold: 'import_detect',
    answer: [
      ...(valueOf(imports.handlers?.import_detect) as unknown[]),
      importSource({ name: 'MultiMC', kind: 'multimc', path: '/home/player/.local/share/multimc', instances: [importInstance({ key: 'mmc\u001f/m\u001fC', name: 'Gamma' })] }),
    ],
    open: async (s) => {
      await s.testid('import-open').click();
      await s.testid('import-looking').waitFor();
    },
    filled: '[data-testid=import-instance]',
    footerFollows: true,
  },
  {
    name: 'update check',
    hash: check.hash,
    handlers: check.handlers,
    testid: 'check-dialog',
    hold: 'content_check',
    answer: valueOf(check.handlers?.content_check),
    open: async (s) => {
      await s.testid('update-badge').click();
      await s.testid('check-working').waitFor();
    },
    filled: '[data-testid=check-options]',
    footerFollows: true,
  },
  {
    name: 'install',
    hash: install.hash,
    handlers: install.handlers,
    testid: 'check-dialog',
    hold: 'content_check',
    answer: valueOf(check.handlers?.content_check),
    open: async (s) => {
      await s.testid('project-install').click();
      await s.testid('install-next').click();
      await s.testid('check-working').waitFor();
    },
    filled: '[data-testid=check-options]',
    footerFollows: true,
  },
  {
    name: 'join',
    hash: dialog('join').hash,
    handlers: dialog('join').handlers,
    testid: 'join-dialog',
    hold: 'server_compat',
    answer: valueOf(dialog('join').handlers?.server_compat),
    open: async (s) => {
      await dialog('join').open(s);
      await s.testid('join-checking').waitFor();
    },
    filled: '[data-testid=join-picker]',
    footerFollows: true,
  },
  {
    // A link opened from a second start: what it holds comes after.
    name: 'share link',
    hash: '#/library',
    handlers: { share_check: { value: [] }, share_event: { value: null } },
    testid: 'share-link-dialog',
    hold: 'share_open',
    answer: {
      code: 'AbC12345',
      url: 'https://varu.example/p/AbC12345',
      version: 2,
      summary: {
        name: 'Gift Pack',
        minecraft: '1.21.4',
        loader: { kind: 'fabric', version: '0.16.9' },
        counts: { mods: 2, resourcePacks: 0, shaders: 0, datapacks: 0 },
        missing: [],
        files: ['options.txt'],
        sharedBy: 'Alex',
      },
      items: [
        { kind: 'mod', name: 'Lithium', enabled: true },
        { kind: 'mod', name: 'Sodium', enabled: true },
      ],
      unavailable: [],
    },
    open: async (s) => {
      await expect.poll(() => s.page.evaluate(() => (window as unknown as { __FAKE__: { listening(e: string): number } }).__FAKE__.listening('deep_link'))).toBeGreaterThan(0);
      await s.emit('deep_link', { url: 'varu://share/AbC12345', action: { kind: 'share', code: 'AbC12345' } });
      await s.testid('share-link-opening').waitFor();
    },
    filled: '[data-testid=share-link-summary]',
    footerFollows: true,
  },
  {
    // The servers are read again as it opens: one started meanwhile joins
    // the targets.
    name: 'spawn test clients',
    hash: '#/dev/clients',
    handlers: devBench({ dev_servers_list: { value: [running] } }),
    testid: 'spawn-dialog',
    first: 'dev_servers_list',
    hold: 'dev_servers_list',
    answer: [running, { ...running, id: 'game', name: 'Game' }],
    open: (s) => s.testid('clients-spawn').click(),
    filled: '[data-testid=spawn-target] option[value=game]',
  },
  {
    // The export's task record comes after its call.
    name: 'export',
    hash: '#/instance/ready/overview',
    handlers: { ...instanceOf(cards[0]), 'plugin:dialog|save': { value: '/home/player/Ready.mrpack' } },
    testid: 'export-dialog',
    hold: 'instance_export',
    answer: null,
    keep: true,
    event: ['task', taskRecord({ id: '90', kind: 'export', instanceId: 'ready', title: { code: 'export', params: { name: 'Ready instance' } }, progress: { done: 3, total: 10, unit: 'items' } })],
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-export').click();
      await s.testid('export-go').click();
    },
    filled: '[data-testid=task-progress]',
  },
  {
    // An instance with a link: the draft's answer brings what changed since
    // the link's version, below the files the player may be ticking.
    name: 'share with a link',
    hash: share.hash,
    handlers: {
      ...share.handlers,
      share_state: { value: { sent: sentShare, heldElsewhere: [] } },
      share_config_files: { value: configFiles },
    },
    testid: 'share-dialog',
    hold: 'share_draft',
    answer: draftOf({ digest: 'd2', files: ['config/lumen.toml', 'options.txt'] }),
    open: share.open,
    filled: '[data-testid=share-change]',
  },
  {
    // Many of the player's own jars: the names of those not on Modrinth
    // run over several lines.
    name: 'share with a long not-on-Modrinth list',
    hash: share.hash,
    handlers: { ...share.handlers, share_config_files: { value: configFiles } },
    testid: 'share-dialog',
    hold: 'share_draft',
    answer: draftOf({
      digest: 'd3',
      missing: Array.from({ length: 14 }, (_, i) => ({ name: '', fileName: `homemade-tweaks-for-the-server-${i + 1}.jar` })),
    }),
    open: share.open,
    filled: '[data-testid=share-draft-missing]',
  },
  {
    // The export's row comes once the file chooser answers.
    name: 'export after the file chooser',
    hash: '#/instance/ready/overview',
    handlers: { ...instanceOf(cards[0]), instance_export: { hold: true } },
    testid: 'export-dialog',
    hold: 'plugin:dialog|save',
    answer: '/home/player/Ready.mrpack',
    event: ['task', taskRecord({ id: '91', kind: 'export', instanceId: 'ready', title: { code: 'export', params: { name: 'Ready instance' } }, progress: { done: 3, total: 10, unit: 'items' } })],
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-export').click();
    },
    act: (s) => s.testid('export-go').click(),
    filled: '[data-testid=task-progress]',
  },
  {
    // A slow creation says what it waits for a few seconds after Create,
    // then its task's row comes.
    name: 'new server waiting',
    hash: '#/dev',
    handlers: devBench(),
    testid: 'dev-create',
    hold: 'dev_server_create',
    answer: null,
    keep: true,
    event: ['task', taskRecord({ id: '1000000044', kind: 'dev_server_create', title: { code: 'createServer', params: { name: 'Lobby' } } })],
    open: async (s) => {
      await s.testid('dev-new-server').click();
      await s.testid('dev-create-name').fill('Lobby');
    },
    act: (s) => s.testid('dev-create-go').click(),
    filled: '[data-testid=dev-create-waiting]',
  },
  {
    // The spawn's progress and its template's task come after Spawn.
    name: 'test clients progress',
    hash: '#/dev/clients',
    handlers: devBench({ dev_servers_list: { value: [running] } }),
    testid: 'spawn-dialog',
    hold: 'dev_clients_spawn',
    answer: null,
    keep: true,
    event: ['task', taskRecord({ id: '1000000045', kind: 'dev_action', title: { code: 'prepareTestClients' }, progress: { done: 1, total: 4, unit: 'items' } })],
    open: async (s) => {
      await s.testid('clients-spawn').click();
      await s.page.locator('[data-testid=spawn-target] option[value=lobby]').waitFor({ state: 'attached' });
    },
    act: (s) => s.testid('spawn-go').click(),
    filled: '[data-testid=spawn-progress] [data-testid=task-progress]',
  },
];

// Where each control of the dialog stands, by test id (else its tag and
// text), numbered where several share a name.
function controls(s: Screen, testid: string, below: boolean) {
  return s.page.evaluate(([id, below]) => {
    const box = document.querySelector(`[data-testid="${id}"]`)!;
    const seen = new Map<string, number>();
    const out: Record<string, { x: number; y: number; width: number; height: number }> = {};
    for (const el of box.querySelectorAll('button, input, select, textarea, a[href]')) {
      if (below && el.closest('.footer')) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const name = el.getAttribute('data-testid') ?? `${el.tagName.toLowerCase()} ${el.textContent?.trim() ?? ''}`;
      const n = (seen.get(name) ?? 0) + 1;
      seen.set(name, n);
      out[`${name} #${n}`] = { x: r.x, y: r.y, width: r.width, height: r.height };
    }
    return out;
  }, [testid, below] as const);
}

describe('dialogs that fill in after they open', () => {
  for (const c of CASES)
    it(`keeps the ${c.name} dialog's controls where they were when its answer comes`, async () => {
      for (const size of SIZES) {
        const s = await openScreen(browser, { size, hash: c.hash, handlers: c.handlers });
        if (c.first) await s.waitForCall(c.first);
        await s.set(c.hold, { hold: true });
        await c.open(s);
        await s.testid(c.testid).waitFor();
        const calls = c.first === c.hold ? 2 : 1;
        if (!c.act) await s.waitForCall(c.hold, calls);
        const before = await controls(s, c.testid, !!c.footerFollows);
        expect(Object.keys(before).length, 'controls before the answer').toBeGreaterThan(0);
        if (c.act) {
          await c.act(s);
          await s.waitForCall(c.hold, calls);
        }
        if (!c.keep) expect(await s.release(c.hold, { value: c.answer })).toBe(true);
        if (c.event) await expect.poll(() => s.emit(...c.event!)).toBeGreaterThan(0);
        await s.page.locator(c.filled).first().waitFor({ state: 'attached', timeout: 10_000 });
        const after = await controls(s, c.testid, !!c.footerFollows);
        const moved = Object.entries(before)
          .filter(([k, b]) => {
            const a = after[k];
            return a && (Math.abs(a.x - b.x) > 0.5 || Math.abs(a.y - b.y) > 0.5 || Math.abs(a.width - b.width) > 0.5 || Math.abs(a.height - b.height) > 0.5);
          })
          .map(([k, b]) => `${k}: ${Math.round(b.y)} → ${Math.round(after[k].y)}`);
        expect(moved, `${size.width}x${size.height}`).toEqual([]);
        await s.screenshot(`filled-${c.testid}`);
        await s.close();
      }
    });
});

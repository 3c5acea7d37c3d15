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
  // The answer's length is its own (the problems found, the instances or
  // the mods listed):
  // the footer under it goes down with it, and only what stands above it is
  // held in place.
  footerFollows?: boolean;
}

const share = dialog('share');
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
    event: ['task', taskRecord({ id: '90', kind: 'export', instanceId: 'ready', title: { code: 'export', params: { name: 'Ready instance' } }, progress: { done: 3, total: 10, unit: 'items' } })],
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-export').click();
      await s.testid('export-go').click();
    },
    filled: '[data-testid=task-progress]',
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
        await s.waitForCall(c.hold, c.first === c.hold ? 2 : 1);
        const before = await controls(s, c.testid, !!c.footerFollows);
        expect(Object.keys(before).length, 'controls before the answer').toBeGreaterThan(0);
        if (c.event) expect(await s.emit(...c.event)).toBeGreaterThan(0);
        else expect(await s.release(c.hold, { value: c.answer })).toBe(true);
        await s.page.locator(c.filled).first().waitFor({ state: 'attached' });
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

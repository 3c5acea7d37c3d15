// What every screen looks like: text contrast measured from the rendered
// styles in both themes, the colours of each button kind in each state, and a
// screenshot of every screen at both sizes for a look.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import type { Handler } from './fake-bridge';
import { commandError, gameExit, logFile, logLines, skinPng, summary, taskRecord, version } from './fixtures';
import { buttonLook, hue, lowContrast } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const THEMES = ['dark', 'light'] as const;

const failedInstall = taskRecord({
  id: '7',
  instanceId: 'broken',
  state: 'failed',
  title: { code: 'install', params: { name: 'Broken 世界' } },
  error: commandError('network', 'The server answered 404.', { params: { status: 404, url: 'https://example.invalid/x.jar' } }),
});

// Cards in every state the library shows, with long and unicode names.
const cards = [
  summary({ id: 'ready', name: 'Ready instance', lastPlayedAt: '2026-12-26T19:00:00Z', playtimeSeconds: 5400 }),
  summary({ id: 'running', name: 'Running 🎮 instance', state: 'running' }),
  summary({ id: 'starting', name: 'Starting', state: 'launching' }),
  summary({ id: 'crashed', name: 'Crashed one', state: 'crashed', group: 'Modded' }),
  summary({ id: 'installing', name: 'Installing', state: 'installing', installed: false }),
  summary({ id: 'broken', name: 'Broken 世界', installed: false }),
  summary({ id: 'long', name: 'A very long instance name that keeps going and going until it has to be cut', loader: { kind: 'fabric', version: '0.16.9' }, group: 'Modded' }),
];

interface ScreenCase {
  name: string;
  hash: string;
  handlers?: Record<string, Handler | Handler[]>;
  // Brings the screen to the state to look at.
  prepare?: (s: Screen) => Promise<void>;
}

const SCREENS: ScreenCase[] = [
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
  {
    name: 'instance-crashed',
    hash: '#/instance/crashed/overview',
    handlers: { instance_list: { value: cards }, instance_get: { value: cards[3] } },
    prepare: async (s) => {
      await s.emit('game_exit', gameExit({ instanceId: 'crashed', code: 1, crashed: true, crashCause: { code: 'unknown' } }));
      await s.testid('crash-panel').waitFor();
    },
  },
  {
    name: 'instance-failed-install',
    hash: '#/instance/broken/overview',
    handlers: { instance_list: { value: cards }, instance_get: { value: cards[5] }, tasks_list: { value: [failedInstall] } },
  },
  {
    name: 'instance-logs',
    hash: '#/instance/running/logs',
    handlers: { instance_list: { value: cards }, instance_get: { value: cards[1] }, instance_logs: { value: [logFile('latest.log'), logFile('debug.log')] } },
    prepare: async (s) => {
      const lines = logLines(6).map((l, i) => ({ ...l, level: (['info', 'warn', 'error', 'debug', 'fatal', 'info'] as const)[i] }));
      await s.emit('game_log', { instanceId: 'running', lines });
      await s.page.locator('[data-testid=console]').getByText('line 5').waitFor();
    },
  },
  { name: 'instance-settings', hash: '#/instance/ready/settings', handlers: { instance_list: { value: cards }, instance_get: { value: cards[0] } } },
  { name: 'instance-worlds', hash: '#/instance/ready/worlds', handlers: { instance_list: { value: cards }, instance_get: { value: cards[0] } } },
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

describe('contrast', () => {
  for (const theme of THEMES)
    for (const c of SCREENS)
      it(`keeps every text of ${c.name} at its contrast in the ${theme} theme`, async () => {
        const s = await openScreen(browser, {
          hash: c.hash,
          handlers: { ...c.handlers, settings_get: { value: { language: 'en', theme } } },
        });
        await expect.poll(() => s.page.evaluate(() => document.documentElement.dataset.scheme)).toBe(theme);
        await c.prepare?.(s);
        expect(await lowContrast(s.page)).toEqual([]);
        await s.close();
      });
});

describe('buttons', () => {
  for (const theme of THEMES)
    it(`keep their kind and contrast in every state in the ${theme} theme`, async () => {
      const s = await openScreen(browser, {
        hash: '#/library',
        handlers: {
          settings_get: { value: { language: 'en', theme } },
          instance_list: { value: [cards[0], cards[1]] },
          versions_list: { value: [version('1.21.4')] },
          loader_versions: { value: [{ version: '0.16.9', stable: true }] },
        },
      });
      await s.testid('instance-card').first().waitFor();
      const kinds = [
        { kind: 'primary', hue: 'green', at: s.page.locator('[data-id=ready] [data-testid=play]') },
        { kind: 'danger', hue: 'red', at: s.page.locator('[data-id=running] [data-testid=stop]') },
        { kind: 'plain', hue: 'neutral', at: s.page.locator('[data-id=ready] [data-testid=card-menu]') },
      ] as const;
      const problems: string[] = [];
      const look = async (kind: string, want: string, at: typeof kinds[number]['at']) => {
        // The pointer may still be over the button from a click before (the
        // pressed chip): rest is looked at with it elsewhere.
        await s.page.mouse.move(2, 300);
        const rest = await buttonLook(at, 'rest');
        await at.hover();
        const hover = await buttonLook(at, 'hover');
        await s.page.mouse.down();
        const active = await buttonLook(at, 'active');
        // Let go elsewhere, so nothing is clicked.
        await s.page.mouse.move(2, 300);
        await s.page.mouse.up();
        await at.focus();
        const focus = await buttonLook(at, 'focus');
        await at.evaluate((b) => b.blur());
        await at.evaluate((b) => ((b as HTMLButtonElement).disabled = true));
        await s.page.mouse.move(2, 300);
        const disabled = await buttonLook(at, 'disabled');
        await at.evaluate((b) => ((b as HTMLButtonElement).disabled = false));
        for (const l of [rest, hover, active, focus, disabled]) {
          if (l.ratio < 4.5) problems.push(`${kind} ${l.state}: ${l.fg} on ${l.bg} is ${l.ratio}:1`);
          if (hue(l.bg) !== want) problems.push(`${kind} ${l.state}: ${l.bg} is not ${want}`);
        }
        if (hover.bg === rest.bg) problems.push(`${kind}: hover looks like rest`);
        if (disabled.fg === rest.fg || disabled.bg === rest.bg) problems.push(`${kind}: disabled looks like rest (${disabled.fg} on ${disabled.bg})`);
      };
      for (const k of kinds) await look(k.kind, k.hue, k.at);

      // The loader chips of the New instance dialog: the pressed one is primary.
      await s.testid('new-instance').click();
      await s.testid('ni-loader-fabric').click();
      expect(await s.testid('ni-loader-fabric').getAttribute('aria-pressed')).toBe('true');
      expect(await s.testid('ni-loader-vanilla').getAttribute('aria-pressed')).toBe('false');
      await look('pressed chip', 'green', s.testid('ni-loader-fabric'));
      await look('chip', 'neutral', s.testid('ni-loader-quilt'));
      expect(problems).toEqual([]);
      await s.close();
    });
});

describe('screenshots', () => {
  for (const size of SIZES)
    for (const c of SCREENS)
      it(`of ${c.name} at ${size.width}x${size.height} in both themes`, async () => {
        for (const theme of THEMES) {
          const s = await openScreen(browser, { size, hash: c.hash, handlers: { ...c.handlers, settings_get: { value: { language: 'en', theme } } } });
          await c.prepare?.(s);
          await s.expectNoHorizontalOverflow();
          await s.screenshot(`${c.name}-${theme}`);
          await s.close();
        }
      });
});

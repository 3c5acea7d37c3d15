import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError, summary, taskRecord, tracked } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const saved = (name: string, address: string, more: Record<string, unknown> = {}) => ({ name, address, addedAt: '2026-12-01T10:00:00Z', ...more });
const online = (address: string, more: Record<string, unknown> = {}) => ({
  address,
  online: true,
  players: { online: 12, max: 100, sample: ['Alex', 'Steve'] },
  version: { name: 'Paper 1.21.4', protocol: 769 },
  latencyMs: 42,
  motd: [
    { text: 'Welcome ', color: 'gold', bold: true },
    { text: 'to\nthe ', color: '#12ab9f' },
    { text: 'secret', obfuscated: true },
  ],
  ...more,
});

function servers(list: unknown[], pings: Record<string, unknown> = {}) {
  return {
    server_list: { value: list },
    server_time_list: { value: [{ key: 'lobby.example.net', seconds: 5400, sessions: 3, firstPlayedAt: '2026-12-01T10:00:00Z', lastPlayedAt: '2026-12-20T10:00:00Z' }] },
    server_ping: { byArg: 'address', values: pings, value: { address: '', online: false, error: 'Offline', errorCode: 'refused' } },
  };
}

describe('servers', () => {
  it('shows the states: loading, empty, rows with ping, and every failure in words', async () => {
    for (const size of SIZES) {
      for (const theme of ['dark', 'light']) {
        const s = await openScreen(browser, {
          size,
          hash: '#/servers',
          handlers: {
            settings_get: { value: { language: 'en', theme, showSnapshots: false, closeToTray: false } },
            ...servers(
              [
                saved('Lobby', 'Lobby.Example.net:25565', { lastJoinedAt: new Date(Date.now() - 3_600_000).toISOString() }),
                saved('<img src=x onerror=alert(1)> \u202Eevil', 'evil.example'),
                ...['invalid', 'unknown_host', 'refused', 'offline', 'no_response', 'timeout'].map((c) => saved(`Fail ${c}`, `${c}.example`)),
              ],
              {
                'Lobby.Example.net:25565': online('Lobby.Example.net:25565', { faviconDataUrl: 'data:image/png;base64,iVBORw0KGgo=' }),
                'evil.example': online('evil.example', { motd: [{ text: '<img src=x onerror=alert(1)>', color: 'red' }], versionRange: '1.21.2–1.21.4' }),
                'invalid.example': { address: 'invalid.example', online: false, error: 'Invalid response', errorCode: 'invalid' },
                'unknown_host.example': { address: 'unknown_host.example', online: false, error: 'Unknown host', errorCode: 'unknown_host' },
                'offline.example': { address: 'offline.example', online: false, error: "Can't reach server", errorCode: 'offline' },
                'no_response.example': { address: 'no_response.example', online: false, error: 'No response', errorCode: 'no_response' },
                'timeout.example': { address: 'timeout.example', online: false, error: 'Timed out', errorCode: 'timeout' },
              },
            ),
          },
        });
        const row = (a: string) => s.page.locator(`[data-testid=server-row][data-address="${a}"]`);
        await expect.poll(() => row('Lobby.Example.net:25565').getByTestId('server-players').textContent()).toBe('12/100 players');
        const lobby = row('Lobby.Example.net:25565');
        // The way to the directory is a button, not an underlined link.
        expect(await s.testid('servers-discover').evaluate((e) => getComputedStyle(e).textDecorationLine)).toBe('none');
        expect(await lobby.getByTestId('server-players').getAttribute('title')).toBe('Alex\nSteve');
        expect(await lobby.getByTestId('server-version').textContent()).toBe('Paper 1.21.4');
        expect(await lobby.getByTestId('server-latency').textContent()).toContain('42 ms');
        expect(await lobby.getByTestId('server-played').textContent()).toBe('1 h 30 min played');
        expect(await lobby.getByTestId('server-joined').textContent()).toBe('Joined 1 h ago');
        expect(await lobby.getByTestId('server-icon').count()).toBe(1);
        const motd = lobby.getByTestId('motd');
        expect(await motd.textContent()).toBe('Welcome to\nthe ▒▒▒▒▒▒');
        const styles = await motd.locator('span').evaluateAll((els) => els.map((e) => [getComputedStyle(e).color, getComputedStyle(e).fontWeight]));
        expect(styles[0]).toEqual(['rgb(255, 170, 0)', '700']);
        expect(styles[1][0]).toBe('rgb(18, 171, 159)');
        // Markup in a name or MOTD stays text.
        const evil = row('evil.example');
        expect(await evil.getByTestId('server-name').textContent()).toBe('<img src=x onerror=alert(1)> \u202Eevil');
        expect(await evil.getByTestId('motd').textContent()).toBe('<img src=x onerror=alert(1)>');
        expect(await evil.getByTestId('server-version').textContent()).toBe('1.21.2–1.21.4');
        expect(await evil.getByTestId('server-icon-placeholder').count()).toBe(1);
        expect(await s.page.locator('main img:not([data-testid=server-icon])').count()).toBe(0);
        const failures: [string, string][] = [
          ['invalid', "The server's answer couldn't be read"],
          ['unknown_host', 'No server has this name'],
          ['refused', 'Offline'],
          ['offline', "Can't reach the server"],
          ['no_response', 'The server did not answer'],
          ['timeout', 'The server took too long to answer'],
        ];
        for (const [code, text] of failures) await expect.poll(() => row(`${code}.example`).getByTestId('ping-failure').textContent()).toBe(text);
        await s.expectNoHorizontalOverflow();
        await s.screenshot(`servers-${theme}`);
        expect((await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'servers' });
        await s.close();
      }
    }
  });

  it('shows loading, then empty, and renders 200 rows virtualised with one ping each', async () => {
    const s = await openScreen(browser, { hash: '#/servers', handlers: { ...servers([]), server_list: { hold: true } } });
    await s.testid('servers-loading').waitFor();
    await s.release('server_list', { value: [] });
    await s.testid('servers-empty').waitFor();
    const many = Array.from({ length: 200 }, (_, i) => saved(`Server ${i} 世界`, `s${i}.example`));
    await s.emit('servers_changed', many);
    await expect.poll(() => s.testid('servers-list').getAttribute('data-count')).toBe('200');
    expect(await s.page.locator('[data-testid=server-row]').count()).toBeLessThan(60);
    await expect.poll(async () => (await s.calls('server_ping')).length).toBe(200);
    await s.close();
  });

  it('links saved servers the directory knows to their page, asking one drawn row at a time', async () => {
    const many = Array.from({ length: 200 }, (_, i) => saved(`Server ${i}`, i === 1 ? 'Play.Listed.net:25565' : `s${i}.example`));
    const s = await openScreen(browser, { hash: '#/servers', handlers: { ...servers(many), discover_find: { hold: true } } });
    await s.waitForCall('discover_find');
    await s.page.waitForTimeout(200);
    expect((await s.calls('discover_find')).map((c) => c.args.address)).toEqual(['s0.example']);
    const answer = (data: unknown) => ({ value: { data, fetchedAt: '2026-12-20T10:00:00Z' } });
    await s.release('discover_find', answer(null));
    await s.waitForCall('discover_find', 2);
    await s.set('discover_find', { byArg: 'address', values: {}, value: { data: null, fetchedAt: '2026-12-20T10:00:00Z' } });
    await s.release('discover_find', answer({ id: 'listed-net', name: 'Listed', address: 'play.listed.net' }));
    const link = s.page.locator('[data-testid=server-row][data-address="Play.Listed.net:25565"]').getByTestId('server-directory-link');
    await expect.poll(() => link.getAttribute('href')).toBe('#/servers/discover/listed-net');
    expect(await s.page.locator('[data-testid=server-row]:not([data-address="Play.Listed.net:25565"]) [data-testid=server-directory-link]').count()).toBe(0);
    // Only drawn rows are asked about, each once.
    const drawn = await s.page.locator('[data-testid=server-row]').evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.address));
    await expect.poll(async () => (await s.calls('discover_find')).length).toBe(drawn.length);
    await s.page.waitForTimeout(200);
    const asked = (await s.calls('discover_find')).map((c) => c.args.address);
    expect(new Set(asked).size).toBe(asked.length);
    expect(asked.every((a) => drawn.includes(a as string))).toBe(true);
    expect(asked.length).toBeLessThan(60);
    await s.close();
  });

  it('adds, edits and removes, with inline errors and the typed text kept over servers_changed', async () => {
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([saved('Lobby', 'lobby.example.net')]),
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        server_add: [{ error: commandError('server_address_invalid', "This isn't a server address.") }, { value: [] }],
        server_update: { value: [] },
        server_remove: { value: [] },
      },
    });
    await s.testid('server-add').click();
    await s.testid('server-form-name').fill('x'.repeat(65));
    await s.testid('server-name-error').waitFor();
    expect(await s.testid('server-save').isDisabled()).toBe(true);
    await s.testid('server-form-name').fill('New one');
    await s.testid('server-form-address').fill('bad address');
    await s.testid('server-instance').selectOption('alpha');
    await s.testid('server-save').click();
    await expect.poll(() => s.testid('server-error').textContent()).toBe("This isn't a server address.");
    await s.emit('servers_changed', [saved('Lobby', 'lobby.example.net'), saved('Other', 'other.example')]);
    expect(await s.testid('server-form-name').inputValue()).toBe('New one');
    expect(await s.testid('server-form-address').inputValue()).toBe('bad address');
    await s.testid('server-form-address').fill('new.example');
    await s.testid('server-save').click();
    await s.testid('server-dialog').waitFor({ state: 'detached' });
    expect((await s.calls('server_add')).at(-1)?.args).toEqual({ server: { name: 'New one', address: 'new.example', instanceId: 'alpha' }, addToInstance: false });

    const lobby = s.page.locator('[data-testid=server-row][data-address="lobby.example.net"]');
    await lobby.getByTestId('server-edit').click();
    await s.testid('server-form-name').fill('Renamed');
    await s.testid('server-save').click();
    await s.testid('server-dialog').waitFor({ state: 'detached' });
    expect((await s.calls('server_update'))[0].args).toEqual({ address: 'lobby.example.net', patch: { name: 'Renamed' } });

    await lobby.getByTestId('server-remove').click();
    expect(await s.testid('server-remove-dialog').textContent()).toContain('Lobby (lobby.example.net)');
    await s.testid('server-remove-confirm').click();
    expect((await s.waitForCall('server_remove'))[0].args).toEqual({ address: 'lobby.example.net' });
    await s.close();
  });

  it('joins at once with the saved instance, else through the compatible-first picker', async () => {
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([saved('Bound', 'bound.example', { instanceId: 'alpha' }), saved('Free', 'free.example')]),
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' }), summary({ id: 'beta', name: 'Beta' })] },
        server_compat: { value: { address: 'free.example', online: true, compatible: ['beta'] } },
        launch: { value: null },
      },
    });
    await s.page.locator('[data-address="bound.example"]').getByTestId('server-join').click();
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'multiplayer', address: 'bound.example' }, join: { src: 'home' } } });
    await s.page.locator('[data-address="free.example"]').getByTestId('server-join').click();
    await s.testid('join-picker').waitFor();
    expect(await s.page.locator('[data-testid=join-option]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['beta', 'alpha']);
    expect((await s.calls('server_compat'))[0].args).toEqual({ address: 'free.example' });
    await s.testid('join-go').click();
    expect((await s.waitForCall('launch', 2))[1].args).toEqual({ instanceId: 'beta', options: { quickPlay: { kind: 'multiplayer', address: 'free.example' }, join: { src: 'home' } } });
    await s.close();
  });
  it('offers an optimized instance only when none is compatible and the server names a version, then joins with it', async () => {
    const compat = (address: string, compatible: string[], more: Record<string, unknown> = {}) => ({ address, online: true, compatible, ...more });
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([saved('Some', 'some.example'), saved('Unversioned', 'plain.example'), saved('Fresh', 'fresh.example')]),
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        server_compat: {
          byArg: 'address',
          values: {
            'some.example': compat('some.example', ['alpha'], { optimizedVersion: '1.21.4' }),
            'plain.example': compat('plain.example', []),
            'fresh.example': compat('fresh.example', [], { optimizedVersion: '1.21.4' }),
          },
          value: compat('', []),
        },
        instance_create_optimized: [
          { error: commandError('pack_unsupported', 'Unsupported.', { params: { minecraft: '1.21.4' } }) },
          { value: { instance: summary({ id: 'opt', name: 'Varu Optimized 1.21.4', gameVersion: '1.21.4' }), task: taskRecord({ id: '41', kind: 'pack_install', instanceId: 'opt' }) } },
        ],
        launch: { value: null },
      },
    });
    const open = async (address: string) => {
      await s.page.locator(`[data-address="${address}"]`).getByTestId('server-join').click();
      await s.testid('join-picker').waitFor();
    };
    for (const [address, offered] of [['some.example', false], ['plain.example', false], ['fresh.example', true]] as const) {
      await open(address);
      expect(await s.page.getByTestId('join-create-optimized').count(), address).toBe(offered ? 1 : 0);
      if (!offered) await s.page.getByTestId('join-dialog').getByRole('button', { name: 'Cancel' }).click();
    }
    // A refusal reads in words, and the offer stays to try again.
    await s.testid('join-create-optimized').click();
    expect((await s.waitForCall('instance_create_optimized'))[0].args).toEqual({ spec: { gameVersion: '1.21.4' } });
    expect(await s.testid('join-create-error').textContent()).toBe("Varu Optimized isn't available for Minecraft 1.21.4.");
    await s.testid('join-create-optimized').click();
    await s.testid('join-setting-up').waitFor();
    expect(await s.page.getByTestId('join-go').isDisabled()).toBe(true);
    expect(await s.calls('launch')).toHaveLength(0);
    await s.emit('task', taskRecord({ id: '41', kind: 'pack_install', instanceId: 'opt', state: 'done' }));
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'opt', options: { quickPlay: { kind: 'multiplayer', address: 'fresh.example' }, join: { src: 'home' } } });
    await expect.poll(() => s.page.getByTestId('join-dialog').count()).toBe(0);
    await s.close();
  });
});

describe('reordering and refreshing my servers', () => {
  it('moves a server by keys on its handle or by a drag, and refreshes the list with fresh pings', async () => {
    const [a, b, c] = [saved('A', 'a.example'), saved('B', 'b.example'), saved('C', 'c.example')];
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([a, b, c]),
        server_move: [{ value: [b, a, c] }, { value: [a, c, b] }, { value: [b, a, c] }],
      },
    });
    const order = () => s.testid('server-name').allTextContents();
    const handle = (address: string) => s.page.locator(`[data-testid=server-row][data-address="${address}"] [data-testid=server-move]`);
    await expect.poll(order).toEqual(['A', 'B', 'C']);
    await expect.poll(async () => (await s.calls('server_ping')).length).toBe(3);
    await handle('b.example').focus();
    await s.page.keyboard.press('ArrowUp');
    await expect.poll(order).toEqual(['B', 'A', 'C']);
    // The moved server keeps the focus, so the keys go on moving it.
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.closest('[data-testid=server-row]')?.getAttribute('data-address'))).toBe('b.example');
    await s.page.keyboard.press('End');
    await expect.poll(order).toEqual(['A', 'C', 'B']);
    // Up from the top goes nowhere.
    await handle('a.example').focus();
    await s.page.keyboard.press('ArrowUp');
    await handle('b.example').dragTo(s.page.locator('[data-testid=server-row][data-address="a.example"]'));
    await expect.poll(order).toEqual(['B', 'A', 'C']);
    expect((await s.calls('server_move')).map((x) => x.args)).toEqual([
      { address: 'b.example', index: 0 },
      { address: 'b.example', index: 2 },
      { address: 'b.example', index: 0 },
    ]);
    // Refresh reads the list again and pings every server anew.
    await s.testid('servers-refresh').click();
    await s.waitForCall('server_list', 2);
    await expect.poll(async () => (await s.calls('server_ping')).length).toBe(6);
    await s.close();
  });
});

describe('joining a server of a version no instance has', () => {
  it('makes an instance of the server\'s version, waits for its install, then joins; a failed install says so', async () => {
    const compat = { address: 'old.example', online: true, compatible: [], gameVersion: '1.8.9' };
    const made = (id: string) => summary({ id, name: '1.8.9', gameVersion: '1.8.9', state: 'installing' });
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([saved('Old', 'old.example')]),
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        server_compat: { value: compat },
        instance_create: [{ value: made('old-1') }, { value: made('old-2') }],
        launch: { value: null },
      },
    });
    const open = async () => {
      await s.page.locator('[data-address="old.example"]').getByTestId('server-join').click();
      await s.testid('join-create-plain').waitFor();
    };
    await open();
    expect(await s.testid('join-create-plain').textContent()).toBe('Create a 1.8.9 instance and join');
    expect(await s.testid('join-create-optimized').count()).toBe(0);
    await s.testid('join-create-plain').click();
    expect((await s.waitForCall('instance_create'))[0].args).toEqual({ spec: { name: '1.8.9', gameVersion: '1.8.9' } });
    await s.testid('join-setting-up').waitFor();
    expect(await s.testid('join-setting-up').textContent()).toBe('Installing Minecraft 1.8.9… The game starts once it is ready.');
    // A failed install is said, and nothing starts.
    await s.emit('task', taskRecord({ id: '70', kind: 'install', instanceId: 'old-1', state: 'running' }));
    await s.emit('task', taskRecord({ id: '70', kind: 'install', instanceId: 'old-1', state: 'failed', error: commandError('download_failed', 'The download failed.') }));
    await s.testid('join-create-error').waitFor();
    expect(await s.calls('launch')).toHaveLength(0);
    // Made again, installed: the game starts with the server.
    await s.testid('join-create-plain').click();
    await s.waitForCall('instance_create', 2);
    await s.testid('join-setting-up').waitFor();
    await s.emit('task', taskRecord({ id: '71', kind: 'install', instanceId: 'old-2', state: 'done' }));
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'old-2', options: { quickPlay: { kind: 'multiplayer', address: 'old.example' }, join: { src: 'home' } } });
    await expect.poll(() => s.page.getByTestId('join-dialog').count()).toBe(0);
    await s.close();
  });
});

describe("an instance's servers", () => {
  const syncOn = {
    enabled: true,
    categories: { options: true, servers: true, commandHistory: true, hotbars: true },
    groups: { video: true, controls: true, audio: true, accessibility: true, chat: true, other: true },
    waiting: false,
    offer: false,
    options: 3,
    servers: 2,
  };

  it('lists instance_servers with ping and play time, joins from the library and adds servers', async () => {
    const cases = [
      { syncSettings: true, shared: 1 },
      { syncSettings: undefined, shared: 0 },
    ];
    for (const c of cases) {
      const s = await openScreen(browser, {
        hash: '#/instance/alpha/servers',
        handlers: {
          ...servers([saved('Lobby', 'lobby.example.net')], { 'lobby.example.net': online('lobby.example.net') }),
          instance_list: { value: [summary({ id: 'alpha', name: 'Alpha', settings: { syncSettings: c.syncSettings } })] },
          instance_get: { value: summary({ id: 'alpha', name: 'Alpha', settings: { syncSettings: c.syncSettings } }) },
          instance_servers: [
            { value: [{ name: 'Lobby', address: 'LOBBY.example.net:25565' }, { name: 'Mini', address: 'mini.example' }] },
            { value: [{ name: 'Lobby', address: 'lobby.example.net' }, { name: 'Mini', address: 'mini.example' }, { name: 'Fresh', address: 'fresh.example' }] },
          ],
          sync_status: { value: syncOn },
          server_add: { value: [] },
          launch: { value: null },
        },
      });
      const row = (a: string) => s.page.locator(`[data-testid=instance-server][data-address="${a}"]`);
      await expect.poll(() => row('LOBBY.example.net:25565').getByTestId('server-played').textContent()).toBe('1 h 30 min played');
      expect(await s.testid('servers-shared').count()).toBe(c.shared);
      await expect.poll(() => row('mini.example').getByTestId('ping-failure').textContent()).toBe('Offline');
      // Already in my servers, by the list's key.
      expect(await row('LOBBY.example.net:25565').getByTestId('server-add-mine').isDisabled()).toBe(true);
      // The disabled button says why.
      expect(await row('LOBBY.example.net:25565').getByTestId('server-add-mine').getAttribute('title')).toBe('Already in my servers');
      expect(await row('mini.example').getByTestId('server-add-mine').getAttribute('title')).toBeNull();
      await row('mini.example').getByTestId('server-add-mine').click();
      expect((await s.waitForCall('server_add'))[0].args).toEqual({ server: { name: 'Mini', address: 'mini.example', instanceId: 'alpha' } });
      await row('mini.example').getByTestId('server-join').click();
      expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'multiplayer', address: 'mini.example' }, join: { src: 'library' } } });
      await s.testid('instance-server-add').click();
      await s.testid('server-form-name').fill('Fresh');
      await s.testid('server-form-address').fill('fresh.example');
      await s.testid('server-save').click();
      await row('fresh.example').waitFor();
      expect((await s.calls('server_add'))[1].args).toEqual({ server: { name: 'Fresh', address: 'fresh.example', instanceId: 'alpha' }, addToInstance: true });
      await s.close();
    }
  });
});

describe('discover', () => {
  const pageOf = (servers: unknown[], more: Record<string, unknown> = {}) => ({ data: { servers, page: 1, pages: 2, total: 40 }, fetchedAt: '2026-12-27T10:00:00Z', ...more });

  it('builds the query from search (debounced), tag chips, sort and pages, and shows stale and a countdown', async () => {
    const s = await openScreen(browser, {
      hash: '#/servers/discover',
      handlers: {
        discover_servers: [
          { value: pageOf([tracked('a'), tracked('b', { name: '<b>bold</b> \u202Eevil', verified: false, rank: undefined })]) },
        ],
      },
    });
    await expect.poll(() => s.page.locator('[data-testid=discover-card]').count()).toBe(2);
    expect((await s.calls('discover_servers'))[0].args).toEqual({ query: {} });
    expect(await s.page.locator('[data-id=b]').getByTestId('discover-name').textContent()).toBe('<b>bold</b> \u202Eevil');
    expect(await s.page.locator('[data-id=a]').getByTestId('discover-rank').textContent()).toBe('#3');
    expect(await s.page.locator('[data-id=a] [data-testid=sparkline] path').getAttribute('d')).toMatch(/^M/);
    await s.testid('discover-search').pressSequentially('sky', { delay: 30 });
    await expect.poll(async () => (await s.calls('discover_servers')).length).toBe(2);
    await s.page.waitForTimeout(400);
    expect((await s.calls('discover_servers')).length).toBe(2);
    expect((await s.calls('discover_servers'))[1].args).toEqual({ query: { q: 'sky' } });
    await s.page.locator('[data-id=a]').getByTestId('card-tag').first().click();
    await s.testid('discover-sort').selectOption('growth');
    await s.testid('discover-next').click();
    await expect.poll(async () => (await s.calls('discover_servers')).at(-1)?.args).toEqual({ query: { q: 'sky', sort: 'growth', tags: ['pvp'], page: 2 } });
    expect(await s.testid('tag-chip').textContent()).toContain('pvp');

    await s.set('discover_servers', { value: pageOf([tracked('a')], { stale: { code: 'network', message: 'x', params: { host: 'directory.example', status: 500 } } }) });
    await s.testid('discover-refresh').click();
    expect((await s.calls('discover_servers')).at(-1)?.args).toMatchObject({ refresh: true });
    await expect.poll(() => s.testid('stale-banner').textContent()).toContain('directory.example has a problem right now (error 500)');
    expect(await s.testid('stale-banner').textContent()).toContain('Showing a copy from');
    expect(await s.page.locator('[data-testid=discover-card]').count()).toBe(1);

    await s.set('discover_servers', { error: { code: 'minetric_rate_limited', message: 'wait', params: { seconds: 3 } } });
    await s.testid('discover-refresh').click();
    await expect.poll(() => s.testid('rate-countdown').textContent()).toBe('The directory asks to wait: try again in 3 s.');
    await expect.poll(() => s.testid('rate-countdown').textContent(), { timeout: 3000 }).toBe('The directory asks to wait: try again in 2 s.');
    await s.screenshot('discover');
    expect((await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'servers' });
    await s.close();
  });

  it('shows a server page with its history ranges, adds it and joins from the directory', async () => {
    const s = await openScreen(browser, {
      hash: '#/servers/discover/a',
      handlers: {
        ...servers([]),
        discover_server: { value: { data: { ...tracked('a'), description: '<script>x</script>', record: {}, uptime: {} }, fetchedAt: '2026-12-27T10:00:00Z' } },
        discover_history: [
          { value: { data: { range: '24h', times: [1, 2], players: [3, 4] }, fetchedAt: '2026-12-27T10:00:00Z' } },
          { error: commandError('minetric_unknown_server', "Minetric doesn't track this server.") },
          { value: { data: { range: '30d', times: [1, 2], players: [3, 4] }, fetchedAt: '2026-12-27T10:00:00Z' } },
        ],
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        server_compat: { value: { address: 'a.example', online: true, compatible: ['alpha'] } },
        server_add: { value: [] },
        open_url: { value: null },
        launch: { value: null },
      },
    });
    await expect.poll(() => s.testid('discover-detail-name').textContent()).toBe('Server a');
    expect(await s.testid('discover-description').textContent()).toBe('<script>x</script>');
    await s.testid('history').waitFor();
    // A range the directory has no history for says so, not that the server is unknown.
    await s.testid('range-7d').click();
    await expect.poll(async () => (await s.calls('discover_history')).map((c) => c.args.range)).toEqual(['24h', '7d']);
    await s.testid('history-none').waitFor();
    expect(await s.testid('history-none').textContent()).toBe('No history for this range yet.');
    expect(await s.page.getByText("doesn't track").count()).toBe(0);
    await s.testid('range-30d').click();
    await s.testid('history').waitFor();
    expect(await s.testid('history-none').count()).toBe(0);
    await s.testid('discover-page-link').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://directory.example/s/a' });
    await s.testid('discover-add').click();
    expect((await s.waitForCall('server_add'))[0].args).toEqual({ server: { name: 'Server a', address: 'a.example' } });
    await s.testid('discover-join').click();
    await s.testid('join-go').click();
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'multiplayer', address: 'a.example' }, join: { src: 'discover' } } });
    await s.close();
  });
});

describe('deep links', () => {
  it('opens the join dialog from any route and over an open dialog; an unreadable link is a toast', async () => {
    const s = await openScreen(browser, {
      hash: '#/servers',
      handlers: {
        ...servers([]),
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        server_compat: { value: { address: '127.0.0.1:25570', online: true, compatible: ['alpha'] } },
        launch: { value: null },
      },
    });
    await s.testid('server-add').click();
    await s.testid('server-form-name').fill('Kept');
    await s.emit('deep_link', { url: 'varu://join/127.0.0.1:25570', action: { kind: 'join', address: '127.0.0.1:25570' } });
    await s.testid('join-picker').waitFor();
    // The join dialog is the one on top.
    const top = await s.page.evaluate(() => {
      const r = document.querySelector('[data-testid=join-go]')!.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('[data-testid]')?.getAttribute('data-testid');
    });
    expect(top).toBe('join-go');
    await s.testid('join-go').click();
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'multiplayer', address: '127.0.0.1:25570' }, join: { src: 'link' } } });
    expect(await s.testid('server-form-name').inputValue()).toBe('Kept');

    await s.page.evaluate(() => (location.hash = '#/settings'));
    await s.emit('deep_link', { url: 'varu://x', action: { kind: 'unknown' } });
    await expect.poll(() => s.page.locator('[data-testid=toast-text]').allTextContents()).toContain("The launcher couldn't read this link.");
    await s.close();
  });
});

describe('settings sync', () => {
  const status = (more: Record<string, unknown> = {}) => ({
    enabled: true,
    categories: { options: true, servers: true, commandHistory: true, hotbars: true },
    groups: { video: true, controls: true, audio: true, accessibility: true, chat: true, other: true },
    waiting: false,
    offer: false,
    options: 0,
    servers: 0,
    ...more,
  });

  it('offers the first run, sends only the changed member and words refusals in place', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/sync',
      handlers: {
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' }), summary({ id: 'dev-clients-1', name: 'Bot', group: 'Dev' })] },
        sync_status: { value: status({ enabled: false, offer: true, waiting: false }) },
        sync_start: [
          { hold: true },
          { value: status({ source: { kind: 'instance', instanceId: 'alpha', name: 'Alpha', at: '2026-12-27T10:00:00Z' }, options: 41, servers: 3 }) },
        ],
        sync_update: [{ value: status({ categories: { options: true, servers: false, commandHistory: true, hotbars: true }, options: 41, servers: 3 }) }, { value: status({ enabled: false }) }],
      },
    });
    await s.testid('sync-offer').waitFor();
    expect(await s.page.locator('[data-testid=sync-from] option').allTextContents()).toEqual(['Pick an instance…', 'Alpha']);
    await s.testid('sync-from').selectOption('alpha');
    await s.testid('sync-start-from').click();
    // While the call runs, the offer's buttons and its instance pick are off.
    await s.waitForCall('sync_start');
    for (const id of ['sync-start-empty', 'sync-from', 'sync-start-from', 'sync-not-now', 'sync-enabled']) await expect.poll(() => s.testid(id).isDisabled(), { message: id }).toBe(true);
    await s.release('sync_start', { error: commandError('instance_busy', "This instance is being set up. Try again once it's ready.") });
    await expect.poll(() => s.testid('sync-error').textContent()).toBe("This instance is being set up. Try again once it's ready.");
    await expect.poll(() => s.testid('sync-from').isDisabled()).toBe(false);
    await s.testid('sync-start-from').click();
    await expect.poll(() => s.testid('sync-status').textContent()).toContain('41 options and 3 servers shared.');
    expect(await s.testid('sync-status').textContent()).toContain('From Alpha,');
    expect(await s.testid('sync-offer').count()).toBe(0);
    expect((await s.calls('sync_start')).map((c) => c.args)).toEqual([{ instanceId: 'alpha' }, { instanceId: 'alpha' }]);
    await s.testid('sync-cat-servers').click();
    await expect.poll(async () => (await s.calls('sync_update')).map((c) => c.args)).toEqual([{ patch: { categories: { servers: false } } }]);
    await expect.poll(() => s.testid('sync-cat-servers').isChecked()).toBe(false);
    await s.testid('sync-enabled').click();
    await expect.poll(async () => (await s.calls('sync_update')).at(-1)?.args).toEqual({ patch: { enabled: false } });
    await s.close();
  });

  it('"not now" turns sync off, and waiting shows', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/sync',
      handlers: {
        sync_status: { value: status({ enabled: true, offer: true, waiting: true }) },
        sync_update: { value: status({ enabled: false }) },
      },
    });
    await s.testid('sync-waiting').waitFor();
    await s.testid('sync-not-now').click();
    expect((await s.waitForCall('sync_update'))[0].args).toEqual({ patch: { enabled: false } });
    await expect.poll(() => s.testid('sync-offer').count()).toBe(0);
    await s.close();
  });
});

describe("sharing an instance's settings", () => {
  it('asks first, then calls sync_start; a refusal stays in the dialog', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/settings',
      handlers: {
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        instance_get: { value: summary({ id: 'alpha', name: 'Alpha' }) },
        sync_start: [
          { error: commandError('sync_test_client', 'Test clients keep their own settings.') },
          { value: { enabled: true, categories: {}, groups: {}, waiting: false, offer: false, options: 12, servers: 2 } },
        ],
      },
    });
    // Absent reads as off.
    expect(await s.testid('sync-settings').isChecked()).toBe(false);
    await s.testid('share-settings').click();
    expect(await s.testid('share-settings-dialog').textContent()).toContain('replaced');
    expect(await s.calls('sync_start')).toHaveLength(0);
    await s.testid('share-settings-confirm').click();
    await expect.poll(() => s.testid('share-settings-error').textContent()).toBe('Test clients keep their own settings.');
    await s.testid('share-settings-confirm').click();
    await expect.poll(() => s.page.locator('[data-testid=toast-text]').allTextContents()).toContain("Alpha's settings are shared now: 12 options and 2 servers.");
    expect((await s.calls('sync_start')).map((c) => c.args)).toEqual([{ instanceId: 'alpha' }, { instanceId: 'alpha' }]);
    await s.close();
  });
});

describe('feedback and polls', () => {
  it('keeps the draft over closing, words refusals in place and shows the sent id', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/about',
      handlers: {
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha' })] },
        feedback_send: [
          { error: commandError('feedback_too_large', 'too large') },
          { error: commandError('feedback_rate_limited', 'x', { params: { minutes: 12 } }) },
          { error: commandError('network_timed_out', 'x', { params: { host: 'feedback.varu.example' } }) },
          { value: { id: 'FB-42' } },
        ],
      },
    });
    await s.testid('feedback-open').click();
    // Every field has its label, and the log's tick box says what the log holds.
    const dialog = s.testid('feedback-dialog');
    for (const [label, testid] of [
      ['Kind', 'feedback-kind'],
      ['What happened, or your idea', 'feedback-text'],
      ['About which instance', 'feedback-instance'],
      ["Attach the launcher's log", 'feedback-launcher-log'],
    ])
      expect(await dialog.getByLabel(label).getAttribute('data-testid'), label).toBe(testid);
    const logHint = await s.testid('feedback-launcher-log').evaluate((e) => document.getElementById(e.getAttribute('aria-describedby') ?? '')?.textContent ?? '');
    expect(logHint).toMatch(/^The end of the launcher's own log: .*Sign-in tokens, e-mail addresses, your user name and IP addresses are hidden/);
    await s.testid('feedback-kind').selectOption('idea');
    await s.testid('feedback-text').fill('😀'.repeat(5001));
    expect(await s.testid('feedback-count').textContent()).toBe('5001 / 5000');
    expect(await s.testid('feedback-send').isDisabled()).toBe(true);
    await s.testid('feedback-text').fill('Make it 世界 better');
    await s.testid('feedback-instance').selectOption('alpha');
    await s.page.keyboard.press('Escape');
    await s.testid('feedback-open').click();
    expect(await s.testid('feedback-text').inputValue()).toBe('Make it 世界 better');
    await s.testid('feedback-send').click();
    await expect.poll(() => s.testid('feedback-error').textContent()).toBe('This report is too large to send. Leave a log out and try again.');
    // The error goes as the text changes.
    await s.testid('feedback-text').fill('Make it 世界 better!');
    expect(await s.testid('feedback-error').count()).toBe(0);
    await s.testid('feedback-text').fill('Make it 世界 better');
    await s.testid('feedback-send').click();
    await expect.poll(() => s.testid('feedback-error').textContent()).toBe('You sent many reports this hour. Try again in 12 minutes.');
    // A time-out is said under the form as the other network errors are.
    await s.testid('feedback-send').click();
    await expect.poll(() => s.testid('feedback-error').textContent()).toBe('feedback.varu.example took too long to answer. Try again later.');
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('feedback-send').click();
    await expect.poll(() => s.testid('feedback-sent').textContent()).toContain('FB-42');
    expect((await s.calls('feedback_send'))[0].args).toEqual({ report: { kind: 'idea', text: 'Make it 世界 better', launcherLog: true, instanceId: 'alpha', instanceLog: false, instanceInfo: true } });
    await s.close();
  });

  it('lists polls in the UI language, votes and withdraws, and follows closed and gone polls', async () => {
    const poll = (id: string, more: Record<string, unknown> = {}) => ({ id, key: `k-${id}`, title: `Poll ${id}`, status: 'open', voted: false, ...more });
    const s = await openScreen(browser, {
      hash: '#/settings/about',
      handlers: {
        polls_list: { value: [poll('a'), poll('b', { voted: true }), poll('c'), poll('d'), poll('e', { status: 'closed' })] },
        poll_vote: [
          { value: null },
          { value: null },
          { error: commandError('poll_closed', 'closed') },
          { error: commandError('poll_not_found', 'gone') },
        ],
      },
    });
    await expect.poll(() => s.page.locator('[data-testid=poll]').count()).toBe(5);
    expect((await s.calls('polls_list'))[0].args).toEqual({ lang: 'en' });
    expect(await s.page.locator('[data-id=e]').getByTestId('poll-closed').count()).toBe(1);
    await s.page.locator('[data-id=a]').getByTestId('poll-vote').click();
    await s.page.locator('[data-id=a]').getByTestId('poll-withdraw').waitFor();
    await s.page.locator('[data-id=b]').getByTestId('poll-withdraw').click();
    await s.page.locator('[data-id=b]').getByTestId('poll-vote').waitFor();
    await s.page.locator('[data-id=c]').getByTestId('poll-vote').click();
    await expect.poll(() => s.page.locator('[data-id=c]').getAttribute('data-status')).toBe('closed');
    await s.page.locator('[data-id=d]').getByTestId('poll-vote').click();
    await expect.poll(() => s.testid('poll-note').textContent()).toBe('"Poll d" was removed.');
    expect(await s.page.locator('[data-id=d]').count()).toBe(0);
    expect((await s.calls('poll_vote')).map((c) => c.args)).toEqual([
      { pollId: 'a', voted: true },
      { pollId: 'b', voted: false },
      { pollId: 'c', voted: true },
      { pollId: 'd', voted: true },
    ]);
    await s.close();
  });

  it('says in the polls section, not in toasts, that the polls could not be read, once per visit, with Try again', async () => {
    const down = commandError('network', 'x', { params: { host: 'api.example' } });
    const s = await openScreen(browser, {
      hash: '#/settings/about',
      handlers: { polls_list: [{ error: down }, { error: down }, { error: down }, { value: [{ id: 'a', key: 'k-a', title: 'Poll a', status: 'open', voted: false }] }] },
    });
    await s.testid('polls-failed').waitFor();
    expect(await s.testid('polls-failed').textContent()).toContain("The polls couldn't be read: Couldn't reach api.example.");
    // Leaving Settings and coming back twice piles nothing up.
    for (let i = 0; i < 2; i++) {
      await s.testid('rail-home').click();
      await s.testid('rail-settings').click();
      await s.page.evaluate(() => (location.hash = '#/settings/about'));
      await s.testid('polls-failed').waitFor();
    }
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('polls-retry').click();
    await s.testid('poll').first().waitFor();
    expect(await s.testid('polls-failed').count()).toBe(0);
    await s.close();
  });

  it('turns feedback off when the service is unavailable and shows the empty polls state', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/about',
      handlers: { polls_list: { error: commandError('feedback_unavailable', "Feedback isn't available in this version of the launcher.") } },
    });
    await expect.poll(() => s.testid('feedback-unavailable').textContent()).toContain("Feedback isn't available");
    expect(await s.testid('feedback-open').count()).toBe(0);
    await s.testid('polls-empty').waitFor();
    await s.close();
  });
});

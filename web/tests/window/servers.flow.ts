// Servers in the real window: a Minecraft server of an independent protocol
// implementation on loopback is added, pinged, renamed and joined; an
// instance's own list comes from a servers.dat written here; the game's
// connect and disconnect lines become play time; the server directory, the
// feedback service, a join link of a second start and settings sync run
// against the loopback fakes.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import {
  argAfter,
  clearReport,
  createInstance,
  endFlow,
  exitsSoFar,
  gameDir,
  nextExit,
  openTab,
  readReport,
  recordEvents,
  unexpectedToasts,
  secondStart,
  setGameEnv,
  signInWithCode,
  waitInstalled,
} from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const root = fileURLToPath(new URL('../../..', import.meta.url));

// The server's message of the day: a named colour, a hex colour in bold,
// then a second line in italics.
const MOTD = {
  text: '',
  extra: [
    { text: 'Welcome to ', color: 'gold' },
    { text: 'Lumen', color: '#3fa9f5', bold: true },
    { text: '\nSurvival', italic: true },
  ],
};

let peer: ChildProcess;
let address: string;
let closed: string;
let rig: Rig;
let env: NodeJS.ProcessEnv;
let driver: Driver;
let s: Session;
let id: string;
let dir: string;

// Starts the protocol peer's servers and gives their ports by name.
async function startPeer(config: unknown[]): Promise<Record<string, number>> {
  peer = spawn('node', [join(root, 'tests/peers/minecraft/servers.js'), 'serve', JSON.stringify(config)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('the Minecraft peer did not start in time')), 30_000);
    peer.once('error', fail);
    peer.once('exit', (code) => fail(new Error(`the Minecraft peer exited with ${code}`)));
    createInterface({ input: peer.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      done(JSON.parse(line));
    });
  });
}

// Writes an instance's servers.dat with the NBT peer.
async function writeServersDat(file: string, servers: { name: string; ip: string; hidden?: boolean }[]): Promise<void> {
  const doc = {
    type: 'compound',
    name: '',
    value: {
      servers: {
        type: 'list',
        value: {
          type: 'compound',
          value: servers.map((e) => ({
            name: { type: 'string', value: e.name },
            ip: { type: 'string', value: e.ip },
            ...(e.hidden ? { hidden: { type: 'byte', value: 1 } } : {}),
          })),
        },
      },
    },
  };
  const child = spawn('node', [join(root, 'tests/peers/nbt/write.mjs'), file], { stdio: ['pipe', 'inherit', 'inherit'] });
  child.stdin!.end(JSON.stringify(doc));
  const code = await new Promise<number | null>((done, fail) => {
    child.once('error', fail);
    child.once('exit', done);
  });
  if (code !== 0) throw new Error(`the NBT peer exited with ${code}`);
}

const row = (a: string) => `[data-testid=server-row][data-address="${a}"]`;
const tabRow = (a: string) => `[data-testid=instance-server][data-address="${a}"]`;

// An element's text as the page holds it.
function textOf(css: string): Promise<string> {
  return s.run<string>(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? ''`);
}

function texts(css: string): Promise<string[]> {
  return s.run<string[]>(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent.trim())`);
}

function closeDialog(): Promise<unknown> {
  return s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
}

async function openServers(): Promise<void> {
  await s.click('[data-testid=rail-servers]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=servers-page]')");
}

async function openInstance(tab: string): Promise<void> {
  await s.click('[data-testid=rail-library]');
  await s.click(`[data-testid=instance-card][data-id=${id}]`);
  await openTab(s, tab);
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  for (const name of ['minecraft', 'nbt'])
    if (!existsSync(join(root, 'tests/peers', name, 'node_modules')))
      throw new Error(`the ${name} test peer isn't installed: run scripts/setup`);
  const ports = await startPeer([
    {
      name: 'lumen',
      version: '1.21.4',
      motd: MOTD,
      online: 2,
      max: 20,
      sample: [
        { name: 'Steve', id: '4566e69f-c907-48ee-8d71-d7ba5aa00d20' },
        { name: 'Alex', id: '6ab43178-89fd-4905-97f6-0f67d9d76fd9' },
      ],
    },
  ]);
  address = `127.0.0.1:${ports.lumen}`;
  // Port 1: nothing listens there, and no test binds it (a port freed a
  // moment ago could be taken by another program's listener meanwhile).
  closed = '127.0.0.1:1';
  rig = await Rig.start();
  env = rig.env({ ...rig.signInEnv(), VARU_API_URL: rig.fakes.serviceApi });
  driver = await Driver.start(env);
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task', 'game_exit', 'server_time_changed', 'login_device_code']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) =>
  endFlow(suite, s, driver, rig, {
    last: {
      'ending the server peer': async () => {
        if (!peer || peer.exitCode !== null) return;
        const exited = new Promise((r) => peer.once('exit', r));
        peer.stdin!.end();
        await exited;
      },
    },
  }),
);

describe('servers against a real Minecraft server', () => {
  it("adds a running server: its MOTD in the server's colours, players, version and latency", async () => {
    await openServers();
    await s.until<boolean>("return !!document.querySelector('[data-testid=servers-empty]')");
    await s.click('[data-testid=server-add]');
    await s.type('[data-testid=server-form-name]', 'Lumen Test');
    await s.type('[data-testid=server-form-address]', address);
    await s.click('[data-testid=server-save]');
    await s.until<boolean>("return !document.querySelector('[data-testid=server-dialog]')");
    await s.until<boolean>(`return !!document.querySelector('${row(address)} [data-testid=server-players]')`, 20_000);

    expect(await textOf(`${row(address)} [data-testid=server-name]`)).toBe('Lumen Test');
    expect(await textOf(`${row(address)} [data-testid=server-players]`)).toBe('2/20 players');
    // The sample shows on hover.
    expect(await s.run<string>(`return document.querySelector('${row(address)} [data-testid=server-players]').title`)).toBe('Steve\nAlex');
    expect(await textOf(`${row(address)} [data-testid=server-version]`)).toBe('1.21.4');
    expect(await textOf(`${row(address)} [data-testid=server-latency]`)).toMatch(/^\d+ ms$/);

    // The runs as text with their line feed, each in the style the server gave.
    const runs = await s.run<{ text: string; color: string; weight: string; style: string }[]>(
      `return [...document.querySelectorAll('${row(address)} [data-testid=motd] span')].map((e) => {
         const c = getComputedStyle(e);
         return { text: e.textContent, color: c.color, weight: c.fontWeight, style: c.fontStyle };
       })`,
    );
    expect(runs.map((r) => r.text).join('')).toBe('Welcome to Lumen\nSurvival');
    const run = (text: string) => runs.find((r) => r.text === text)!;
    expect(run('Welcome to ').color).toBe('rgb(255, 170, 0)');
    expect(run('Lumen')).toMatchObject({ color: 'rgb(63, 169, 245)', weight: '700' });
    expect(run('\nSurvival').style).toBe('italic');
    expect(Number(run('Welcome to ').weight)).toBeLessThan(700);
  });

  it('renames and removes servers; a closed port reads Offline', async () => {
    await s.click('[data-testid=server-add]');
    await s.type('[data-testid=server-form-name]', 'Closed Door');
    await s.type('[data-testid=server-form-address]', closed);
    await s.click('[data-testid=server-save]');
    await s.until<boolean>(`return document.querySelector('${row(closed)} [data-testid=ping-failure]')?.textContent === 'Offline'`, 20_000);

    await s.click(`${row(address)} [data-testid=server-edit]`);
    await s.until<boolean>("return document.querySelector('[data-testid=server-form-name]')?.value === 'Lumen Test'");
    await s.type('[data-testid=server-form-name]', 'Lumen Renamed');
    await s.click('[data-testid=server-save]');
    await s.until<boolean>(`return document.querySelector('${row(address)} [data-testid=server-name]')?.textContent === 'Lumen Renamed'`);

    // Removing asks first, naming the server.
    await s.click(`${row(closed)} [data-testid=server-remove]`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=server-remove-dialog]')");
    expect(await s.run<string>("return document.querySelector('[data-testid=server-remove-dialog]').getAttribute('aria-label')")).toBe(
      'Remove Closed Door?',
    );
    await s.click('[data-testid=server-remove-confirm]');
    await s.until<boolean>(`return !document.querySelector('${row(closed)}')`);
    expect(await texts('[data-testid=server-row] [data-testid=server-name]')).toEqual(['Lumen Renamed']);
  });

  it("lists an instance's servers from its servers.dat, without the hidden one", async () => {
    id = await createInstance(s, rig, 'Server World');
    dir = await gameDir(s, id);
    await signInWithCode(s, rig);
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    await waitInstalled(s, id);
    mkdirSync(dir, { recursive: true });
    await writeServersDat(join(dir, 'servers.dat'), [
      { name: 'Lumen Test', ip: address },
      { name: 'Old Friends', ip: closed },
      { name: 'Hidden Realm', ip: 'hidden.example.net', hidden: true },
    ]);

    await openTab(s, 'servers');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=instance-server]').length === 2");
    expect(await texts('[data-testid=instance-server] [data-testid=server-name]')).toEqual(['Lumen Test', 'Old Friends']);
    await s.until<boolean>(`return document.querySelector('${tabRow(address)} [data-testid=server-players]')?.textContent === '2/20 players'`);
    await s.until<boolean>(`return document.querySelector('${tabRow(closed)} [data-testid=ping-failure]')?.textContent === 'Offline'`);
    // The saved server is in my servers already; the other can be added.
    expect(await s.run<boolean>(`return document.querySelector('${tabRow(address)} [data-testid=server-add-mine]').disabled`)).toBe(true);
    expect(await s.run<boolean>(`return document.querySelector('${tabRow(closed)} [data-testid=server-add-mine]').disabled`)).toBe(false);
  });

  it("joins from my servers with the server as the game's quick play; its session is play time on the instance's tab", async () => {
    const [host, port] = address.split(':');
    // The game connects, and disconnects eight seconds later: a session long
    // enough to count (five seconds) with room for a slow machine.
    await setGameEnv(s, id, {
      FAKE_GAME_SAY: `[12:00:01] [Render thread/INFO]: Connecting to ${host}, ${port}`,
      FAKE_GAME_LATER: '[12:00:09] [Render thread/INFO]: Client disconnected with reason: Disconnected',
      FAKE_GAME_LATER_MS: '8000',
    });
    clearReport(dir);
    const exits = await exitsSoFar(s, id);

    // The server has no instance of its own: the join dialog asks, the
    // instance of its version first.
    await openServers();
    await s.click(`${row(address)} [data-testid=server-join]`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=join-picker]')", 20_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=join-dialog]').getAttribute('aria-label')")).toBe(
      'Join Lumen Renamed',
    );
    expect(await textOf('[data-testid=join-picker] li')).toMatch(/^Server World\s+1\.21\.4\s+Can join$/);
    await s.click('[data-testid=join-go]');

    expect(await nextExit(s, id, exits, 60_000)).toMatchObject({ code: 0, crashed: false });
    expect(argAfter(readReport(dir), '--quickPlayMultiplayer')).toBe(address);

    // The session once it has ended (while it is open its entry says since when).
    const times = await s.until<{ key: string; seconds: number; sessions: number }[]>(
      `return window.__flowEvents.server_time_changed.findLast((list) => list.some((e) => e.key === ${JSON.stringify(address)} && e.sessions === 1 && !e.playingSince))`,
    );
    const entry = times.find((e) => e.key === address)!;
    expect(entry.seconds).toBeGreaterThanOrEqual(5);
    expect(entry.seconds).toBeLessThan(60);

    await openInstance('servers');
    await s.until<boolean>(`return document.querySelector('${tabRow(address)} [data-testid=server-played]')?.textContent === '${entry.seconds} s played'`);
    // The other server of the list wasn't played.
    expect(await s.run<boolean>(`return !document.querySelector('${tabRow(closed)} [data-testid=server-played]')`)).toBe(true);
    // My servers show it too, and the join.
    await openServers();
    await s.until<boolean>(`return document.querySelector('${row(address)} [data-testid=server-played]')?.textContent === '${entry.seconds} s played'`);
    expect(await textOf(`${row(address)} [data-testid=server-joined]`)).toMatch(/^Joined /);
  });

  it('searches the server directory with a tag, then shows its copy over a failed refresh', async () => {
    await openServers();
    await s.click('[data-testid=servers-discover]');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=discover-card]').length === 3", 20_000);
    await s.type('[data-testid=discover-search]', 'lumen');
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=discover-name]')].map((e) => e.textContent).join('|') === 'Lumen Craft|Lumen Skyblock'",
    );
    // A card's tag filters by it.
    await s.run(
      "[...document.querySelectorAll('[data-testid=discover-card][data-id=lumencraft] [data-testid=card-tag]')].find((b) => b.textContent === 'towny').dataset.flowPick = '1'",
    );
    await s.click('[data-flow-pick]');
    await s.until<boolean>("return document.querySelector('[data-testid=tag-chip]')?.textContent.includes('towny')");
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=discover-name]')].map((e) => e.textContent).join('|') === 'Lumen Craft'",
    );
    expect(await textOf('[data-testid=discover-card][data-id=lumencraft] [data-testid=discover-players]')).toBe('240 online');
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=discover-card][data-id=lumencraft] [data-testid=discover-verified]')")).toBe(true);
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=stale-banner]')")).toBe(true);

    // The directory fails the refresh: the copy stays, under the banner.
    const failed = await fetch(`${rig.fakes.minetric}/fake/fail-list`);
    expect(failed.status).toBe(204);
    await s.click('[data-testid=discover-refresh]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=stale-banner]')");
    const banner = await textOf('[data-testid=stale-banner]');
    expect(banner).toMatch(/^Showing a copy from .+\./);
    expect(banner).toContain('500');
    expect(await texts('[data-testid=discover-name]')).toEqual(['Lumen Craft']);
  });

  it('sends feedback and shows its id, then words the rate limit with its minutes', async () => {
    await s.click('[data-testid=rail-settings]');
    await s.click('[data-testid=feedback-open]');
    await s.type('[data-testid=feedback-text]', 'The server list reads well.');
    await s.until<boolean>("return document.querySelector('[data-testid=feedback-count]')?.textContent.startsWith('27')");
    await s.click('[data-testid=feedback-send]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=feedback-sent]')", 20_000);
    expect(await textOf('[data-testid=feedback-sent]')).toBe('Thank you. Your report was sent as fb-7f3a.');
    expect(await (await fetch(`${rig.fakes.serviceApi}/fake/feedback`)).json()).toEqual(['The server list reads well.']);
    await closeDialog();
    await s.until<boolean>("return !document.querySelector('[data-testid=feedback-dialog]')");

    // The next report is refused for five minutes; what was typed stays.
    await s.click('[data-testid=feedback-open]');
    await s.type('[data-testid=feedback-text]', 'And one more thing.');
    await s.click('[data-testid=feedback-send]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=feedback-error]')", 20_000);
    expect(await textOf('[data-testid=feedback-error]')).toBe('You sent many reports this hour. Try again in 5 minutes.');
    expect(await s.run<string>("return document.querySelector('[data-testid=feedback-text]').value")).toBe('And one more thing.');
    await closeDialog();
  });

  it("opens the join dialog for a second start's join link", async () => {
    await openServers();
    expect(await secondStart(driver, binary, env, [`varu://join/${address}`])).toBe(0);
    await s.until<boolean>(`return document.querySelector('[data-testid=join-dialog]')?.getAttribute('aria-label') === 'Join ${address}'`, 20_000);
    await s.until<boolean>("return !!document.querySelector('[data-testid=join-picker]')", 20_000);
    expect(await textOf('[data-testid=join-picker] li')).toMatch(/^Server World\s+1\.21\.4\s+Can join$/);
    await closeDialog();
    await s.until<boolean>("return !document.querySelector('[data-testid=join-dialog]')");
  });

  it('starts settings sync from the instance and shows what it shares', async () => {
    writeFileSync(join(dir, 'options.txt'), 'version:4189\nfov:0.25\ngamma:0.5\nrenderDistance:8\nlang:en_us\nkey_key.jump:key.keyboard.space\n');
    await openInstance('settings');
    await s.click('[data-testid=share-settings]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-settings-dialog]')");
    await s.click('[data-testid=share-settings-confirm]');
    // Every line of options.txt but its version; every entry of servers.dat.
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent === \"Server World's settings are shared now: 5 options and 3 servers.\")",
    );

    await s.click('[data-testid=rail-settings]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=sync-status]')");
    const status = await textOf('[data-testid=sync-status]');
    expect(status).toMatch(/^From Server World, .+\. 5 options and 3 servers shared\.$/);

    // With the instance's switch on, its Servers tab lists the shared list
    // and says so.
    await openInstance('settings');
    await s.click('[data-testid=sync-settings]');
    await s.click('[data-testid=settings-save]');
    await s.until<boolean>("return document.querySelector('[data-testid=settings-save]')?.disabled === true");
    await openTab(s, 'servers');
    await s.until<boolean>("return !!document.querySelector('[data-testid=servers-shared]')");
    await s.until<boolean>("return document.querySelectorAll('[data-testid=instance-server]').length === 2");
    expect(await texts('[data-testid=instance-server] [data-testid=server-name]')).toEqual(['Lumen Test', 'Old Friends']);
  });
});

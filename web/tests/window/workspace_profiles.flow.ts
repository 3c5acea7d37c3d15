// A workspace's profiles and settings in the real window, against the
// launcher's own dev host and two fake dev servers of the workspace's own:
// a profile starts both servers, an action with a picked value streams its
// lines, a setting changed while a server runs waits with its badge, its
// plan names the restart, applying it restarts the server and the badge
// goes; stopping a profile keeps the server the other running profile uses.
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { actionOutput, addWorkspace, endFlow, flowPorts, openWorkspace, readyBench, unexpectedToasts, setValue as setIn, startFlow, textOf as textIn } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;
// The flow's own block of ports: the servers from its first, the bench's from ten past it.
let port: number;

beforeAll(async () => {
  port = await flowPorts();
  // The fakes compile the fake dev server first: a loaded machine takes a while.
  ({ rig, driver, s } = await startFlow(binary, () => ({}), { settings: { devMode: true }, fakes: { paper: true }, events: ['dev_action', 'dev_server_state'] }));
  folder = join(rig.home, 'flow-profiles');
  for (const [name, p] of [['lobby', port], ['game', port + 1]] as const) {
    const dir = join(folder, 'servers', name);
    mkdirSync(dir, { recursive: true });
    copyFileSync(rig.fakes.devServerJar, join(dir, 'paper-1.21.4.jar'));
    writeFileSync(join(dir, 'server.properties'), `server-port=${p}\nmotd=${name}\n`);
  }
  writeFileSync(join(folder, '.env'), 'SHOP_MOTD=Hello\n');
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const textOf = (css: string) => textIn(s, css);
const setValue = (css: string, value: string, event?: string) => setIn(s, css, value, event);
function steps(): Promise<{ server: string; outcome: string }[]> {
  return s.run(
    "return [...document.querySelectorAll('[data-testid=dev-ws-profile-step]')].map((e) => ({ server: e.querySelector('.clip').textContent, outcome: e.dataset.outcome }))",
  );
}
function serverState(id: string): Promise<string> {
  return s.run<string>(
    `const e = [...window.__flowEvents.dev_server_state].reverse().find((x) => x.serverId === arguments[0]); return e ? e.state : ''`,
    id,
  );
}

const MORE = [
  'profiles:',
  '  all: { servers: [lobby, game] }',
  '  lobby-only: { servers: [lobby] }',
  'env_files: [.env]',
  'settings:',
  '  - { key: SHOP_MOTD, label: Message of the day, default: Welcome, applies: start, affects: [game] }',
  'actions:',
  '  greet:',
  '    params: [who]',
  `    run: [sh, -c, 'echo "hi $0 from $SHOP_MOTD"', '{who}']`,
  'params:',
  '  who: { values: [alice, bob] }',
  '',
].join('\n');

describe('workspace profiles and settings', () => {
  it('gets the bench ready and registers the workspace', { timeout: 150_000 }, async () => {
    await readyBench(s, port + 10);
    await addWorkspace(s, folder, 'proposal');
    // The proposal with smaller heaps and the Java the rig has, and the
    // profiles, settings and action.
    const proposed = await s.run<string>("return document.querySelector('[data-testid=dev-ws-manifest]').value");
    const fitted = proposed.replace(/-Xmx\d+M/g, '-Xmx256M').replace(/memory_mb: \d+/g, 'memory_mb: 256').replace(/java: \d+/g, 'java: 17');
    const text = `${fitted.trimEnd()}\n${MORE}`;
    await setValue('[data-testid=dev-ws-manifest]', text);
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-check-ok]')", 30_000);
    await s.click('[data-testid=dev-ws-save]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-ws-proposal]') && !!document.querySelector('[data-testid=dev-ws-card]')", 30_000);
  });

  it('starts a profile and runs an action with a picked value while its servers run', { timeout: 150_000 }, async () => {
    await openWorkspace(s, 'profiles');
    await s.click('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-start]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-profile-report]')", 120_000);
    expect((await steps()).sort((a, b) => a.server.localeCompare(b.server))).toEqual([
      { server: 'game', outcome: 'started' },
      { server: 'lobby', outcome: 'started' },
    ]);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-profile-report]').dataset.ok")).toBe('true');

    await s.click('[data-testid=dev-ws-tab-actions]');
    await s.click('[data-testid=dev-ws-action][data-name=greet] [data-testid=dev-ws-action-open]');
    await setValue('[data-testid=dev-ws-param-who]', 'alice', 'change');
    await s.click('[data-testid=dev-ws-run-go]');
    const shown = await actionOutput(s, 2);
    expect(shown.at(-1)).toBe('hi alice from Hello');
    expect(await textOf('[data-testid=dev-run-summary]')).toContain('Exit code 0');
  });

  it('keeps a changed setting pending, shows its plan, and applies it with a restart', { timeout: 150_000 }, async () => {
    await s.click('[data-testid=dev-ws-tab-settings]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-set-SHOP_MOTD]')", 30_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-set-SHOP_MOTD]').value")).toBe('Hello');
    await setValue('[data-testid=dev-ws-set-SHOP_MOTD]', 'Hi there');
    await s.click('[data-testid=dev-ws-settings-save]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-setting][data-key=SHOP_MOTD] [data-testid=dev-ws-setting-pending]')", 30_000);
    expect(await textOf('[data-testid=dev-ws-saved]')).toContain('SHOP_MOTD');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-ws-plan]')?.textContent ?? '').includes('game')", 30_000);
    await s.click('[data-testid=dev-ws-apply]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-apply-report]')", 120_000);
    const report = await textOf('[data-testid=dev-ws-apply-report]');
    expect(report).toContain('game');
    expect(report).toMatch(/\d+ ms/);
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-ws-setting-pending]')", 30_000);
  });

  it('stops a profile, keeping the server the other running profile uses, then the other', { timeout: 150_000 }, async () => {
    await s.click('[data-testid=dev-ws-tab-profiles]');
    await s.click('[data-testid=dev-ws-profile][data-name=lobby-only] [data-testid=dev-ws-profile-stop]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-profile-step]')?.dataset.outcome === 'kept'", 60_000);
    expect(await steps()).toEqual([{ server: 'lobby', outcome: 'kept' }]);
    expect(await textOf('[data-testid=dev-ws-profile-report]')).toContain('Kept: another running profile uses it');
    expect(await serverState('lobby')).toBe('running');

    await s.click('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-stop]');
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=dev-ws-profile-step]')].length === 2", 120_000);
    expect((await steps()).sort((a, b) => a.server.localeCompare(b.server))).toEqual([
      { server: 'game', outcome: 'stopped' },
      { server: 'lobby', outcome: 'stopped' },
    ]);
    await s.until<boolean>(
      "return ['lobby', 'game'].every((id) => [...window.__flowEvents.dev_server_state].reverse().find((e) => e.serverId === id)?.state === 'stopped')",
      30_000,
    );
  });
});

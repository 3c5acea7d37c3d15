// The dev bench in the real window, against the launcher's own dev host:
// with dev mode on, a server is made from the fake dev server (served as
// Paper's build by the fake Fill), started, its console lines arrive through
// the host's relay, "say hi" comes back on its console, and it stops. The
// varu command from the fake site is signed with a key that isn't the
// launcher's: its install fails in words and nothing lands in bin/.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { endFlow, recordEvents, refusalToasts } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let serverId: string;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start({ devMode: true }, { paper: true });
  driver = await Driver.start(rig.env({ VARU_PAPERMC_FILL_URL: rig.fakes.paperFill, VARU_MAKER_DOWNLOADS_URL: rig.fakes.downloads }));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['dev_log', 'dev_server_state', 'dev_cli_changed']);
  // The fakes compile the fake dev server first: a loaded machine takes a while.
}, 150_000);

afterEach(async () => {
  if (s) expect(await refusalToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

function consoleText(): Promise<string> {
  return s.run<string>("return document.querySelector('[data-testid=dev-console]')?.textContent ?? ''");
}

// Types into a number or text field of the bench, replacing what it held.
async function setField(testid: string, value: string): Promise<void> {
  await s.run(
    `const el = document.querySelector('[data-testid=${testid}]');
     el.value = arguments[0];
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    value,
  );
}

describe('the dev bench', () => {
  it('sets its ports and memory floor, and accepts the EULA', { timeout: 120_000 }, async () => {
    await s.click('[data-testid=rail-dev]');
    // The host starts with the bench: its settings come through it.
    await s.until<boolean>("return document.querySelector('[data-testid=dev-set-portBase]')?.value === '25700'", 90_000);
    // Ports of this run's own, clear of other benches on the machine, and
    // no memory floor, so a loaded machine still starts the server.
    const portBase = String(30000 + (process.pid % 1000) * 20);
    await setField('dev-set-portBase', portBase);
    await setField('dev-set-memoryFloorMb', '0');
    await s.click('[data-testid=dev-settings-save]');
    await s.until<boolean>(`return document.querySelector('[data-testid=dev-set-memoryFloorMb]')?.value === '0'`, 20_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-set-portBase]').value")).toBe(portBase);
    await s.click('[data-testid=dev-eula]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-eula]')", 20_000);
  });

  it('creates a server from the fake Paper build, starts it and shows its console live', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=dev-new-server]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
    await s.type('[data-testid=dev-create-name]', 'Flow Server');
    await s.type('[data-testid=dev-create-version]', rig.fakes.version);
    await setField('dev-create-memory', '512');
    await s.click('[data-testid=dev-create-go]');
    serverId = await s.until<string>("const m = location.hash.match(/^#\\/dev\\/server\\/([^/]+)/); return m && decodeURIComponent(m[1])", 120_000);
    expect(serverId).toBe('flow-server');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-start]')");

    await s.click('[data-testid=dev-start]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state === 'running'", 90_000);
    // The server's lines come live through the relay, and show.
    await s.until<boolean>("return window.__flowEvents.dev_log.some((e) => e.lines.some((l) => l.text.includes('Done (')))", 30_000);
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-console]')?.textContent ?? '').includes('Done (')", 20_000);
    expect(await consoleText()).toContain('Starting minecraft server version 1.21.4');
  });

  it('sends a console command and sees it answered, then stops the server', { timeout: 120_000 }, async () => {
    // Sent with Enter, as at a console (a toast may cover the Send button).
    await s.type('[data-testid=dev-command]', 'say hi\uE007');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-console]')?.textContent ?? '').includes('[Server] hi')", 30_000);
    await s.click('[data-testid=dev-stop]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state === 'stopped'", 60_000);
    await s.until<boolean>(
      `return window.__flowEvents.dev_server_state.some((e) => e.serverId === ${JSON.stringify(serverId)} && e.state === 'stopped')`,
    );
  });

  it('refuses a varu command signed with another key, in words, and installs nothing', { timeout: 60_000 }, async () => {
    await s.run("location.hash = '#/dev'");
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-cli-install]') && !document.querySelector('[data-testid=dev-cli-install]').disabled", 30_000);
    await s.click('[data-testid=dev-cli-install]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-cli-error]')", 30_000);
    expect(await s.text('[data-testid=dev-cli-error]')).toContain('signature');
    expect(existsSync(join(rig.data, 'bin', 'varu'))).toBe(false);
    expect(await s.run<unknown[]>('return window.__flowEvents.dev_cli_changed')).toEqual([]);
  });
});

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
import { endFlow, flowPorts, readyBench, unexpectedToasts, setValue, startDevServer, startFlow } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let serverId: string;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => ({ VARU_PAPERMC_FILL_URL: r.fakes.paperFill, VARU_MAKER_DOWNLOADS_URL: r.fakes.downloads }), {
    settings: { devMode: true },
    fakes: { paper: true },
    events: ['dev_log', 'dev_server_state', 'dev_cli_changed'],
  }));
  // The fakes compile the fake dev server first: a loaded machine takes a while.
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

function consoleText(): Promise<string> {
  return s.run<string>("return document.querySelector('[data-testid=dev-console]')?.textContent ?? ''");
}

describe('the dev bench', () => {
  it('sets its ports and memory floor, and accepts the EULA', { timeout: 120_000 }, async () => {
    // The flow's own block of ports, and no memory floor, so a loaded
    // machine still starts the server. Each step waits for its answer: the
    // bench takes one call at a time.
    const portBase = await flowPorts();
    await readyBench(s, portBase);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-set-portBase]').value")).toBe(String(portBase));
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-set-memoryFloorMb]').value")).toBe('0');
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=dev-eula]')")).toBe(false);
  });

  it('creates a server from the fake Paper build, starts it and shows its console live', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=dev-new-server]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
    await s.type('[data-testid=dev-create-name]', 'Flow Server');
    await s.type('[data-testid=dev-create-version]', rig.fakes.version);
    await setValue(s, '[data-testid=dev-create-memory]', '512');
    await s.click('[data-testid=dev-create-go]');
    serverId = await s.until<string>("const m = location.hash.match(/^#\\/dev\\/server\\/([^/]+)/); return m && decodeURIComponent(m[1])", 120_000);
    expect(serverId).toBe('flow-server');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-start]')");

    await startDevServer(s, 90_000);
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

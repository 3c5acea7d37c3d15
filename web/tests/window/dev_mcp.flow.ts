// The Dev MCP page in the real window, against the launcher's own dev host:
// the MCP starts (on a free port the host picks), an agent (the SDK's client)
// calls `dev_status` with the shown URL and token, the call shows in the
// page's activity feed, and stopping clears the record. The test clients
// and bot tests pages read the host's own (empty) answers.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { endFlow, unexpectedToasts } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const client = join(__dirname, '../../../tests/peers/mcp/client.mjs');

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start({ devMode: true });
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The SDK client's lines: the connection, then one per command.
function agent(url: string, token: string, ...commands: string[]): Promise<unknown[]> {
  return new Promise((done, fail) => {
    execFile(process.execPath, [client, url, token, ...commands], { timeout: 60_000 }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${err.message}\n${stderr}`));
      else done(stdout.trim().split('\n').map((l) => JSON.parse(l)));
    });
  });
}

describe('the Dev MCP page', () => {
  it('starts the MCP, sees an agent call in the feed, and stops', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=rail-dev]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-set-mcpPort]')", 90_000);
    await s.run("location.hash = '#/dev/mcp'");
    // The host may have started its MCP with the bench: stopped first here.
    const shown = await s.until<string>("return document.querySelector('[data-testid=mcp-url]') ? 'on' : document.querySelector('[data-testid=mcp-off]') ? 'off' : null", 30_000);
    if (shown === 'on') {
      await s.click('[data-testid=mcp-stop]');
      await s.until<boolean>("return !!document.querySelector('[data-testid=mcp-off]')", 20_000);
    }
    await s.until<boolean>("const b = document.querySelector('[data-testid=mcp-start]'); return !!b && !b.disabled", 30_000);
    await s.click('[data-testid=mcp-start]');
    const url = await s.until<string>("return document.querySelector('[data-testid=mcp-url]')?.textContent || null", 30_000);
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
    await s.click('[data-testid=mcp-token-reveal]');
    const token = await s.until<string>("const t = document.querySelector('[data-testid=mcp-token]')?.textContent; return t && !t.includes('•') ? t : null");

    const lines = await agent(url, token, 'call:dev_status', 'close');
    expect((lines[1] as { isError?: boolean }).isError ?? false).toBe(false);
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=mcp-call]')].some((c) => c.textContent.includes('✓ dev_status'))",
      20_000,
    );

    await s.click('[data-testid=mcp-stop]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=mcp-off]') && !document.querySelector('[data-testid=mcp-url]')", 20_000);
  });
});

describe('the test clients and bot tests pages', () => {
  it('read the host\'s own answers: no clients yet, no scenarios, no run', { timeout: 60_000 }, async () => {
    await s.run("location.hash = '#/dev/clients'");
    await s.until<boolean>("return !!document.querySelector('[data-testid=clients-none]')", 30_000);
    await s.run("location.hash = '#/dev/tests'");
    await s.until<boolean>("return !!document.querySelector('[data-testid=tests-scenarios]') && !!document.querySelector('[data-testid=tests-runs]')", 30_000);
    // No run yet is a quiet notice, not an error.
    expect(await s.run<number>("return document.querySelectorAll('.toast.error').length")).toBe(0);
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=tests-run-view]')")).toBe(false);
  });
});

// The dev bench's everyday roads in the real window, against the launcher's
// own dev host and the fake dev server (Paper's build on the fake Fill):
// dev mode turned on in Settings; a server made, started and looked at
// tab by tab; restarted; a stop it ignores, shown as Stopping with Force
// stop and said to have killed it; a snapshot made and deleted after the
// question; the clean-up's preview and clean, and its preview over the
// server's folder moved, which it leaves and says why; the server deleted;
// a Plugin playground whose PlugManX can't be fetched, said in the dialog; a slow
// creation given up on (the host goes on, the window stays); a server that
// runs elsewhere adopted and reached over RCON, a command sent to it while
// the host stands still cleared and said to be unanswered; the agent set up in a
// folder picked through the file chooser portal, and again once its files
// differ, which the card names and Replace replaces; and the dev host stopped
// (the window says it isn't answering, Retry recovers once it runs on) and
// killed (a new host takes over, read at once by the bench left open, the
// adopted server still listed).
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { Portal } from './portal';
import { createDevServer, endFlow, fileHolds, flowPorts, provokedToasts, readyBench, recordEvents, setValue, signalIfRunning, startDevServer, textOf, unexpectedToasts } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let portal: Portal | undefined;
let portBase: number;
let serverId: string;
let outside: ChildProcess | undefined;
let stoppedHost: number | null = null;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  portBase = await flowPorts();
  // Dev mode off: the flow turns it on. The fakes compile the fake dev
  // server first: a loaded machine takes a while.
  rig = await Rig.start({}, { paper: true });
  driver = await Driver.start(rig.env({ VARU_PAPERMC_FILL_URL: rig.fakes.paperFill, ...rig.homeEnv(), GTK_USE_PORTAL: '1' }));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  portal = await Portal.start(driver, binary);
  await recordEvents(s, ['dev_server_state']);
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) =>
  endFlow(suite, s, driver, rig, {
    first: {
      // A host left stopped by a failed step runs on, so that it can end;
      // a step may have ended it already.
      'waking the stopped dev host': () => stoppedHost && signalIfRunning(stoppedHost, 'SIGCONT'),
      'stopping the portal': () => portal?.stop(),
      'ending the outside server': () => {
        outside?.stdin?.end();
        outside?.kill('SIGKILL');
      },
    },
  }),
);

const pageState = () => s.run<string | undefined>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state");

// The states the host published for the server, in order.
function statesOf(id: string): Promise<string[]> {
  return s.run<string[]>('return window.__flowEvents.dev_server_state.filter((e) => e.serverId === arguments[0]).map((e) => e.state)', id);
}

function consoleHas(text: string, timeoutMs = 30_000): Promise<boolean> {
  return s.until<boolean>("return (document.querySelector('[data-testid=dev-console]')?.textContent ?? '').includes(arguments[0])", timeoutMs, text);
}

async function openTab(tab: string): Promise<void> {
  await s.click(`[data-testid=dev-tab-${tab}]`);
  await s.until<boolean>(`return !!document.querySelector('[data-testid=dev-pane-${tab}]')`);
}

async function openBench(): Promise<void> {
  await s.run("location.hash = '#/dev'");
  await s.until<boolean>("const b = document.querySelector('[data-testid=dev-new-server]'); return !!b && !b.disabled && !!document.querySelector('[data-testid=dev-host-line]')", 30_000);
}

describe('the dev roads', () => {
  it('turns dev mode on in Settings, and the bench comes', { timeout: 120_000 }, async () => {
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=rail-dev]')")).toBe(false);
    await s.click('[data-testid=rail-settings]');
    await s.click('[data-testid=settings-nav-developer]');
    await s.until<boolean>("const c = document.querySelector('[data-testid=set-devMode]'); return !!c && !c.disabled");
    await s.click('[data-testid=set-devMode]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=rail-dev]')", 20_000);
    expect(await s.run<boolean>("return document.querySelector('[data-testid=set-devMode]').checked")).toBe(true);
    await readyBench(s, portBase);
  });

  it("makes a server, starts it and shows each of its tabs", { timeout: 240_000 }, async () => {
    serverId = await createDevServer(s, 'Roads Server', rig.fakes.version);
    await startDevServer(s, 90_000);
    await consoleHas('Done (');

    await openTab('files');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-file][data-name=\"server.properties\"]')", 20_000);
    await s.click('[data-testid=dev-file][data-name="server.properties"] button');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-file-text]')?.value ?? '').includes('server-port=')", 20_000);

    await openTab('problems');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=dev-run]').length >= 1", 20_000);

    await openTab('snapshots');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-snapshot-name]')");

    // Without Steward on the server, its tools say so in the pane.
    await openTab('tools');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-tools-notice]')", 20_000);

    // The load's figures come from the host's samples of the running server.
    await openTab('load');
    await s.until<boolean>("return !['', '—'].includes(document.querySelector('[data-testid=dev-figure-rssMb]')?.textContent ?? '')", 60_000);

    await openTab('console');
    await consoleHas('Done (');
  });

  it('restarts the server', { timeout: 180_000 }, async () => {
    const before = (await statesOf(serverId)).length;
    await s.click('[data-testid=dev-restart]');
    await s.until<boolean>(
      `const states = window.__flowEvents.dev_server_state.filter((e) => e.serverId === arguments[0]).map((e) => e.state).slice(${before});
       return states.includes('stopped') && states.at(-1) === 'running';`,
      120_000,
      serverId,
    );
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state === 'running' && !!document.querySelector('[data-testid=dev-stop]')", 30_000);
  });

  it('shows a stop the server ignores as Stopping, offers Force stop and says the server was killed', { timeout: 120_000 }, async () => {
    await s.type('[data-testid=dev-command]', 'ignore-stop\uE007');
    await consoleHas('Stop requests will be ignored');
    const before = (await statesOf(serverId)).length;
    await s.click('[data-testid=dev-stop]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-force-stop]')", 20_000);
    expect(await pageState()).toBe('stopping');
    expect(await textOf(s, '[data-testid=dev-server-page] header [data-testid=dev-server-state]')).toBe('Stopping…');
    // The host says so too, while the stop waits.
    await s.until<boolean>(
      `return window.__flowEvents.dev_server_state.filter((e) => e.serverId === arguments[0]).slice(${before}).some((e) => e.state === 'stopping')`,
      20_000,
      serverId,
    );
    await consoleHas('Ignoring stop');
    await s.click('[data-testid=dev-force-stop]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state === 'stopped'", 60_000);
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-stop-killed]')", 20_000);
    expect(await textOf(s, '[data-testid=dev-stop-killed]')).toBe("The server didn't stop in time and was killed.");
  });

  it('makes a snapshot and deletes it after asking', { timeout: 90_000 }, async () => {
    await openTab('snapshots');
    await s.type('[data-testid=dev-snapshot-name]', 'before-roads');
    // The stop that waited may answer after the forced one: until it has,
    // the page's buttons are off and a click on Snapshot would be lost.
    await s.until<boolean>("const b = document.querySelector('[data-testid=dev-snapshot-create]'); return !!b && !b.disabled", 30_000);
    await s.click('[data-testid=dev-snapshot-create]');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=dev-snapshot]').length === 1", 60_000);
    await s.click('[data-testid=dev-snapshot-delete]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-snapshot-ask]')");
    expect(await textOf(s, '[data-testid=dev-snapshot-ask]')).toContain('before-roads');
    await s.click('[data-testid=dev-snapshot-go]');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=dev-snapshot]').length === 0 && !document.querySelector('[data-testid=dev-snapshot-ask]')", 30_000);
  });

  it('cleans up the crash reports past the ones kept, after showing what goes', { timeout: 90_000 }, async () => {
    // 22 crash reports, a minute apart: the clean keeps the newest 20.
    const reports = join(rig.data, 'dev', 'servers', serverId, 'server', 'crash-reports');
    mkdirSync(reports, { recursive: true });
    const now = Date.now() / 1000;
    for (let i = 0; i < 22; ++i) {
      const file = join(reports, `crash-2026-12-01_00.${String(i).padStart(2, '0')}.00-server.txt`);
      writeFileSync(file, `---- Minecraft Crash Report ---- ${i}\n`);
      utimesSync(file, now - (22 - i) * 60, now - (22 - i) * 60);
    }
    await openBench();
    await s.click('[data-testid=dev-clean]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-clean-preview]')", 30_000);
    expect(await textOf(s, '[data-testid=dev-clean-preview]')).not.toBe('Nothing to clean.');
    // The preview only measured.
    expect(readdirSync(reports)).toHaveLength(22);
    await s.click('[data-testid=dev-clean-now]');
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent === 'Cleaned.')", 30_000);
    const left = readdirSync(reports).sort();
    expect(left).toHaveLength(20);
    expect(left[0]).toBe('crash-2026-12-01_00.02.00-server.txt');
  });

  it('says a clean left a server folder that was moved as it is, and why', { timeout: 90_000 }, async () => {
    // Another folder in the server folder's place, with crash reports past
    // the ones a clean keeps: the clean leaves all of them.
    const dir = join(rig.data, 'dev', 'servers', serverId, 'server');
    renameSync(dir, `${dir}.own`);
    try {
      mkdirSync(join(dir, 'crash-reports'), { recursive: true });
      for (let i = 0; i < 22; ++i) writeFileSync(join(dir, 'crash-reports', `crash-2026-12-02_00.${String(i).padStart(2, '0')}.00-server.txt`), 'mine\n');
      await openBench();
      await s.click('[data-testid=dev-clean]');
      await s.until<boolean>("return !!document.querySelector('[data-testid=dev-clean-left]')", 30_000);
      // Said once by its path, with its way on.
      const said = await textOf(s, '[data-testid=dev-clean-left]');
      expect(said.startsWith(`${dir} is no longer the folder this server was made or adopted with`), said).toBe(true);
      expect(said).toMatch(/ as it is: .+\.$/);
      await s.click('[data-testid=dev-clean-confirm] [data-testid=modal-close]');
      await s.until<boolean>("return !document.querySelector('[data-testid=dev-clean-confirm]')");
      expect(readdirSync(join(dir, 'crash-reports'))).toHaveLength(22);
    } finally {
      rmSync(dir, { recursive: true, force: true });
      renameSync(`${dir}.own`, dir);
    }
  });

  it('deletes the stopped server after asking', { timeout: 60_000 }, async () => {
    await s.run(`location.hash = '#/dev/server/${encodeURIComponent(serverId)}'`);
    await s.until<boolean>("const b = document.querySelector('[data-testid=dev-delete]'); return !!b && !b.disabled", 20_000);
    await s.click('[data-testid=dev-delete]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-delete-go]')");
    await s.click('[data-testid=dev-delete-go]');
    await s.until<boolean>("return location.hash === '#/dev' && !!document.querySelector('[data-testid=dev-bench]')", 30_000);
    await s.until<boolean>(`return !document.querySelector('[data-testid=dev-server][data-id="${serverId}"]')`, 20_000);
    expect(existsSync(join(rig.data, 'dev', 'servers', serverId))).toBe(false);
  });

  it('makes a Plugin playground whose PlugManX Modrinth lacks, says so in the dialog, and opens the server', { timeout: 180_000 }, async () => {
    // Steward from a jar of the user's; PlugManX isn't on the fake Modrinth.
    await openBench();
    const steward = join(rig.home, 'steward-server-1.0.jar');
    writeFileSync(steward, 'steward jar');
    await setValue(s, '[data-testid=dev-set-stewardServerJar]', steward);
    await s.click('[data-testid=dev-settings-save]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-settings-save]').disabled", 20_000);
    await s.click('[data-testid=dev-new-server]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
    await setValue(s, '[data-testid=dev-create-template]', 'plugin_playground', 'change');
    await s.type('[data-testid=dev-create-name]', 'Playground');
    await s.type('[data-testid=dev-create-version]', rig.fakes.version);
    await setValue(s, '[data-testid=dev-create-memory]', '512');
    await s.click('[data-testid=dev-create-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-left]')", 120_000);
    expect(await textOf(s, '[data-testid=dev-create-left]')).toBe(
      "Playground was made without all its plugins. PlugManX couldn't be installed: Modrinth has no such plugin. To add one later, put its jar into the server's plugins folder.",
    );
    // The server is made, the window still on the dialog, its way on in view.
    expect(await s.run<string>('return location.hash')).toBe('#/dev');
    const layout = await s.run<Record<string, boolean>>(`
      const dialog = document.querySelector('[data-testid=dev-create]').getBoundingClientRect();
      const left = document.querySelector('[data-testid=dev-create-left]');
      const l = left.getBoundingClientRect();
      const b = document.querySelector('[data-testid=dev-create-open]').getBoundingClientRect();
      return {
        inDialog: l.left >= dialog.left && l.right <= dialog.right,
        openInView: b.width > 0 && b.top >= 0 && b.bottom <= innerHeight && b.right <= innerWidth,
        noOverflow: left.scrollWidth <= left.clientWidth,
        focused: document.activeElement?.dataset.testid === 'dev-create-open',
      };`);
    expect(layout).toEqual({ inDialog: true, openInView: true, noOverflow: true, focused: true });
    expect(existsSync(join(rig.data, 'dev', 'servers', 'playground', 'server', 'plugins', 'steward-server-1.0.jar'))).toBe(true);
    await s.click('[data-testid=dev-create-open]');
    await s.until<boolean>("return location.hash === '#/dev/server/playground'", 20_000);
    // Gone again, so that the steps after have the ports.
    await s.until<boolean>("const b = document.querySelector('[data-testid=dev-delete]'); return !!b && !b.disabled", 20_000);
    await s.click('[data-testid=dev-delete]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-delete-go]')");
    await s.click('[data-testid=dev-delete-go]');
    await s.until<boolean>("return location.hash === '#/dev' && !document.querySelector('[data-testid=dev-server][data-id=playground]')", 30_000);
  });

  it('gives up on a slow creation: the host goes on, and the window stays on the bench', { timeout: 120_000 }, async () => {
    await openBench();
    // A host that stands still makes the creation slow.
    stoppedHost = rig.devHostPid();
    expect(stoppedHost).not.toBeNull();
    process.kill(stoppedHost!, 'SIGSTOP');
    await s.click('[data-testid=dev-new-server]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
    await s.type('[data-testid=dev-create-name]', 'Left Alone');
    await s.type('[data-testid=dev-create-version]', rig.fakes.version);
    await setValue(s, '[data-testid=dev-create-memory]', '512');
    await s.click('[data-testid=dev-create-go]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-create-cancel]')?.textContent === 'Close, keep making it'", 20_000);
    await s.click('[data-testid=dev-create-cancel]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-create]')");
    process.kill(stoppedHost!, 'SIGCONT');
    stoppedHost = null;
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent.startsWith('The dev host goes on making Left Alone in the background'))",
      20_000,
    );
    // Made after all: listed, and once no call waits any more the window is
    // still on the bench.
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=dev-server]')].some((r) => r.textContent.includes('Left Alone')) && !document.querySelector('[data-testid=dev-waiting]')",
      90_000,
    );
    expect(await s.run<string>('return location.hash')).toBe('#/dev');
  });

  it('adopts a server that runs elsewhere and reaches its console over RCON', { timeout: 120_000 }, async () => {
    // The fake dev server, started by hand in a folder of its own.
    const folder = join(rig.home, 'outside-server');
    mkdirSync(folder, { recursive: true });
    const rconPort = portBase + 11;
    writeFileSync(join(folder, 'server.properties'), `server-port=${portBase + 10}\nenable-rcon=true\nrcon.port=${rconPort}\nrcon.password=roads-secret\n`);
    outside = spawn('java', ['-jar', rig.fakes.devServerJar], { cwd: folder, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: outside.stdout! });
    // Bounded by the step's own time-out.
    await new Promise<void>((done, fail) => {
      outside!.once('exit', (code) => fail(new Error(`the outside server exited with ${code}`)));
      lines.on('line', (line) => {
        if (line.includes('Done (')) done();
      });
    });

    await openBench();
    await s.click('[data-testid=dev-adopt-external]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-external-name]')");
    await s.type('[data-testid=dev-external-name]', 'Elsewhere');
    await s.type('[data-testid=dev-external-address]', `127.0.0.1:${portBase + 10}`);
    await setValue(s, '[data-testid=dev-external-kind]', 'paper', 'change');
    await s.type('[data-testid=dev-external-rconHost]', '127.0.0.1');
    await setValue(s, '[data-testid=dev-external-rconPort]', String(rconPort));
    await s.type('[data-testid=dev-external-rconPassword]', 'roads-secret');
    await s.click('[data-testid=dev-external-go]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-external-go]')", 30_000);
    const id = await s.until<string>(
      "return [...document.querySelectorAll('[data-testid=dev-server]')].find((r) => r.textContent.includes('Elsewhere'))?.dataset.id ?? null",
      30_000,
    );
    await s.click(`[data-testid=dev-server][data-id="${id}"] a`);
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page] h1')?.textContent === 'Elsewhere'", 20_000);
    // Its files stay out of reach, said in the pane; its console goes over
    // RCON, and the answer comes back.
    await s.until<boolean>("return document.querySelector('[data-testid=dev-console-notice]')?.dataset.code === 'dev_external'", 20_000);
    await s.type('[data-testid=dev-command]', 'list');
    await s.click('[data-testid=dev-ask] summary');
    await s.click('[data-testid=dev-ask-go]');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-ask-reply]')?.textContent ?? '').includes('There are 2 of a max of 20 players online')", 30_000);
  });

  it('clears a console command sent to a stalled host, and says it may still run', { timeout: 90_000 }, async () => {
    // On the adopted server's page, whose console goes over RCON.
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page] h1')?.textContent === 'Elsewhere'");
    stoppedHost = rig.devHostPid();
    expect(stoppedHost).not.toBeNull();
    process.kill(stoppedHost!, 'SIGSTOP');
    await s.type('[data-testid=dev-command]', 'list\uE007');
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-command]').value")).toBe('');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-send-unanswered]')", 30_000);
    expect(await textOf(s, '[data-testid=dev-send-unanswered]')).toBe("Sent; the host hasn't answered yet. It may still run the command when it does.");
    process.kill(stoppedHost!, 'SIGCONT');
    stoppedHost = null;
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-waiting]') && !document.querySelector('[data-testid=dev-send]').disabled", 30_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-command]').value")).toBe('');
  });

  it('sets up a coding agent in a picked folder', { timeout: 60_000 }, async () => {
    const folder = join(rig.home, 'agent-project');
    mkdirSync(folder, { recursive: true });
    await openBench();
    const picked = portal!.choose(folder);
    await s.click('[data-testid=dev-agent]');
    await picked;
    // The entry runs the command-line tool, which isn't installed: said so.
    expect(await provokedToasts(s, [/isn't installed: install the command-line tool/])).toEqual([]);
    expect(existsSync(join(folder, '.mcp.json'))).toBe(true);
  });

  it('names the files an agent set-up left in its card, laid out there, and replaces them on Replace', { timeout: 60_000 }, async () => {
    // The folder the step before set up, its entry and a skill since changed.
    const folder = join(rig.home, 'agent-project');
    const mcp = join(folder, '.mcp.json');
    const skill = join(folder, '.claude', 'skills', 'varu-dev', 'SKILL.md');
    const own = JSON.parse(readFileSync(mcp, 'utf8'));
    const wanted: string = own.mcpServers['varu-dev'].command;
    own.mcpServers['varu-dev'].command = '/old/bin/varu';
    writeFileSync(mcp, JSON.stringify(own));
    writeFileSync(skill, 'my own notes\n');
    await openBench();
    const picked = portal!.choose(folder);
    await s.click('[data-testid=dev-agent]');
    await picked;
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-agent-kept]')", 20_000);
    expect(await textOf(s, '[data-testid=dev-agent-kept] p')).toBe(
      `The agent set-up in ${folder} left .mcp.json (/old/bin/varu), .claude/skills/varu-dev/SKILL.md as they were: they differ from what it writes.`,
    );
    // In the card the set-up was asked from, whole, its buttons inside it;
    // no flag to type where there is a button.
    const layout = await s.run<Record<string, boolean>>(`
      const card = document.querySelector('[data-testid=dev-tools]').getBoundingClientRect();
      const notice = document.querySelector('[data-testid=dev-agent-kept]');
      const n = notice.getBoundingClientRect();
      const b = document.querySelector('[data-testid=dev-agent-replace]').getBoundingClientRect();
      return {
        inCard: n.left >= card.left && n.right <= card.right && n.top >= card.top && n.bottom <= card.bottom,
        buttonInside: b.width > 0 && b.height > 0 && b.left >= n.left && b.right <= n.right && b.bottom <= n.bottom,
        noOverflow: notice.scrollWidth <= notice.clientWidth,
        noFlag: !document.body.textContent.includes('--force'),
      };`);
    expect(layout).toEqual({ inCard: true, buttonInside: true, noOverflow: true, noFlag: true });
    expect(JSON.parse(readFileSync(mcp, 'utf8')).mcpServers['varu-dev'].command).toBe('/old/bin/varu');
    // Each set-up says the command-line tool is missing, this one too.
    expect(await provokedToasts(s, [/isn't installed: install the command-line tool/])).toEqual([]);
    await s.click('[data-testid=dev-agent-replace]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-agent-kept]')", 20_000);
    expect(JSON.parse(readFileSync(mcp, 'utf8')).mcpServers['varu-dev'].command).toBe(wanted);
    expect(readFileSync(skill, 'utf8')).not.toBe('my own notes\n');
    expect(await provokedToasts(s, [/isn't installed: install the command-line tool/])).toEqual([]);
  });

  it("says a stopped dev host isn't answering, and takes that back once it runs on", { timeout: 90_000 }, async () => {
    await openBench();
    stoppedHost = rig.devHostPid();
    expect(stoppedHost).not.toBeNull();
    process.kill(stoppedHost!, 'SIGSTOP');
    await s.click('[data-testid=dev-clean]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-waiting]')", 20_000);
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast]')].some((t) => t.textContent.includes(\"The dev host isn't answering.\") && !!t.querySelector('[data-testid=toast-action]'))",
      30_000,
    );
    expect(await provokedToasts(s, [/The dev host isn't answering\./])).toEqual([]);
    process.kill(stoppedHost!, 'SIGCONT');
    stoppedHost = null;
    // The host's late answer takes the notice (and its Retry) away; the page
    // kept its data and takes calls again.
    await s.until<boolean>(
      "return ![...document.querySelectorAll('[data-testid=toast]')].some((t) => t.textContent.includes(\"The dev host isn't answering.\")) && !document.querySelector('[data-testid=dev-waiting]') && !!document.querySelector('[data-testid=dev-host-line]') && !document.querySelector('[data-testid=dev-clean]').disabled",
      30_000,
    );
    // The clean asked while the host stood still isn't shown late.
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=dev-clean-preview]')")).toBe(false);
  });

  it('goes on with a new dev host when the host is killed', { timeout: 90_000 }, async () => {
    const old = rig.devHostPid();
    expect(old).not.toBeNull();
    process.kill(old!, 'SIGKILL');
    // The launcher starts another host, which announces itself in host.json
    // and takes the adopted server back.
    const announced = (text: string) => {
      try {
        const pid = (JSON.parse(text) as { pid?: number }).pid;
        return pid && pid !== old ? pid : null;
      } catch {
        return null; // not there, or not whole yet
      }
    };
    const pid = await fileHolds(join(rig.data, 'dev', 'host.json'), announced, 'no new dev host started after the old one was killed', 30_000);
    // The bench left open reads the new host's card, not the dead one's.
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-host-line]')?.textContent ?? '').includes(`process ${arguments[0]},`)", 30_000, pid);
    await s.run("location.hash = '#/home'");
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-bench]')");
    await openBench();
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=dev-server]')].some((r) => r.textContent.includes('Elsewhere'))", 30_000);
    // The new host answers the bench's calls.
    await s.click('[data-testid=dev-clean]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-clean-preview]')", 30_000);
    // A call the page had in flight as the host died may say so; nothing else.
    expect(await unexpectedToasts(s, [/^The dev host stopped answering\.$/])).toEqual([]);
  });
});

// A project linked on a launcher-made server's page, in the real window
// against the launcher's own dev host: the server is made from the fake
// Paper build, the project folder is picked in the directory dialog (the
// file chooser portal answers it) and linked with its build command, and
// Deploy builds it and deploys the plugin jar the build made into the
// stopped server: the outcome, the jar and the project's last deploy show,
// and the jar is in the server's plugins folder. A deploy whose build hangs
// is a run of its own, stopped by its Stop. So is a build that a save
// starts with Deploy on change ticked: it shows on the tab with its lines,
// its Stop ends it with nothing placed, and a Deploy by hand then runs.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { Portal } from './portal';
import { endFlow, flowPorts, readyBench, recordEvents, unexpectedToasts, setValue, textOf } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let portal: Portal | undefined;
let project: string;
// The flow's own block of ports, for the bench's server.
let port: number;

// A project whose build (`sh build.sh`) makes its plugin jar: a zip with its
// plugin.yml. No jar is there before the build.
function writePluginProject(folder: string): void {
  const script = [
    'import os, zipfile',
    "os.makedirs('build/libs', exist_ok=True)",
    "with zipfile.ZipFile('build/libs/flow-plugin-1.0.jar', 'w') as z:",
    "    z.writestr('plugin.yml', 'name: FlowPlugin\\nversion: 1.0\\nmain: flow.Plugin\\napi-version: 1.21\\n')",
    "    z.writestr('flow/Plugin.class', b'\\xca\\xfe\\xba\\xbe')",
  ].join('\n');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'make_jar.py'), script + '\n');
  writeFileSync(join(folder, 'build.sh'), 'exec /usr/bin/python3 make_jar.py\n');
}

// The process has ended or can't escape its end: it is gone, a zombie, or
// has SIGKILL pending (set before kill() returns).
function killed(pid: number): boolean {
  let status: string;
  try {
    status = readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return true;
  }
  const field = (name: string) => status.match(new RegExp(`^${name}:\\s*(\\S+)`, 'm'))?.[1] ?? '';
  if (/^[ZX]/.test(field('State'))) return true;
  const pending = (name: string) => BigInt(`0x${field(name) || '0'}`) & 0x100n;
  return pending('SigPnd') !== 0n || pending('ShdPnd') !== 0n;
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  port = await flowPorts();
  // The fakes compile the fake dev server first: a loaded machine takes a while.
  rig = await Rig.start({ devMode: true }, { paper: true });
  project = join(rig.home, 'flow-plugin');
  writePluginProject(project);
  driver = await Driver.start(rig.env({ VARU_PAPERMC_FILL_URL: rig.fakes.paperFill, ...rig.homeEnv(), GTK_USE_PORTAL: '1' }));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  portal = await Portal.start(driver, binary);
  await recordEvents(s, ['dev_deploy', 'dev_servers_changed']);
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { first: { 'stopping the portal': () => portal?.stop() } }));

describe('a linked project', () => {
  it('closes the New server dialog with Escape, the focus back on its button in view', { timeout: 150_000 }, async () => {
    await readyBench(s, port);
    await s.click('[data-testid=dev-new-server]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
    // The bench behind scrolls to its end while the dialog is open, as a
    // field of the dialog brought into view scrolls it.
    await s.run("const p = document.querySelector('[data-testid=dev-bench]'); p.scrollTop = p.scrollHeight");
    expect(await s.run<number>("return document.querySelector('[data-testid=dev-bench]').scrollTop")).toBeGreaterThan(0);
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-create]')");
    const focus = await s.run<{ id: string | undefined; inView: boolean }>(
      `const a = document.activeElement, r = a.getBoundingClientRect(), v = document.querySelector('[data-testid=dev-bench]').getBoundingClientRect();
       return { id: a.dataset.testid, inView: r.top >= v.top && r.bottom <= v.bottom };`,
    );
    expect(focus).toEqual({ id: 'dev-new-server', inView: true });
  });

  it('is linked on the server page with its build command, built and deployed, and its outcome and last deploy shown', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=dev-new-server]');
    await s.type('[data-testid=dev-create-name]', 'Deploy Flow');
    await s.type('[data-testid=dev-create-version]', rig.fakes.version);
    await setValue(s, '[data-testid=dev-create-memory]', '512');
    await s.click('[data-testid=dev-create-go]');
    const serverId = await s.until<string>("const m = location.hash.match(/^#\\/dev\\/server\\/([^/]+)/); return m && decodeURIComponent(m[1])", 120_000);

    await s.click('[data-testid=dev-tab-projects]');
    const picked = portal!.choose(project);
    await s.click('[data-testid=dev-project-link]');
    await picked;
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-project-path]')", 20_000);
    expect(await textOf(s, '[data-testid=dev-project-path]')).toBe(project);
    await s.type('[data-testid=dev-project-name]', 'FlowPlugin');
    await s.type('[data-testid=dev-project-build]', 'sh build.sh');
    await s.click('[data-testid=dev-project-link-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-project]')", 20_000);

    await s.click('[data-testid=dev-project-deploy]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-deploy-outcome]')", 60_000);
    // The server is stopped: the jar waits in its plugins folder for its start.
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-deploy-full]').dataset.outcome")).toBe('copied');
    expect(await textOf(s, '[data-testid=dev-deploy-jar]')).toBe('flow-plugin-1.0.jar');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-project-last]')?.textContent ?? '').includes('flow-plugin-1.0.jar')", 20_000);
    expect(await textOf(s, '[data-testid=dev-project-last]')).toContain('Copied');
    const events = await s.run<{ serverId: string; outcome: string }[]>('return window.__flowEvents.dev_deploy');
    expect(events.some((e) => e.serverId === serverId && e.outcome === 'copied')).toBe(true);
    const placed = readdirSync(rig.data, { recursive: true }).map(String).filter((f) => f.endsWith(join('plugins', 'flow-plugin-1.0.jar')));
    expect(placed).toHaveLength(1);
  });

  it('runs a deploy whose build hangs as a run of its own: its lines live, the page usable, Stop ending the build and placing nothing', { timeout: 120_000 }, async () => {
    // The build makes its next jar, says so, then hangs.
    writeFileSync(
      join(project, 'build.sh'),
      "sed -i 's/flow-plugin-1.0/flow-plugin-1.1/' make_jar.py && /usr/bin/python3 make_jar.py && echo $$ > build.pid && echo 'compiling flow' && exec sleep 600\n",
    );
    await s.click('[data-testid=dev-project-deploy]');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-project-run-output]')?.textContent ?? '').includes('compiling flow')", 60_000);
    // The rest of the page goes on, and its header doesn't wait for the host.
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=dev-start]').disabled && !document.querySelector('[data-testid=dev-project-link]').disabled")).toBe(true);
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=dev-waiting]')")).toBe(true);
    const pid = Number(readFileSync(join(project, 'build.pid'), 'utf8').trim());
    expect(pid).toBeGreaterThan(1);

    await s.click('[data-testid=dev-project-run-stop]');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-project-run-head]')?.textContent ?? '').includes('was stopped')", 30_000);
    const summary = await textOf(s, '[data-testid=dev-project-run-summary]');
    expect(summary).toContain('Ran for');
    expect(summary).not.toContain('Exit code');
    expect(summary).toContain('1 line');
    // The build's process group was killed before the run's end (the
    // process is gone, a zombie, or has the kill pending), and the jar it
    // made wasn't placed.
    expect(killed(pid)).toBe(true);
    const placed = readdirSync(rig.data, { recursive: true }).map(String).filter((f) => f.includes(join('plugins', 'flow-plugin-')));
    expect(placed.map((f) => f.split('/').pop())).toEqual(['flow-plugin-1.0.jar']);
  });

  it('shows a build that a save started on change, with its lines, stops it from the tab, then deploys by hand', { timeout: 150_000 }, async () => {
    // The build makes its next jar, says so, then hangs.
    writeFileSync(
      join(project, 'build.sh'),
      "sed -i 's/flow-plugin-1.1/flow-plugin-1.2/' make_jar.py && /usr/bin/python3 make_jar.py && echo $$ > build.pid && echo 'compiling on change' && exec sleep 600\n",
    );
    mkdirSync(join(project, 'src'), { recursive: true });
    writeFileSync(join(project, 'src', 'Flow.java'), 'class Flow {}\n');
    // Deploy on change: the watch says how it follows the folder once it
    // has taken the tree in.
    await s.click('[data-testid=dev-project] input[type=checkbox]');
    await s.until<boolean>(
      "return window.__flowEvents.dev_servers_changed.some((list) => list.some((v) => (v.projects ?? []).some((p) => p.watch && p.watchState)))",
      30_000,
    );
    writeFileSync(join(project, 'src', 'Flow.java'), 'class Flow { int saved; }\n');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-project-change-run-output]')?.textContent ?? '').includes('compiling on change')", 60_000);
    expect(await textOf(s, '[data-testid=dev-project-change-project]')).toBe('On change: FlowPlugin');
    const pid = Number(readFileSync(join(project, 'build.pid'), 'utf8').trim());
    expect(pid).toBeGreaterThan(1);

    await s.click('[data-testid=dev-project-change-run-stop]');
    await s.until<boolean>("return (document.querySelector('[data-testid=dev-project-change-run-head]')?.textContent ?? '').includes('was stopped')", 30_000);
    expect(killed(pid)).toBe(true);
    const jars = () => readdirSync(rig.data, { recursive: true }).map(String).filter((f) => f.includes(join('plugins', 'flow-plugin-'))).map((f) => f.split('/').pop());
    expect(jars()).toEqual(['flow-plugin-1.0.jar']);

    // Deploy on change off; the next Deploy by hand builds and places the
    // jar without waiting for anything.
    await s.click('[data-testid=dev-project] input[type=checkbox]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-project] input[type=checkbox]').checked", 20_000);
    writeFileSync(join(project, 'build.sh'), "sed -i 's/flow-plugin-1.2/flow-plugin-1.3/' make_jar.py && exec /usr/bin/python3 make_jar.py\n");
    const deploys = (await s.run<unknown[]>('return window.__flowEvents.dev_deploy')).length;
    await s.click('[data-testid=dev-project-deploy]');
    await s.until<boolean>(`return window.__flowEvents.dev_deploy.length > ${deploys} && !!document.querySelector('[data-testid=dev-deploy-jar]')`, 60_000);
    expect(await textOf(s, '[data-testid=dev-deploy-jar]')).toBe('flow-plugin-1.3.jar');
    expect(await textOf(s, '[data-testid=dev-project-run-head]')).not.toContain('Waiting');
    expect(jars()).toEqual(['flow-plugin-1.3.jar']);
  });
});

// A workspace's project deployed from its Deploy tab, in the real window
// against the launcher's own dev host: the project builds with its own
// build script, a dry run streams what it would do and changes no file, and
// the deploy streams its lines live and puts the new plugin jar in place of
// the old one in the stopped server that loads it.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { endFlow, recordEvents, refusalToasts, setValue } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;
const port = 33000 + (process.pid % 1000) * 20;

// A plugin jar as a build leaves it: a zip with its plugin.yml.
function writePluginJar(path: string, version: string): void {
  mkdirSync(join(path, '..'), { recursive: true });
  const script = [
    'import sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
    "    z.writestr('plugin.yml', 'name: FlowPlugin\\nversion: %s\\nmain: flow.Plugin\\napi-version: 1.21\\n' % sys.argv[2])",
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, path, version]);
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  // The fakes compile the fake dev server first: a loaded machine takes a while.
  rig = await Rig.start({ devMode: true }, { paper: true });
  folder = join(rig.home, 'flow-deploy');
  const server = join(folder, 'servers', 'lobby');
  mkdirSync(join(server, 'plugins'), { recursive: true });
  copyFileSync(rig.fakes.devServerJar, join(server, 'fake.jar'));
  writeFileSync(join(server, 'server.properties'), `server-port=${port}\n`);
  writePluginJar(join(server, 'plugins', 'FlowPlugin-1.0.jar'), '1.0');
  // The project's build leaves the jar of the next version.
  const project = join(folder, 'plugins', 'flow');
  writePluginJar(join(folder, 'staged', 'FlowPlugin-1.1.jar'), '1.1');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'build.sh'), 'echo building flow\nmkdir -p build/libs && cp ../../staged/*.jar build/libs/\n');
  writeFileSync(
    join(folder, 'varu-dev.yml'),
    [
      'version: 1',
      'id: flowdeploy',
      'servers: {list: [{path: servers/lobby, id: lobby}]}',
      "run: {start: '{java} -Xmx64m -jar fake.jar nogui', java: 17}",
      'deploy:',
      '  projects: [plugins/flow]',
      '  build: [sh, build.sh]',
      '',
    ].join('\n'),
  );
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['dev_action']);
}, 150_000);

afterEach(async () => {
  if (s) expect(await refusalToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

function outputLines(): Promise<string[]> {
  return s.run<string[]>("return [...document.querySelectorAll('[data-testid=dev-ws-deploy-run-output] .line')].map((l) => l.textContent)");
}
const plugins = () => readdirSync(join(folder, 'servers', 'lobby', 'plugins')).sort();

describe("a workspace's deploy", () => {
  it('dry-runs, then builds and puts the new jar into the stopped server, its lines live', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=rail-dev]');
    await s.click('[data-testid=dev-tab-workspaces]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-none]')", 90_000);
    await s.type('[data-testid=dev-ws-path]', folder);
    await s.click('[data-testid=dev-ws-add]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-card]')", 30_000);
    await s.click('[data-testid=dev-ws-open]');
    await s.click('[data-testid=dev-ws-tab-deploy]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-project][data-name=\"plugins/flow\"]')", 30_000);

    await s.run("document.querySelector('[data-testid=dev-ws-deploy-dry]').click()");
    await s.click('[data-testid=dev-ws-project][data-name="plugins/flow"] [data-testid=dev-ws-deploy]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-deploy-run]')?.dataset.ended === 'true'", 120_000);
    const dry = await outputLines();
    expect(dry[0]).toBe('varu dev deploy plugins/flow --dry-run');
    expect(plugins()).toEqual(['FlowPlugin-1.0.jar']);

    await s.run("document.querySelector('[data-testid=dev-ws-deploy-dry]').click()");
    await setValue(s, '[data-testid=dev-ws-deploy-mode]', 'auto', 'change');
    await s.click('[data-testid=dev-ws-project][data-name="plugins/flow"] [data-testid=dev-ws-deploy]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-deploy-run]')?.dataset.ended === 'true' && document.querySelector('[data-testid=dev-ws-deploy-run-head]').textContent.includes('ended')", 120_000);
    const lines = await outputLines();
    expect(lines[0]).toBe('varu dev deploy plugins/flow');
    // The build's output, the jar placed, and the stopped server that loads it at its start.
    expect(lines).toContain('- building flow');
    expect(lines).toContain('- plugins/flow/build/libs/FlowPlugin-1.1.jar -> servers/lobby/plugins/FlowPlugin-1.1.jar');
    expect(lines.at(-1)).toMatch(/^- not running, .*: lobby$/);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=dev-ws-deploy-failure]').length")).toBe(0);
    expect(plugins()).toEqual(['FlowPlugin-1.1.jar']);
    // The lines came as the run's own events, live.
    const runId = await s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-run]').dataset.runId");
    const mine = await s.run<{ phase: string; lines?: string[] }[]>('return window.__flowEvents.dev_action.filter((e) => e.runId === arguments[0])', runId);
    expect(mine.flatMap((e) => e.lines ?? [])).toEqual(lines);
  });
});

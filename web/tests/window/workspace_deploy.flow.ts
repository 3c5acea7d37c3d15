// A workspace's projects deployed from its Deploy tab, in the real window
// against the launcher's own dev host: the tab lists the folders the
// manifest's project pattern matches; one project builds with its own
// build script, a dry run streams what it would do and changes no file, and
// the deploy streams its lines live and puts the new plugin jar in place of
// the old one in the stopped server that loads it. Then, with the server
// started by a profile and the stand-in Steward plugin (the MCP peer) in it,
// the next build is reloaded in place through Steward, the step shown in
// words, and so is the other project, a Gradle build (Debian's gradle,
// offline, through the project's own gradlew). Last, a plugin the server
// doesn't have yet: a plain deploy says how to put it there, and Force does.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { addWorkspace, endFlow, flowPorts, openWorkspace, type Peer, readyBench, unexpectedToasts, setValue, startFlow, startPeer, stopPeer } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const mcpPeer = join(__dirname, '../../../tests/peers/mcp/server.mjs');

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;
let steward: Peer<{ port: number }> | undefined;
// The flow's own block of ports: the server's its first, the bench's from ten past it.
let port: number;

// A plugin jar as a build leaves it: a zip with its plugin.yml.
function writePluginJar(path: string, version: string, name = 'FlowPlugin'): void {
  mkdirSync(join(path, '..'), { recursive: true });
  const script = [
    'import sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
    "    z.writestr('plugin.yml', 'name: %s\\nversion: %s\\nmain: flow.Plugin\\napi-version: 1.21\\n' % (sys.argv[3], sys.argv[2]))",
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, path, version, name]);
}

// A Gradle project of a plugin: the java plugin alone (nothing to download),
// built by Debian's gradle offline through the project's gradlew, with a
// Gradle home of the flow's own and Debian's JDK where it is.
function writeGradleProject(project: string, gradleHome: string): void {
  const put = (path: string, text: string) => {
    mkdirSync(join(project, path, '..'), { recursive: true });
    writeFileSync(join(project, path), text);
  };
  put('settings.gradle', "rootProject.name = 'chat'\n");
  put('build.gradle', "apply plugin: 'java'\nversion = '1.1'\n");
  put('gradle.properties', 'org.gradle.daemon=false\n');
  put('src/main/resources/plugin.yml', "name: Chat\nversion: '1.1'\nmain: demo.Chat\napi-version: 1.21\n");
  put('src/main/java/demo/Chat.java', 'package demo;\npublic class Chat {}\n');
  const jdk = ['/usr/lib/jvm/java-17-openjdk-amd64', '/usr/lib/jvm/openjdk-17'].find((d) => existsSync(join(d, 'bin', 'javac')));
  const lines = ['#!/bin/sh', `export GRADLE_USER_HOME='${gradleHome}'`, ...(jdk ? [`export JAVA_HOME='${jdk}'`] : []), 'exec gradle --offline "$@"', ''];
  writeFileSync(join(project, 'gradlew'), lines.join('\n'), { mode: 0o755 });
}

beforeAll(async () => {
  port = await flowPorts();
  // The fakes compile the fake dev server first: a loaded machine takes a while.
  ({ rig, driver, s } = await startFlow(binary, () => ({}), { settings: { devMode: true }, fakes: { paper: true }, events: ['dev_action'] }));
  folder = join(rig.home, 'flow-deploy');
  const server = join(folder, 'servers', 'lobby');
  mkdirSync(join(server, 'plugins'), { recursive: true });
  copyFileSync(rig.fakes.devServerJar, join(server, 'fake.jar'));
  writeFileSync(join(server, 'server.properties'), `server-port=${port}\n`);
  writePluginJar(join(server, 'plugins', 'FlowPlugin-1.0.jar'), '1.0');
  // The Gradle project's plugin, already in the server under the name its build gives.
  writePluginJar(join(server, 'plugins', 'chat-1.1.jar'), '1.0', 'Chat');
  // The project's build leaves the jar of the next version.
  const project = join(folder, 'plugins', 'flow');
  writePluginJar(join(folder, 'staged', 'FlowPlugin-1.1.jar'), '1.1');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'build.sh'), 'echo building flow\nmkdir -p build/libs && cp ../../staged/*.jar build/libs/\n');
  writeGradleProject(join(folder, 'plugins', 'chat'), join(rig.home, 'gradle-home'));
  writeFileSync(
    join(folder, 'varu-dev.yml'),
    [
      'version: 1',
      'id: flowdeploy',
      'servers: {list: [{path: servers/lobby, id: lobby}]}',
      "run: {start: '{java} -Xmx64m -jar fake.jar nogui', java: 17}",
      'profiles: {all: {servers: [lobby]}}',
      'deploy:',
      "  projects: ['plugins/*']",
      '  overrides: {flow: {build: [sh, build.sh]}}',
      '',
    ].join('\n'),
  );
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { last: { 'stopping the Steward peer': () => stopPeer(steward) } }));

function outputLines(): Promise<string[]> {
  return s.run<string[]>("return [...document.querySelectorAll('[data-testid=dev-ws-deploy-run-output] .line')].map((l) => l.textContent)");
}
function stepsShown(): Promise<{ server: string; step: string; word: string }[]> {
  return s.run(
    "return [...document.querySelectorAll('[data-testid=dev-ws-deploy-step]')].map((e) => ({ server: e.dataset.server, step: e.dataset.step, word: e.querySelector('[data-testid=dev-ws-deploy-step-word]').textContent }))",
  );
}
// Deploys the project, waits for the run's end and gives what its head says.
async function deploy(project = 'flow', timeoutMs = 120_000): Promise<string> {
  await s.click(`[data-testid=dev-ws-project][data-name="${project}"] [data-testid=dev-ws-deploy]`);
  await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-deploy-run]')?.dataset.ended === 'true'", timeoutMs);
  return s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-run-head]').textContent.trim()");
}
const plugins = () => readdirSync(join(folder, 'servers', 'lobby', 'plugins')).filter((f) => f.endsWith('.jar') && f !== 'chat-1.1.jar').sort();
const projectsShown = () => s.run<string[]>("return [...document.querySelectorAll('[data-testid=dev-ws-project]')].map((e) => e.dataset.name)");

describe("a workspace's deploy", () => {
  it('dry-runs, then builds and puts the new jar into the stopped server, its lines live', { timeout: 180_000 }, async () => {
    // The bench readied first: the second part starts the server.
    await readyBench(s, port + 10);
    await addWorkspace(s, folder);
    await openWorkspace(s, 'deploy');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-project][data-name=\"flow\"]')", 30_000);
    // The folders the manifest's pattern matches are the projects; the pattern is named apart.
    expect(await projectsShown()).toEqual(['chat', 'flow']);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-project-patterns]').textContent")).toBe('From deploy.projects: plugins/*');

    await s.run("document.querySelector('[data-testid=dev-ws-deploy-dry]').click()");
    // Nothing built yet: the dry run has no jar to place, and no server step,
    // which its head and the failure both say.
    expect(await deploy()).toBe('Deploy failed.');
    const dry = await outputLines();
    expect(dry[0]).toBe('varu dev deploy flow --dry-run');
    expect(dry.at(-1)).toMatch(/^deploy: /);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-failure]').textContent")).toBe(`The deploy failed: ${dry.at(-1)!.slice('deploy: '.length)}`);
    expect(await stepsShown()).toEqual([]);
    expect(plugins()).toEqual(['FlowPlugin-1.0.jar']);

    await s.run("document.querySelector('[data-testid=dev-ws-deploy-dry]').click()");
    await setValue(s, '[data-testid=dev-ws-deploy-mode]', 'auto', 'change');
    expect(await deploy()).toBe('Deploy ended.');
    const lines = await outputLines();
    expect(lines[0]).toBe('varu dev deploy flow');
    // The build's output, the jar placed, and the stopped server that loads it at its start.
    expect(lines).toContain('- building flow');
    expect(lines).toContain('- plugins/flow/build/libs/FlowPlugin-1.1.jar -> servers/lobby/plugins/FlowPlugin-1.1.jar');
    expect(lines.at(-1)).toMatch(/^- not running, .*: lobby$/);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=dev-ws-deploy-failure]').length")).toBe(0);
    expect(plugins()).toEqual(['FlowPlugin-1.1.jar']);
    expect(await stepsShown()).toEqual([{ server: 'lobby', step: 'stopped', word: 'Not running: loads it at its next start' }]);
    // The lines came as the run's own events, live.
    const runId = await s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-run]').dataset.runId");
    const mine = await s.run<{ phase: string; lines?: string[] }[]>('return window.__flowEvents.dev_action.filter((e) => e.runId === arguments[0])', runId);
    expect(mine.flatMap((e) => e.lines ?? [])).toEqual(lines);
  });
  it("reloads the next build in the running server through Steward, the step in words", { timeout: 240_000 }, async () => {
    // The profile starts the server, which loads the jar just placed.
    await s.click('[data-testid=dev-ws-tab-profiles]');
    await s.click('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-start]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-profile-step]')?.dataset.outcome === 'started'", 120_000);
    // The stand-in Steward plugin of the running server: it writes the
    // plugin's endpoint file into the server's folder before it says it listens.
    steward = await startPeer(['node', mcpPeer, 'json', 'flow-steward-token', `plugin-folder=${join(folder, 'servers', 'lobby')}`], (line) => ({
      port: Number(/^listening (\d+)$/.exec(line)?.[1]),
    }));

    // The next build under the same file name: no rename, so a reload serves.
    writePluginJar(join(folder, 'staged', 'FlowPlugin-1.1.jar'), '1.1.1');
    await s.click('[data-testid=dev-ws-tab-deploy]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-project][data-name=\"flow\"]')", 30_000);
    expect(await deploy()).toBe('Deploy ended.');
    const lines = await outputLines();
    expect(lines).toContain('- lobby: reload');
    expect(lines).toContain('- lobby: Reloaded FlowPlugin');
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=dev-ws-deploy-failure]').length")).toBe(0);
    expect(await stepsShown()).toEqual([{ server: 'lobby', step: 'reload', word: 'Reloaded' }]);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-steps]').textContent")).toContain('What each server did');
    // The new build is in place and the stand-in was asked to reload it.
    expect(plugins()).toEqual(['FlowPlugin-1.1.jar']);
    expect(execFileSync('/usr/bin/python3', ['-c', "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('plugin.yml').decode())", join(folder, 'servers', 'lobby', 'plugins', 'FlowPlugin-1.1.jar')], { encoding: 'utf8' })).toContain('version: 1.1.1');
    const seen = (await (await fetch(`http://127.0.0.1:${steward.info.port}/log`)).json()) as string[];
    expect(seen).toContain('reload FlowPlugin 2000');
  });
  it('builds the Gradle project offline and reloads its plugin in the running server, its lines live', { timeout: 420_000 }, async () => {
    const server = join(folder, 'servers', 'lobby', 'plugins', 'chat-1.1.jar');
    const before = readFileSync(server);
    expect(await deploy('chat', 360_000)).toBe('Deploy ended.');
    const lines = await outputLines();
    expect(lines[0]).toBe('varu dev deploy chat');
    expect(lines).toContain('- building chat');
    expect(lines).toContain('- lobby: reload');
    expect(lines).toContain('- lobby: Reloaded Chat');
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=dev-ws-deploy-failure]').length")).toBe(0);
    expect(await stepsShown()).toEqual([{ server: 'lobby', step: 'reload', word: 'Reloaded' }]);
    // The jar in the server is the one Gradle built, compiled class and all.
    const built = readFileSync(join(folder, 'plugins', 'chat', 'build', 'libs', 'chat-1.1.jar'));
    expect(readFileSync(server).equals(built)).toBe(true);
    expect(built.equals(before)).toBe(false);
    expect(execFileSync('/usr/bin/python3', ['-c', 'import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))', server], { encoding: 'utf8' })).toContain('demo/Chat.class');
    const seen = (await (await fetch(`http://127.0.0.1:${steward!.info.port}/log`)).json()) as string[];
    expect(seen).toContain('reload Chat 2000');
    // The lines came as the run's own events, live.
    const runId = await s.run<string>("return document.querySelector('[data-testid=dev-ws-deploy-run]').dataset.runId");
    const mine = await s.run<{ phase: string; lines?: string[] }[]>('return window.__flowEvents.dev_action.filter((e) => e.runId === arguments[0])', runId);
    expect(mine.flatMap((e) => e.lines ?? [])).toEqual(lines);

    await s.click('[data-testid=dev-ws-tab-profiles]');
    await s.click('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-stop]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-profile-step]')?.dataset.outcome === 'stopped'", 120_000);
  });
  it('puts a plugin the server lacks into it with Force, where a plain deploy only says how', { timeout: 120_000 }, async () => {
    // The project now builds another plugin, which no server has.
    rmSync(join(folder, 'staged'), { recursive: true, force: true });
    rmSync(join(folder, 'plugins', 'flow', 'build'), { recursive: true, force: true });
    writePluginJar(join(folder, 'staged', 'FlowExtra-1.0.jar'), '1.0', 'FlowExtra');
    await s.click('[data-testid=dev-ws-tab-deploy]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-project][data-name=\"flow\"]')", 30_000);
    await setValue(s, '[data-testid=dev-ws-deploy-mode]', 'auto', 'change');
    expect(await deploy()).toBe('Deploy ended.');
    expect(await outputLines()).toContain(
      "- no jar in the servers' plugins folders loads FlowExtra: a forced deploy (--force, or the mode Force on the workspace's Deploy tab) puts it in every server's plugins folder",
    );
    expect(plugins()).toEqual(['FlowPlugin-1.1.jar']);

    await setValue(s, '[data-testid=dev-ws-deploy-mode]', 'force', 'change');
    expect(await deploy()).toBe('Deploy ended.');
    const lines = await outputLines();
    expect(lines[0]).toBe('varu dev deploy flow --force');
    expect(lines).toContain('- plugins/flow/build/libs/FlowExtra-1.0.jar -> servers/lobby/plugins/FlowExtra-1.0.jar');
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=dev-ws-deploy-failure]').length")).toBe(0);
    expect(plugins()).toEqual(['FlowExtra-1.0.jar', 'FlowPlugin-1.1.jar']);
    expect(await stepsShown()).toEqual([{ server: 'lobby', step: 'stopped', word: 'Not running: loads it at its next start' }]);
  });
});

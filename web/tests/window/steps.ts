// Steps the real-window flows share: the events a flow watches, a new
// instance installed from the loopback metadata service, a game played to
// its end, and the report the fake game leaves in its folder.
import { spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { Rig, type FakesOptions } from './fakes';
import { Driver, Session } from './webdriver';

// Keeps every payload of the named events in the page, for `seen`.
export async function recordEvents(s: Session, names: string[]): Promise<void> {
  await s.runAsync(
    `
    const [names, done] = [arguments[0], arguments[arguments.length - 1]];
    window.__flowEvents = Object.fromEntries(names.map((n) => [n, []]));
    Promise.all(names.map((n) => window.__VARU__.listen(n, (e) => window.__flowEvents[n].push(e.payload)))).then(() => done(null));
  `,
    names,
  );
}

export function seen<T>(s: Session, name: string): Promise<T[]> {
  return s.run<T[]>('return window.__flowEvents[arguments[0]]', name);
}

export interface TaskSeen {
  kind: string;
  instanceId?: string;
  state: string;
  progress?: { done: number; total?: number; unit?: string };
}

export interface ExitSeen {
  instanceId: string;
  code: number | null;
  crashed: boolean;
  crashReportPath?: string;
  playedSeconds: number;
}

// Creates an instance of the fakes' version through the New instance dialog
// (with a loader: its version from the loader's fake meta service) and gives
// its id once its page shows; the install goes on behind.
export async function createInstance(s: Session, rig: Rig, name: string, loader?: { kind: string; version: string }): Promise<string> {
  await s.click('[data-testid=rail-library]');
  await s.click('[data-testid=new-instance]');
  await s.type('[data-testid=ni-name]', name);
  // The versions come from the fake metadata service.
  await s.until<boolean>(
    `const v = document.querySelector('[data-testid=ni-version]');
     return !!v && v.getAttribute('aria-busy') !== 'true' && v.dataset.value === ${JSON.stringify(rig.fakes.version)}`,
  );
  if (loader) {
    await s.click(`[data-testid=ni-loader-${loader.kind}]`);
    await s.until<boolean>(`return document.querySelector('[data-testid=ni-loader-version]')?.value === ${JSON.stringify(loader.version)}`, 20_000);
  }
  await s.click('[data-testid=ni-create]');
  const id = await s.until<string>(
    `const page = document.querySelector('[data-testid=instance-page]');
     return page?.querySelector('[data-testid=instance-name]')?.textContent === ${JSON.stringify(name)} && page.dataset.id`,
  );
  return id;
}

// Switches the instance page to one of its tabs.
export async function openTab(s: Session, tab: string): Promise<void> {
  await s.click(`[data-testid=tab-${tab}]`);
  await s.until<boolean>(`return !!document.querySelector('[data-testid=tab-${tab}].active')`);
}

// Waits for the instance's install to end and its page to say it's ready.
export async function waitInstalled(s: Session, id: string): Promise<void> {
  await s.until<boolean>(
    `return window.__flowEvents.task.some((t) => t.instanceId === ${JSON.stringify(id)} && ['done', 'failed', 'cancelled'].includes(t.state))`,
    60_000,
  );
  const failed = (await seen<TaskSeen>(s, 'task')).find((t) => t.instanceId === id && t.state !== 'done' && t.state !== 'running');
  if (failed) throw new Error(`the install of ${id} ended ${failed.state}: ${JSON.stringify(failed)}`);
  await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'");
}

export function badge(s: Session): Promise<string> {
  return s.run<string>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() ?? ''");
}

// Waits for the next `game_exit` of the instance after the `before` exits
// already seen, and gives it.
export async function nextExit(s: Session, id: string, before: number, timeoutMs = 30_000): Promise<ExitSeen> {
  return s.until<ExitSeen>(
    `return window.__flowEvents.game_exit.filter((e) => e.instanceId === ${JSON.stringify(id)})[${before}]`,
    timeoutMs,
  );
}

export async function exitsSoFar(s: Session, id: string): Promise<number> {
  return (await seen<ExitSeen>(s, 'game_exit')).filter((e) => e.instanceId === id).length;
}

// The instance's game folder, as its summary gives it.
export function gameDir(s: Session, id: string): Promise<string> {
  return s.runAsync<string>(
    `const done = arguments[arguments.length - 1];
     window.__VARU__.invoke('instance_get', { instanceId: arguments[0] }).then((i) => done(i.gameDir), (e) => done(''));`,
    id,
  );
}

export interface GameReport {
  args: string[];
  env: Record<string, string>;
}

const REPORT = 'fake-game-report.txt';

// Removes the fake game's report, so the next one is the next game's.
export function clearReport(dir: string): void {
  rmSync(join(dir, REPORT), { force: true });
}

// The arguments and environment the fake game was started with.
export function readReport(dir: string): GameReport {
  const file = join(dir, REPORT);
  if (!existsSync(file)) throw new Error(`the game left no report in ${dir}`);
  const report: GameReport = { args: [], env: {} };
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('arg=')) report.args.push(line.slice(4));
    else if (line.startsWith('env=')) {
      const [name, ...value] = line.slice(4).split('=');
      report.env[name] = value.join('=');
    }
  }
  return report;
}

// The value after a flag in the game's arguments.
export function argAfter(report: GameReport, flag: string): string | undefined {
  const i = report.args.indexOf(flag);
  return i < 0 ? undefined : report.args[i + 1];
}

// Gives the instance's game exactly these environment variables through its
// Settings tab, and waits until the back end has stored them.
export async function setGameEnv(s: Session, id: string, vars: Record<string, string>): Promise<void> {
  await openTab(s, 'settings');
  while (await s.run<boolean>("return !!document.querySelector('[data-testid=env-row] button')"))
    await s.click('[data-testid=env-row] button');
  const entries = Object.entries(vars);
  for (const [i, [name, value]] of entries.entries()) {
    await s.click('[data-testid=env-add]');
    const row = `[data-testid=env-row]:nth-of-type(${i + 1})`;
    await s.until<boolean>(`return !!document.querySelector('${row}')`);
    await s.type(`${row} label:nth-of-type(1) input`, name);
    await s.type(`${row} label:nth-of-type(2) input`, value);
  }
  await s.click('[data-testid=settings-save]');
  const want = JSON.stringify(entries.map(([name, value]) => ({ name, value })));
  const end = Date.now() + 15_000;
  for (;;) {
    const stored = JSON.stringify(((await storedSettings(s, id)).env ?? []).map((e) => ({ name: e.name, value: e.value })));
    if (stored === want) return;
    if (Date.now() > end) throw new Error(`the game's environment was stored as ${stored}, not ${want}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The instance's settings as the back end holds them.
export async function storedSettings(s: Session, id: string): Promise<{ env?: { name: string; value: string }[]; [key: string]: unknown }> {
  const text = await s.runAsync<string>(
    `const done = arguments[arguments.length - 1];
     window.__VARU__.invoke('instance_get', { instanceId: arguments[0] }).then((i) => done(JSON.stringify(i.settings)), (e) => done(JSON.stringify({ failed: e })));`,
    id,
  );
  return JSON.parse(text);
}

// Signs in by device code against the loopback sign-in services (their
// grant comes at the first poll) and waits until the account is the active
// one.
export async function signInWithCode(s: Session, rig: Rig): Promise<void> {
  await s.click('[data-testid=account-chip]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
  await s.click('[data-testid=signin-code]');
  const name = JSON.stringify(rig.fakes.profileName);
  await s.until<boolean>(
    `return [...document.querySelectorAll('[data-testid=account].active')].some((a) => a.textContent.includes(${name}))`,
    20_000,
  );
}

// Adds an offline account (the data folder's settings have dev mode on) and
// waits until it is the active one.
export async function addOfflineAccount(s: Session, name: string): Promise<void> {
  await s.click('[data-testid=account-chip]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
  await s.type('[data-testid=offline-name]', name);
  await s.click('[data-testid=offline-add]');
  await s.until<boolean>(
    `return (document.querySelector('[data-testid=account].active')?.textContent ?? '').includes(${JSON.stringify(name)})`,
  );
}

// The error toasts seen since the last call that the flow didn't expect
// (`expected` matches those a step provokes on purpose; a step that does
// calls this at its end, so the check after each step sees only the
// toasts that came after it). A framework refusal ("Something went wrong
// inside the launcher", in a toast of any kind) is never expected.
export async function unexpectedToasts(s: Session, expected: RegExp[] = []): Promise<string[]> {
  const texts = await s.run<string[]>(
    `const seen = window.__errorToasts ?? [];
     window.__errorToasts = [];
     const internal = [...document.querySelectorAll('[data-testid=toast-text]')]
       .map((t) => t.textContent)
       .filter((t) => t.includes('Something went wrong inside the launcher'));
     return [...new Set([...seen, ...internal])];`,
  );
  return texts.filter((t) => t.includes('Something went wrong inside the launcher') || !expected.some((e) => e.test(t)));
}

// For a step that provokes error toasts on purpose: waits until each of
// `expected` has matched a toast, then gives the unexpected ones as
// `unexpectedToasts` does.
export async function provokedToasts(s: Session, expected: RegExp[]): Promise<string[]> {
  await s.until<boolean>(
    `const seen = window.__errorToasts ?? [];
     return arguments[0].every(([source, flags]) => seen.some((t) => new RegExp(source, flags).test(t)));`,
    20_000,
    expected.map((e) => [e.source, e.flags]),
  );
  return unexpectedToasts(s, expected);
}

// A second start of the launcher `binary` with `args`, on the session bus of
// the one `driver` runs (a second start must reach it there); gives its exit
// code.
export async function secondStart(driver: Driver, binary: string, env: NodeJS.ProcessEnv, args: string[]): Promise<number | null> {
  const child = spawn(binary, args, {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: driver.launcherBus(binary) },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  return secondStartEnd(child);
}

// The exit code of a second start's process, which must end within 30 s.
export function secondStartEnd(child: ChildProcess): Promise<number | null> {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error('the second start did not end'));
    }, 30_000);
    child.once('error', fail);
    child.once('exit', (code) => {
      clearTimeout(timer);
      done(code);
    });
  });
}

// Starts a flow: the loopback services, the driver and the launcher's window
// with its rail drawn, recording the named events (the task events by
// default). `env` adds to the launcher's environment what the flow needs of
// the rig; `settings` join the data folder's settings and `fakes` picks what
// the loopback services serve beyond the defaults.
export async function startFlow(
  binary: string | undefined,
  env: (rig: Rig) => Record<string, string> = () => ({}),
  options: { settings?: Record<string, unknown>; fakes?: FakesOptions; events?: string[] } = {},
): Promise<{ rig: Rig; driver: Driver; s: Session }> {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  const rig = await Rig.start(options.settings, options.fakes);
  const driver = await Driver.start(rig.env(env(rig)));
  const s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, options.events ?? ['task']);
  return { rig, driver, s };
}

// A process of a test peer whose first line of output tells how to reach it
// (`read` turns that line into its info); the rest of its output is read and
// dropped. It ends when its standard input closes.
export interface Peer<T> {
  child: ChildProcess;
  info: T;
}
export function startPeer<T = Record<string, unknown>>(argv: string[], read: (line: string) => T = (line) => JSON.parse(line) as T): Promise<Peer<T>> {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout! });
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${argv.join(' ')} gave no first line`)), 60_000);
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`${argv.join(' ')} exited with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.on('line', () => {});
      done({ child, info: read(line) });
    });
  });
}

// Ends a peer started by `startPeer` and waits until it is gone.
export async function stopPeer(peer: Peer<unknown> | undefined): Promise<void> {
  if (!peer || peer.child.exitCode !== null || peer.child.signalCode !== null) return;
  const gone = new Promise((done) => peer.child.once('exit', done));
  peer.child.stdin?.end();
  peer.child.kill('SIGTERM');
  await gone;
}

// The bounds of a flow's end stages. Their sum stays below the hook timeout
// (vitest.window.config.ts), so a slow end fails naming its stage rather
// than as the hook's timeout. Closing the session asks the launcher to quit
// (an ASan launcher's exit runs its leak check); the driver's stop ends its
// group, killed after 10 s; the rig's stop waits for the fakes' exit, then
// for the dev hosts' processes, killed after 30 s.
export const END_STAGES_MS = { close: 20_000, driver: 25_000, fakes: 15_000, devHosts: 35_000 } as const;

// Runs one stage of a flow's end within `ms`: a stage that overruns, or
// fails, is named in the error; a slow one that passed is logged with its time.
export async function endStage(name: string, ms: number, run: () => Promise<unknown>): Promise<void> {
  const start = Date.now();
  let timer: NodeJS.Timeout | undefined;
  const overrun = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`the flow's end: ${name} took more than ${ms / 1000} s`)), ms);
  });
  try {
    await Promise.race([run(), overrun]);
  } catch (e) {
    throw e instanceof Error && e.message.startsWith("the flow's end:") ? e : new Error(`the flow's end: ${name} failed: ${String(e)}`);
  } finally {
    clearTimeout(timer);
  }
  const took = Date.now() - start;
  if (took > ms / 4) console.log(`the flow's end: ${name} took ${(took / 1000).toFixed(1)} s`);
}

// A flow's own steps at its end (a portal, a peer, a process a test
// stopped), by name, run in order.
export type FlowEndSteps = Record<string, () => unknown>;

// The bound of each of a flow's own end steps; with the stages' bounds it
// stays below the hook timeout.
export const OWN_STEP_MS = 5_000;

// Ends a flow: the launcher's own output and logs when one of its tests
// failed, then the flow's `first` steps, the window, the driver and the
// loopback services, then its `last` steps (those that must outlast the
// launcher), each bounded (END_STAGES_MS, OWN_STEP_MS). A step or stage that
// fails, or throws at once, doesn't keep the later ones from running, so the
// end undoes whatever the flow's tests did; the first failure is thrown at
// the end. The rig's folder is removed without holding the flow's end
// (Rig.stop).
export async function endFlow(
  suite: { tasks: { result?: { state?: string } }[] },
  s: Session | undefined,
  driver: Driver | undefined,
  rig: Rig | undefined,
  own: { first?: FlowEndSteps; last?: FlowEndSteps } = {},
): Promise<void> {
  if (suite.tasks.some((t) => t.result?.state === 'fail')) console.log(driver?.output.join(''), rig?.logs());
  const failures: Error[] = [];
  const stage = (name: string, ms: number, run: () => unknown) =>
    endStage(name, ms, async () => run()).catch((e: Error) => {
      failures.push(e);
    });
  for (const [name, run] of Object.entries(own.first ?? {})) await stage(name, OWN_STEP_MS, run);
  if (s) await stage('closing the session', END_STAGES_MS.close, () => s.close());
  if (driver) await stage('stopping the driver and its launcher', END_STAGES_MS.driver, () => driver.stop());
  if (rig) {
    await stage("the fakes' exit", END_STAGES_MS.fakes, () => rig.stopFakes());
    await stage("ending the dev hosts' processes", END_STAGES_MS.devHosts, () => rig.stop());
  }
  for (const [name, run] of Object.entries(own.last ?? {})) await stage(name, OWN_STEP_MS, run);
  await releasePorts();
  if (failures.length > 0) throw failures[0];
}

// Sends `signal` to process `pid`; false when the process has already ended
// (a step may end a process the flow's end would signal).
export function signalIfRunning(pid: number, signal: NodeJS.Signals | number): boolean {
  try {
    process.kill(pid, signal);
    return true;
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code === 'ESRCH') return false;
    throw e;
  }
}

// The flows' ports: blocks of PORT_BLOCK below the kernel's ephemeral range
// (so no outgoing connection of any program takes one meanwhile), in
// 20000..25400 (clear of the game's and the bench's default ports). A block
// is claimed by a listener on its last port, held until the flow ends: a
// flow of another run on the machine skips a claimed block, and a dev
// server's port search skips the claim too.
export const PORT_BLOCK = 20;
const PORTS_FIRST = 20000;
const PORTS_END = 25400;
const claims: Server[] = [];

function listenOn(port: number, host: string): Promise<Server | null> {
  return new Promise((done) => {
    const server = createServer();
    server.once('error', () => done(null));
    server.listen({ port, host, exclusive: true }, () => done(server.unref()));
  });
}

function closeServer(server: Server): Promise<void> {
  return new Promise((done) => server.close(() => done()));
}

// Whether nothing holds `port` on any address (bound and closed at once).
async function portFree(port: number): Promise<boolean> {
  const server = await listenOn(port, '0.0.0.0');
  if (server) await closeServer(server);
  return !!server;
}

// Claims a block of ports for this flow and gives its first: the ports from
// it to PORT_BLOCK - 2 past it are the flow's own until `endFlow`.
export async function flowPorts(): Promise<number> {
  const ephemeralLow = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  const end = Math.min(PORTS_END, ephemeralLow);
  const blocks = Math.floor((end - PORTS_FIRST) / PORT_BLOCK);
  if (blocks < 1) throw new Error(`no room for the flows' ports below the ephemeral range (${ephemeralLow})`);
  // Runs side by side start their search at different blocks.
  const start = process.pid % blocks;
  for (let i = 0; i < blocks; ++i) {
    const base = PORTS_FIRST + ((start + i) % blocks) * PORT_BLOCK;
    const claim = await listenOn(base + PORT_BLOCK - 1, '0.0.0.0');
    if (!claim) continue;
    let free = true;
    for (let port = base; free && port < base + PORT_BLOCK - 1; ++port) free = await portFree(port);
    if (free) {
      claims.push(claim);
      return base;
    }
    await closeServer(claim);
  }
  throw new Error(`every block of ports in ${PORTS_FIRST}..${end} is taken`);
}

async function releasePorts(): Promise<void> {
  await Promise.all(claims.splice(0).map(closeServer));
}

// The desktop's default browser for http links is a script that writes the
// link down into `opened`; the test then does what the browser would.
export function fakeBrowser(home: string): { env: Record<string, string>; opened: string } {
  const opened = join(home, 'opened-url');
  const script = join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'share', 'applications', 'varu-flow-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Flow Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=varu-flow-browser.desktop\nx-scheme-handler/https=varu-flow-browser.desktop\n',
  );
  return { env: { XDG_DATA_HOME: join(home, 'share'), XDG_CONFIG_HOME: join(home, 'config') }, opened };
}

// What `take` finds in the file at `path` once it finds something: looked at
// now and on every change in its folder, until `timeoutMs` ends the wait
// with `what` in the error. `take` sees "" while the file isn't there.
export function fileHolds<T>(path: string, take: (text: string) => T | null, what: string, timeoutMs = 20_000): Promise<T> {
  const look = () => take(existsSync(path) ? readFileSync(path, 'utf8') : '');
  return new Promise((done, fail) => {
    const watcher = watch(dirname(path), (_, name) => {
      if (name && name !== basename(path)) return;
      const found = look();
      if (found !== null) finish(() => done(found));
    });
    const timer = setTimeout(() => finish(() => fail(new Error(what))), timeoutMs);
    function finish(then: () => void) {
      clearTimeout(timer);
      watcher.close();
      then();
    }
    const found = look();
    if (found !== null) finish(() => done(found));
  });
}

// The link the fake browser was given, once it has written it down.
export function browserOpened(opened: string, timeoutMs = 20_000): Promise<string> {
  return fileHolds(opened, (link) => link || null, 'the browser was never opened', timeoutMs);
}

// An element's text as the page holds it (the driver's own text leaves out
// what an ellipsis cuts), or null without the element.
export function textOf(s: Session, css: string): Promise<string> {
  return s.run<string>('return document.querySelector(arguments[0])?.textContent ?? null', css);
}

// Puts a value into a field as typing (or picking, with "change") would.
export async function setValue(s: Session, css: string, value: string, event = 'input'): Promise<void> {
  await s.run(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event(arguments[2], { bubbles: true }));`,
    css,
    value,
    event,
  );
}

// Opens the dev bench and readies it for servers of the flow's own: the
// EULA accepted, ports from `portBase` and no memory floor (a loaded machine
// still starts them). Each step waits for its answer: the bench takes one
// call at a time.
export async function readyBench(s: Session, portBase: number): Promise<void> {
  await s.click('[data-testid=rail-dev]');
  // The host starts with the bench: its settings come through it.
  await s.until<boolean>("return document.querySelector('[data-testid=dev-set-portBase]')?.value === '25700'", 90_000);
  if (await s.run<boolean>("return !!document.querySelector('[data-testid=dev-eula]')")) {
    await s.click('[data-testid=dev-eula]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-eula]')", 20_000);
  }
  await setValue(s, '[data-testid=dev-set-portBase]', String(portBase));
  await setValue(s, '[data-testid=dev-set-memoryFloorMb]', '0');
  await s.click('[data-testid=dev-settings-save]');
  await s.until<boolean>("return !document.querySelector('[data-testid=dev-settings-save]').disabled", 20_000);
}

// Starts a flow of test clients or bot tests: the loopback services with the
// stand-in game, a block of ports of the flow's own, and the bench's
// settings as a developer leaves them (the EULA accepted, no memory floor
// and small lean clients, so a loaded machine still starts them, and the
// Steward client mod from a local build), recording the named events.
export async function startClientsFlow(binary: string | undefined, events: string[]): Promise<{ rig: Rig; driver: Driver; s: Session; portBase: number }> {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  const portBase = await flowPorts();
  const rig = await Rig.start({ devMode: true }, { clients: true });
  mkdirSync(join(rig.data, 'dev'), { recursive: true });
  writeFileSync(
    join(rig.data, 'dev', 'dev.json'),
    JSON.stringify({
      stewardClientJar: rig.fakes.stewardClientJar,
      eulaAcceptedAt: '2026-01-01T00:00:00Z',
      portBase,
      memoryFloorMb: 0,
      leanClientMb: 64,
    }),
  );
  const driver = await Driver.start(rig.env({ VARU_PAPERMC_FILL_URL: rig.fakes.paperFill }));
  const s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, events);
  return { rig, driver, s, portBase };
}

// Creates a dev server `name` of the stand-in game's version through the
// bench (its game port served by an independent Minecraft protocol server,
// so offline players get in), starts it and gives its id.
export async function startGameServer(s: Session, rig: Rig, portBase: number, name: string): Promise<string> {
  await s.click('[data-testid=rail-dev]');
  await s.until<boolean>(`return document.querySelector('[data-testid=dev-set-portBase]')?.value === '${portBase}'`, 90_000);
  const serverId = await createDevServer(s, name, rig.fakes.clientVersion);
  const properties = join(rig.data, 'dev', 'servers', serverId, 'server', 'server.properties');
  if (!existsSync(properties)) throw new Error(`the dev server ${serverId} has no ${properties}`);
  appendFileSync(properties, '\nfake-game-port=true\n');
  await startDevServer(s);
  return serverId;
}

// Makes a dev server `name` of Paper's `version` through the bench's New
// server dialog (the bench open) and gives its id once its page shows.
export async function createDevServer(s: Session, name: string, version: string): Promise<string> {
  await s.click('[data-testid=dev-new-server]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=dev-create-name]')");
  await s.type('[data-testid=dev-create-name]', name);
  await s.type('[data-testid=dev-create-version]', version);
  await setValue(s, '[data-testid=dev-create-memory]', '512');
  await s.click('[data-testid=dev-create-go]');
  const serverId = await s.until<string>("const m = location.hash.match(/^#\\/dev\\/server\\/([^/]+)/); return m && decodeURIComponent(m[1])", 120_000);
  await s.until<boolean>("return !!document.querySelector('[data-testid=dev-start]')");
  return serverId;
}

// Starts the dev server whose page is open and waits until it runs. A start
// the host refuses (a port another program took, say) fails the step at
// once with the error's toast, instead of after the whole wait: the start
// button is back, the server still stopped, and an error toast came.
export async function startDevServer(s: Session, timeoutMs = 120_000): Promise<void> {
  const errors = "[...document.querySelectorAll('.toast.error [data-testid=toast-text]')].map((t) => t.textContent)";
  const before = await s.run<string[]>(`return ${errors}`);
  await s.click('[data-testid=dev-start]');
  const outcome = await s.until<string>(
    `const state = document.querySelector('[data-testid=dev-server-page]')?.dataset.state;
     if (state === 'running') return 'running';
     const start = document.querySelector('[data-testid=dev-start]');
     const fresh = ${errors}.filter((t) => !arguments[0].includes(t));
     return start && !start.disabled && state === 'stopped' && fresh.length ? fresh.join(' | ') : null;`,
    timeoutMs,
    before,
  );
  if (outcome !== 'running') throw new Error(`the dev server didn't start: ${outcome}`);
}

// Waits until the action run shown has ended and its output holds `count`
// lines (its start line included), and gives them: the run's last lines may
// come as events after the run's answer, and are drawn at the next frame.
export async function actionOutput(s: Session, count: number, timeoutMs = 60_000): Promise<string[]> {
  await s.until<boolean>("return !!document.querySelector('[data-testid=dev-run-summary]')", timeoutMs);
  return s.until<string[]>(
    `const lines = [...document.querySelectorAll('[data-testid=dev-run-output] .line')].map((l) => l.textContent);
     return lines.length >= arguments[0] && lines;`,
    timeoutMs,
    count,
  );
}

// Adds a workspace on the Dev rail's Workspaces tab by its typed path
// (WebDriver can't drive the folder chooser), and waits for the host's
// answer: the workspace's card, or the proposal for a folder without a
// manifest.
export async function addWorkspace(s: Session, folder: string, answer: 'card' | 'proposal' = 'card'): Promise<void> {
  await s.click('[data-testid=rail-dev]');
  await s.click('[data-testid=dev-tab-workspaces]');
  // The host starts with the bench: the list comes through it.
  await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-none]')", 90_000);
  await s.type('[data-testid=dev-ws-path]', folder);
  await s.click('[data-testid=dev-ws-add]');
  await s.until<boolean>(`return !!document.querySelector('[data-testid=${answer === 'card' ? 'dev-ws-card' : 'dev-ws-proposal'}]')`, 30_000);
}

// Opens the (only) workspace's page on one of its tabs.
export async function openWorkspace(s: Session, tab: string): Promise<void> {
  await s.click('[data-testid=dev-ws-open]');
  await s.click(`[data-testid=dev-ws-tab-${tab}]`);
}

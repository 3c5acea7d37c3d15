import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endFlow, fileHolds, recordEvents, unexpectedToasts, secondStart as startAgain, secondStartEnd, seen } from './steps';
import { Driver, Session } from './webdriver';

// `varu://` links in the real window: one the launcher was started with
// waits for the page, and a second start hands its links over to the
// running launcher, which sends them to the page as `deep_link` events.
const binary = process.env.VARU_LAUNCHER_BIN!;

interface LinkSeen {
  url: string;
  action: { kind: string; [key: string]: unknown };
}

let home: string;
let env: NodeJS.ProcessEnv;
let driver: Driver;
let s: Session;

// A second start on the running launcher's bus; gives its exit code.
function secondStart(args: string[]): Promise<number | null> {
  return startAgain(driver, binary, env, args);
}

// A second start given one link whose bytes the shell's printf writes from
// `format` (a program's arguments can't carry bytes that aren't UTF-8 from
// here); gives its exit code.
function secondStartWithBytes(format: string): Promise<number | null> {
  const child = spawn('/bin/sh', ['-c', 'exec "$0" "$(printf "$1")"', binary, format], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: driver.launcherBus(binary) },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  return secondStartEnd(child);
}

// Waits for `n` deep_link events in all, then a little longer, so that a
// surplus one would be seen too.
async function links(n: number): Promise<LinkSeen[]> {
  await s.until<boolean>(`return window.__flowEvents.deep_link.length >= ${n}`);
  await new Promise((r) => setTimeout(r, 1000));
  return seen<LinkSeen>(s, 'deep_link');
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  home = mkdtempSync(join(tmpdir(), 'varu-window-'));
  mkdirSync(join(home, 'data'), { recursive: true });
  writeFileSync(join(home, 'data', 'settings.json'), JSON.stringify({ theme: 'dark', usageData: false }));
  env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('VARU_')) env[k] = v;
  Object.assign(env, {
    TMPDIR: tmpdir(),
    VARU_LAUNCHER_HOME: join(home, 'data'),
    VARU_LOG: 'info',
    // Nothing leaves the machine: the join dialog pings closed loopback ports.
    VARU_API_URL: 'off',
    VARU_MAKER_DOWNLOADS_URL: 'http://127.0.0.1:9',
    VARU_MOJANG_META_URL: 'http://127.0.0.1:9',
  });
  driver = await Driver.start(env);
  s = await Session.open(driver, binary, ['--automation', 'varu://join/127.0.0.1:9']);
});

// Set once the page's web process was killed: WebKit ends the driver's
// session with it.
let pageKilled = false;

afterEach(async () => {
  if (s && !pageKilled) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) =>
  endFlow(suite, s, driver, undefined, {
    first: {
      "the launcher's log": () => {
        if (!suite.tasks.some((t) => t.result?.state === 'fail')) return;
        try {
          console.log(readFileSync(join(home, 'data', 'logs', 'launcher.log'), 'utf8'));
        } catch {
          // No log written.
        }
      },
    },
    last: { 'removing the home folder': () => home && rmSync(home, { recursive: true, force: true }) },
  }),
);

describe('varu links', () => {
  it('holds a link of the first start until the page is ready, then opens its join dialog', async () => {
    await s.until<boolean>("return !!document.querySelector('[data-testid=join-dialog]')", 20_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=join-dialog]').getAttribute('aria-label')")).toBe(
      'Join 127.0.0.1:9',
    );
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await s.until<boolean>("return !document.querySelector('[data-testid=join-dialog]')");
    await recordEvents(s, ['deep_link']);
  });

  it('routes every link of a second start, in order and in any case, and drops sign-in callbacks', async () => {
    const code = await secondStart([
      'VARU://share/ABCD2345',
      'notes.txt',
      'varu://auth/callback?code=abc&state=xyz',
      'varu://join/127.0.0.2:9',
    ]);
    expect(code).toBe(0);
    expect(await links(2)).toEqual([
      { url: 'VARU://share/ABCD2345', action: { kind: 'share', code: 'ABCD2345' } },
      { url: 'varu://join/127.0.0.2:9', action: { kind: 'join', address: '127.0.0.2:9' } },
    ]);
    await s.until<boolean>(
      "return document.querySelector('[data-testid=join-dialog]')?.getAttribute('aria-label') === 'Join 127.0.0.2:9'",
    );
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  });

  it('sends a lone link once, though the desktop hands it over twice, and a lone callback not at all', async () => {
    expect(await secondStart(['varu://auth/callback?code=abc&state=xyz'])).toBe(0);
    expect(await secondStart(['varu://share/ABCD2346'])).toBe(0);
    const all = await links(3);
    expect(all.map((l) => l.url)).toEqual(['VARU://share/ABCD2345', 'varu://join/127.0.0.2:9', 'varu://share/ABCD2346']);
  });

  it('shows a link that is not UTF-8 as one it could not read, and runs on', async () => {
    expect(await secondStartWithBytes('varu://share/ABCD\\377\\376')).toBe(0);
    const all = await links(4);
    expect(all).toHaveLength(4);
    expect(all[3]).toEqual({ url: 'varu://share/ABCD\ufffd\ufffd', action: { kind: 'unknown' } });
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent.includes(\"The launcher couldn't read this link.\"))",
    );
    expect(await unexpectedToasts(s, [/The launcher couldn't read this link\./])).toEqual([]);
    // A good link after it still opens its dialog.
    expect(await secondStart(['varu://join/127.0.0.3:9'])).toBe(0);
    await s.until<boolean>(
      "return document.querySelector('[data-testid=join-dialog]')?.getAttribute('aria-label') === 'Join 127.0.0.3:9'",
    );
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  });

  // The page's web process dies and the launcher reloads the page; a link
  // that comes meanwhile waits for the new page. Every web process that
  // starts after the kill is held (stopped) until the running launcher has
  // the link, so the new page can't be ready before it; the log then shows
  // the link before the new page's app_ready. The driver's session ends
  // with the killed process, so the dialog is seen by what it does first:
  // it asks the link's server, a listener of this test, about its game.
  it('opens the dialog of a link that came while the page reloaded', { timeout: 120_000 }, async () => {
    const log = join(home, 'data', 'logs', 'launcher.log');
    const logged = () => readFileSync(log, 'utf8').length;
    const asked = listenOnce();
    const server = await asked.listening;
    const address = `127.0.0.1:${(server.address() as { port: number }).port}`;
    const linkLine = `varu:// link: Join { address: "${address}"`;

    const killed = driver.webProcesses(binary);
    expect(killed.length).toBeGreaterThan(0);
    const launchers = killed.map(parentOf).filter((pid): pid is number => pid !== null);
    expect(launchers.length).toBeGreaterThan(0);
    const before = logged();
    const hold = holdNewWebProcesses(launchers, killed);
    pageKilled = true;
    try {
      for (const pid of killed) process.kill(pid, 'SIGKILL');
      await fileHolds(log, (text) => (/the page's web process ended \([^)]*\): reloading the page/.test(text.slice(before)) ? true : null),
        'the launcher did not see the page end', 30_000);
      const handed = logged();
      expect(await secondStart([`varu://join/${address}`])).toBe(0);
      await fileHolds(log, (text) => (text.slice(handed).includes(linkLine) ? true : null),
        'the running launcher did not get the link', 30_000);
    } finally {
      hold.release();
    }
    await asked.connected;
    server.close();
    const text = readFileSync(log, 'utf8').slice(before);
    const ended = text.search(/the page's web process ended/);
    const ready = text.indexOf('app_ready ', ended);
    expect(ready, 'the new page was ready before the link came').toBeGreaterThan(text.indexOf(linkLine));
  });
});

// A loopback listener on a port the system picks: `connected` settles at its
// first connection (which it closes), or fails after 60 s.
function listenOnce(): { listening: Promise<Server>; connected: Promise<void> } {
  let listening!: Promise<Server>;
  const connected = new Promise<void>((done, fail) => {
    const server = createServer((socket) => {
      socket.destroy();
      clearTimeout(timer);
      done();
    });
    const timer = setTimeout(() => fail(new Error("the link's dialog never asked its server")), 60_000);
    listening = new Promise((up, down) => {
      server.once('error', down);
      server.listen(0, '127.0.0.1', () => up(server));
    });
  });
  return { listening, connected };
}

// The parent of a process, none once it has ended.
function parentOf(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

// The web processes (WebKitWebProcess) below `roots`, read from each
// process's list of children: cheap enough to look often.
function webProcessesBelow(roots: number[]): number[] {
  const found: number[] = [];
  const todo = [...roots];
  while (todo.length > 0) {
    const pid = todo.pop()!;
    let tasks: string[] = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      let children = '';
      try {
        children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const child of children.split(' ').filter(Boolean).map(Number)) {
        try {
          if (readlinkSync(`/proc/${child}/exe`).endsWith('/WebKitWebProcess')) found.push(child);
        } catch {
          continue;
        }
        todo.push(child);
      }
    }
  }
  return found;
}

// Stops every web process below `launchers` that isn't one of `old`, as soon
// as it is seen (looked for every few milliseconds), until
// `release` lets them all go on.
function holdNewWebProcesses(launchers: number[], old: number[]): { release: () => void } {
  const held = new Set<number>();
  let holding = true;
  const look = () => {
    if (!holding) return;
    for (const pid of webProcessesBelow(launchers)) {
      if (old.includes(pid) || held.has(pid)) continue;
      try {
        process.kill(pid, 'SIGSTOP');
        held.add(pid);
      } catch {
        // It has ended already.
      }
    }
    setTimeout(look, 2);
  };
  look();
  return {
    release: () => {
      holding = false;
      for (const pid of held) {
        try {
          process.kill(pid, 'SIGCONT');
        } catch {
          // It has ended.
        }
      }
    },
  };
}

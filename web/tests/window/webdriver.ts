// A small W3C WebDriver client for WebKitGTK's own driver (`WebKitWebDriver`)
// driving the launcher's real window: the driver starts the launcher binary
// with the automation switch and hands its main web view to the session.
import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A loopback port nothing listens on (free a moment ago).
export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const address = s.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      s.close(() => done(port));
    });
  });
}

export class Driver {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly output: string[],
  ) {}

  // The driver runs on a session bus of its own, in a process group of its
  // own with the launcher it starts: the launcher is one instance per bus,
  // so a launcher of an earlier flow still on its way out would otherwise
  // take this flow's start as a second start and hand it over.
  //
  // The port was free a moment before the driver binds it: another program
  // can take it meanwhile. The driver then ends, so another port is tried;
  // and only a WebDriver status answer counts, not whatever listens there.
  static async start(env: NodeJS.ProcessEnv): Promise<Driver> {
    const output: string[] = [];
    for (let attempt = 1; ; ++attempt) {
      const port = await freePort();
      const child = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      });
      child.stdout!.on('data', (d) => output.push(String(d)));
      child.stderr!.on('data', (d) => output.push(String(d)));
      const ended = new Promise<void>((done) => child.once('exit', () => done()));
      const base = `http://127.0.0.1:${port}`;
      const until = Date.now() + 10_000;
      for (;;) {
        if (child.exitCode !== null || child.signalCode !== null) break;
        try {
          const res = await fetch(`${base}/status`);
          const status = (await res.json()) as { value?: unknown };
          if (child.exitCode === null && status.value !== undefined) return new Driver(child, base, output);
        } catch {
          // not listening yet
        }
        if (Date.now() > until) {
          if (child.pid) process.kill(-child.pid, 'SIGKILL');
          throw new Error(`WebKitWebDriver didn't start: ${output.join('')}`);
        }
        await Promise.race([ended, new Promise((r) => setTimeout(r, 100))]);
      }
      if (attempt >= 3) throw new Error(`WebKitWebDriver didn't start: ${output.join('')}`);
    }
  }

  async request(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: unknown };
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // The pids of the launchers (`binary`) in this driver's process group; a
  // process that has ended (a zombie included) isn't one.
  private launchers(binary: string): number[] {
    const exe = realpathSync(binary);
    const pids: number[] = [];
    for (const pid of readdirSync('/proc')) {
      if (!/^[0-9]+$/.test(pid)) continue;
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        // After the command's closing parenthesis: state, parent, group.
        const group = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
        if (group === this.driver.pid && readlinkSync(`/proc/${pid}/exe`) === exe) pids.push(Number(pid));
      } catch {
        // The process is gone.
      }
    }
    return pids;
  }

  // The web processes (WebKitWebProcess) under the launchers (`binary`) of
  // this driver: the processes that draw their windows' pages.
  webProcesses(binary: string): number[] {
    const parents = new Set(this.launchers(binary));
    const children = new Map<number, number[]>();
    const names = new Map<number, string>();
    for (const pid of readdirSync('/proc')) {
      if (!/^[0-9]+$/.test(pid)) continue;
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (fields[0] === 'Z') continue;
        const parent = Number(fields[1]);
        children.set(parent, [...(children.get(parent) ?? []), Number(pid)]);
        names.set(Number(pid), readlinkSync(`/proc/${pid}/exe`));
      } catch {
        // The process is gone.
      }
    }
    // Descendants, in case WebKit starts them through a helper.
    const found: number[] = [];
    const todo = [...parents];
    while (todo.length > 0) {
      for (const child of children.get(todo.pop()!) ?? []) {
        if (names.get(child)?.endsWith('/WebKitWebProcess')) found.push(child);
        todo.push(child);
      }
    }
    return found;
  }

  // The session bus of the launcher this driver started (`binary`): a second
  // start must use it to reach the running launcher.
  launcherBus(binary: string): string {
    const key = 'DBUS_SESSION_BUS_ADDRESS=';
    for (const pid of this.launchers(binary)) {
      try {
        const bus = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(key));
        if (bus) return bus.slice(key.length);
      } catch {
        // The process is gone.
      }
    }
    throw new Error(`no launcher ${realpathSync(binary)} runs under this driver`);
  }

  // Waits until no launcher (`binary`) is left under this driver: a closed
  // session's launcher quits on its own, and the next session's would hand
  // its start over to one still on its way out.
  async launcherGone(binary: string, timeoutMs = 30_000): Promise<void> {
    const end = Date.now() + timeoutMs;
    while (this.launchers(binary).length > 0) {
      if (Date.now() > end) throw new Error(`the launcher ${binary} didn't quit after its session closed`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // Ends the driver's process group (its bus, the driver, the launcher) and
  // waits until none of it is left, killing what outlives a grace period.
  async stop(): Promise<void> {
    const group = -this.driver.pid!;
    const alive = () => {
      try {
        process.kill(group, 0);
        return true;
      } catch {
        return false;
      }
    };
    const signal = (sig: NodeJS.Signals) => {
      try {
        process.kill(group, sig);
      } catch {
        // Already gone.
      }
    };
    signal('SIGTERM');
    const killAt = Date.now() + 10_000;
    while (alive()) {
      if (Date.now() > killAt) signal('SIGKILL');
      if (Date.now() > killAt + 10_000) throw new Error('the driver and its launcher outlived SIGKILL');
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Keeps the text of every error toast the page shows from the session's
// start, so a flow's end sees toasts that were dismissed or timed out.
const RECORD_ERROR_TOASTS = `
  const seen = new WeakSet();
  window.__errorToasts = window.__errorToasts ?? [];
  const look = () => {
    for (const t of document.querySelectorAll('.toast.error [data-testid=toast-text]')) {
      if (seen.has(t) || !t.textContent) continue;
      seen.add(t);
      window.__errorToasts.push(t.textContent);
    }
  };
  new MutationObserver(look).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  look();
  return null;
`;

export class Session {
  private constructor(
    readonly driver: Driver,
    readonly id: string,
  ) {}

  static async open(driver: Driver, binary: string, args: string[]): Promise<Session> {
    return Session.start(driver, { binary, args });
  }

  private static async start(driver: Driver, browserOptions: Record<string, unknown>): Promise<Session> {
    const value = (await driver.request('POST', '/session', {
      // A find waits up to 5 s for its element: screens and dialogs that load
      // with their first use show a moment after the click that opens them.
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions, timeouts: { implicit: 5000 } } },
    })) as { sessionId: string };
    const session = new Session(driver, value.sessionId);
    await session.recordErrorToasts();
    return session;
  }

  // Keeps the error toasts' texts from now on (a session does from its
  // start; a reloaded page starts with none kept).
  recordErrorToasts(): Promise<null> {
    return this.run<null>(RECORD_ERROR_TOASTS);
  }

  private cmd(method: string, path: string, body?: unknown) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  // Presses a key where the focus is, as a keyboard does (a WebDriver key
  // code: '\uE004' Tab, '\uE010' End).
  async press(key: string): Promise<void> {
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
  }

  // Runs a script in the page and gives its value.
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  // Runs an async script: it ends by calling its last argument.
  runAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/async', { script, args }) as Promise<T>;
  }

  // The window's place and size on the screen.
  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return this.cmd('GET', '/window/rect') as Promise<{ x: number; y: number; width: number; height: number }>;
  }

  async find(css: string): Promise<string> {
    const v = (await this.cmd('POST', '/element', { using: 'css selector', value: css })) as Record<string, string>;
    return v[ELEMENT];
  }

  // Clicks the element in the middle of the view: the driver would scroll it
  // only to an edge, where a sticky bar can cover it.
  async click(css: string): Promise<void> {
    const el = await this.find(css);
    await this.run("arguments[0].scrollIntoView({ block: 'center', inline: 'center' })", { [ELEMENT]: el });
    await this.cmd('POST', `/element/${el}/click`, {});
  }

  async text(css: string): Promise<string> {
    return (await this.cmd('GET', `/element/${await this.find(css)}/text`)) as string;
  }

  // Types into the field brought to the middle of the view first, as a
  // click does: a field below a dialog's fold is typed into as a user would
  // after scrolling to it.
  async type(css: string, text: string): Promise<void> {
    const el = await this.find(css);
    await this.run("arguments[0].scrollIntoView({ block: 'center', inline: 'center' })", { [ELEMENT]: el });
    await this.cmd('POST', `/element/${el}/clear`, {});
    try {
      await this.cmd('POST', `/element/${el}/value`, { text });
    } catch (e) {
      throw new Error(`${(e as Error).message}; the field then: ${await this.fieldState(el)}`);
    }
  }

  // What a field and the page were doing, for a failed step's message.
  private async fieldState(el: string): Promise<string> {
    const state = await this.run<unknown>(
      `const el = arguments[0], at = document.activeElement;
       return { connected: el.isConnected, disabled: !!el.disabled, inert: !!el.closest('[inert]'),
                value: el.value, shown: el.getClientRects().length > 0, focused: at === el,
                active: at?.dataset?.testid ?? at?.tagName, pageFocused: document.hasFocus(),
                visibility: document.visibilityState, url: location.href };`,
      { [ELEMENT]: el },
    ).catch((e: Error) => `unreadable (${e.message})`);
    return JSON.stringify(state);
  }

  // Waits until the script's value is truthy and gives it.
  async until<T>(script: string, timeoutMs = 15_000, ...args: unknown[]): Promise<T> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.run<T>(script, ...args);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async close(): Promise<void> {
    await this.driver.request('DELETE', `/session/${this.id}`).catch(() => {});
  }
}

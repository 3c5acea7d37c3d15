// A small W3C WebDriver client for WebKitGTK's own driver (`WebKitWebDriver`)
// driving the launcher's real window: the driver starts the launcher binary
// with the automation switch and hands its main web view to the session.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function freePort(): Promise<number> {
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

// A session bus of the driver's own. The launcher is unique on its bus: a
// launcher of an earlier flow that is still on its way out would otherwise
// take this flow's start as a second instance, and the session would never
// come. Stopping the bus also ends a launcher that outlived its flow.
async function startBus(): Promise<{ bus: ChildProcess; address: string }> {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise<string>((done, fail) => {
    let text = '';
    bus.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${code}`)));
    bus.stdout!.on('data', (d) => {
      text += String(d);
      if (text.includes('\n')) done(text.trim());
    });
  });
  return { bus, address };
}

async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

export class Driver {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly bus: ChildProcess,
    private readonly base: string,
    readonly output: string[],
  ) {}

  static async start(env: NodeJS.ProcessEnv): Promise<Driver> {
    const port = await freePort();
    const output: string[] = [];
    const { bus, address } = await startBus();
    env = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout!.on('data', (d) => output.push(String(d)));
    child.stderr!.on('data', (d) => output.push(String(d)));
    const base = `http://127.0.0.1:${port}`;
    const driver = new Driver(child, bus, base, output);
    const until = Date.now() + 10_000;
    for (;;) {
      try {
        await fetch(`${base}/status`);
        return driver;
      } catch {
        if (Date.now() > until || child.exitCode !== null) {
          await driver.stop();
          throw new Error(`WebKitWebDriver didn't start: ${output.join('')}`);
        }
        await new Promise((r) => setTimeout(r, 100));
      }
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

  async stop(): Promise<void> {
    await stopChild(this.driver);
    await stopChild(this.bus);
  }
}

export class Session {
  private constructor(
    readonly driver: Driver,
    readonly id: string,
  ) {}

  static async open(driver: Driver, binary: string, args: string[]): Promise<Session> {
    const value = (await driver.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new Session(driver, value.sessionId);
  }

  private cmd(method: string, path: string, body?: unknown) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  // Runs a script in the page and gives its value.
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  // Runs an async script: it ends by calling its last argument.
  runAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/async', { script, args }) as Promise<T>;
  }

  async find(css: string): Promise<string> {
    const v = (await this.cmd('POST', '/element', { using: 'css selector', value: css })) as Record<string, string>;
    return v[ELEMENT];
  }

  async click(css: string): Promise<void> {
    await this.cmd('POST', `/element/${await this.find(css)}/click`, {});
  }

  async text(css: string): Promise<string> {
    return (await this.cmd('GET', `/element/${await this.find(css)}/text`)) as string;
  }

  async type(css: string, text: string): Promise<void> {
    const el = await this.find(css);
    await this.cmd('POST', `/element/${el}/clear`, {});
    await this.cmd('POST', `/element/${el}/value`, { text });
  }

  // Waits until the script's value is truthy and gives it.
  async until<T>(script: string, timeoutMs = 15_000): Promise<T> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.run<T>(script);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async close(): Promise<void> {
    await this.driver.request('DELETE', `/session/${this.id}`).catch(() => {});
  }
}

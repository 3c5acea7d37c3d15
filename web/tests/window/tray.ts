// The tray host of tray_host.py on the launcher's session bus, for flows
// that close the window into the tray and use the tray's menu: `registered`
// settles once the launcher's icon has registered with it, and `click`
// clicks an entry of the icon's menu.
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import type { Driver } from './webdriver';

// Debian's Python, which has GLib's bindings.
const PYTHON = '/usr/bin/python3';

export class TrayHost {
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: Interface,
    readonly registered: Promise<void>,
  ) {}

  static async start(driver: Driver, binary: string): Promise<TrayHost> {
    const child = spawn(PYTHON, [join(__dirname, 'tray_host.py')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: driver.launcherBus(binary) },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout! });
    const next = (want: string, what: string) =>
      new Promise<void>((done, fail) => {
        const timer = setTimeout(() => fail(new Error(what)), 15_000);
        child.once('exit', (code) => fail(new Error(`the tray host exited with ${code}`)));
        const look = (line: string) => {
          if (line !== want) return;
          clearTimeout(timer);
          lines.off('line', look);
          done();
        };
        lines.on('line', look);
      });
    const registered = next('registered', "the launcher's tray icon did not register");
    registered.catch(() => {});
    await next('ready', 'the tray host did not start');
    return new TrayHost(child, lines, registered);
  }

  // Clicks the menu entry whose label holds `label`, once the host has.
  click(label: string): Promise<void> {
    return new Promise<void>((done, fail) => {
      const look = (line: string) => {
        if (line !== `clicked ${label}` && line !== `missing ${label}`) return;
        this.lines.off('line', look);
        if (line.startsWith('clicked ')) done();
        else fail(new Error(`the tray menu has no entry "${label}"`));
      };
      this.lines.on('line', look);
      this.child.stdin!.write(`${label}\n`);
    });
  }

  stop(): void {
    this.child.stdin?.end();
  }
}

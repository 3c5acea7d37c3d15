// The file chooser portal of file_portal.py on the launcher's session bus,
// for flows through the native file dialogs (the launcher must run with
// GTK_USE_PORTAL=1): each request is kept, and `choose` answers the next
// one once the portal has it.
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import type { Driver } from './webdriver';

// Debian's Python, which has GLib's bindings.
const PYTHON = '/usr/bin/python3';

export interface PortalRequest {
  method: string;
  title: string;
  options: Record<string, unknown>;
}

export class Portal {
  readonly asked: PortalRequest[] = [];

  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: Interface,
  ) {
    lines.on('line', (line) => this.asked.push(JSON.parse(line)));
  }

  static async start(driver: Driver, binary: string): Promise<Portal> {
    const child = spawn(PYTHON, [join(__dirname, 'file_portal.py')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: driver.launcherBus(binary) },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout! });
    await new Promise<void>((done, fail) => {
      const timer = setTimeout(() => fail(new Error('the file chooser portal did not start')), 15_000);
      child.once('exit', (code) => fail(new Error(`the file chooser portal exited with ${code}`)));
      lines.once('line', () => {
        clearTimeout(timer);
        done();
      });
    });
    return new Portal(child, lines);
  }

  // Answers the next dialog, once the portal has it: a path, or '' to cancel.
  choose(path: string): Promise<void> {
    const before = this.asked.length;
    return new Promise<void>((done) => {
      const answer = () => {
        this.child.stdin!.write(`${path}\n`);
        done();
      };
      if (this.asked.length > before) answer();
      else this.lines.once('line', () => setImmediate(answer));
    });
  }

  stop(): void {
    this.child.stdin?.end();
  }
}

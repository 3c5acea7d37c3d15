// Starts the loopback services of the flows (the program built beside the
// launcher) and a data folder inside TMPDIR, and gives the environment that
// points the launcher at them.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';

export interface Fakes {
  meta: string;
  libraries: string;
  assets: string;
  version: string;
  java: string;
  adoptium: string;
  fabric: string;
  fabricLoader: string;
  forgeMaven: string;
  forgeFiles: string;
  forgeBuild: string;
  modrinthApi: string;
  modrinthCdn: string;
  modId: string;
  modTitle: string;
  packSlug: string;
  packTitle: string;
  // A .mrpack whose mod downloads from another host than the file host.
  foreignPack: string;
  // A .mrpack for a Minecraft version the fakes don't serve.
  unservedPack: string;
  // A .mrpack whose mod's download doesn't match its hash.
  damagedPack: string;
  microsoft: string;
  xbox: string;
  xsts: string;
  minecraft: string;
  session: string;
  textures: string;
  skinPlayer: string;
  skinPlayerSha1: string;
  authorizationCode: string;
  profileName: string;
  minetric: string;
  serviceApi: string;
  // The maker's account and catalogue service: the game "flowcraft" at
  // 127.0.0.1:25599 on the fakes' version, one coming soon, one news item.
  varuService: string;
  logPaste: string;
  // The maker's downloads, with security rules signed by `testKey` whose one
  // rule warns about Fabric instances with `ruleMessage`, and a newer release
  // of the launcher and the varu command signed with another test key.
  downloads: string;
  // PaperMC's Fill, whose one Paper build of the fakes' version is the fake
  // dev server when the fakes were started with `paper`.
  paperFill: string;
  // The fake dev server's jar itself (empty unless started with `paper`),
  // for the server folders of a workspace.
  devServerJar: string;
  // With `clients`: the stand-in game's Minecraft version (FakeClient as its
  // main class, Fabric and the clients' mods for it, Paper's build of the
  // fake dev server for it on Fill), and a Steward client jar for it.
  clientVersion: string;
  stewardClientJar: string;
  testKey: string;
  ruleMessage: string;
}

// What the fakes serve beyond the defaults: a Java runtime (Mojang's index,
// or an Adoptium archive), a download speed for the metadata service, and
// the fake dev server on Fill.
export interface FakesOptions {
  java?: 'mojang' | 'adoptium';
  bytesPerSecond?: number;
  // The fake dev server as Paper's build on Fill (`paperFill`).
  paper?: boolean;
  // The stand-in game of test clients (see `clientVersion`).
  clients?: boolean;
}

export class Rig {
  private constructor(
    private readonly child: ChildProcess,
    readonly fakes: Fakes,
    readonly home: string,
  ) {}

  get data(): string {
    return join(this.home, 'data');
  }

  // `settings` joins the data folder's settings file.
  static async start(settings: Record<string, unknown> = {}, options: FakesOptions = {}): Promise<Rig> {
    const program = process.env.VARU_WINDOW_FAKES_BIN;
    if (!program) throw new Error('VARU_WINDOW_FAKES_BIN names the program serving the fakes');
    const args = [];
    if (options.java) args.push(`--java=${options.java}`);
    if (options.bytesPerSecond) args.push(`--rate=${options.bytesPerSecond}`);
    if (options.paper) args.push('--paper');
    if (options.clients) args.push('--clients');
    // The stand-in games and servers it compiles run the npm peers of this
    // checkout (tests/peers).
    const child = spawn(program, args, {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, VARU_TEST_SOURCE_DIR: join(__dirname, '../../..') },
    });
    const fakes = await new Promise<Fakes>((done, fail) => {
      const timer = setTimeout(() => fail(new Error('the fakes did not start in time')), 90_000);
      child.once('error', fail);
      child.once('exit', (code) => fail(new Error(`the fakes exited with ${code}`)));
      createInterface({ input: child.stdout! }).once('line', (line) => {
        clearTimeout(timer);
        done(JSON.parse(line) as Fakes);
      });
    });
    const home = mkdtempSync(join(tmpdir(), 'varu-window-'));
    mkdirSync(join(home, 'data'), { recursive: true });
    // The dark theme by setting, and the JDK for the fake game's Java 17.
    writeFileSync(
      join(home, 'data', 'settings.json'),
      JSON.stringify({ theme: 'dark', javaOverrides: { '17': fakes.java }, ...settings }),
    );
    return new Rig(child, fakes, home);
  }

  // The launcher's environment: ours without VARU_ variables, then the data
  // folder and the fakes' addresses; nothing leaves the machine.
  env(extra: Record<string, string> = {}): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = {};
    for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('VARU_') && !k.startsWith('FAKE_GAME')) env[k] = v;
    return Object.assign(env, {
      TMPDIR: tmpdir(),
      VARU_LAUNCHER_HOME: this.data,
      VARU_LOG: 'info',
      VARU_API_URL: 'off',
      VARU_MAKER_DOWNLOADS_URL: 'http://127.0.0.1:9',
      VARU_MOJANG_META_URL: this.fakes.meta,
      VARU_MOJANG_LIBRARIES_URL: this.fakes.libraries,
      VARU_MOJANG_RESOURCES_URL: this.fakes.assets,
      VARU_ADOPTIUM_URL: this.fakes.adoptium,
      VARU_FABRIC_META_URL: this.fakes.fabric,
      VARU_MODRINTH_API_URL: this.fakes.modrinthApi,
      VARU_MODRINTH_CDN_URL: this.fakes.modrinthCdn,
      VARU_MINETRIC_URL: this.fakes.minetric,
      VARU_QUILT_META_URL: 'http://127.0.0.1:9',
      VARU_FORGE_MAVEN_URL: this.fakes.forgeMaven,
      VARU_NEOFORGE_MAVEN_URL: 'http://127.0.0.1:9',
      VARU_FORGE_FILES_URL: this.fakes.forgeFiles,
      VARU_LOG_PASTE_URL: this.fakes.logPaste,
      ...extra,
    });
  }

  // Points the launcher's sign-in at the loopback sign-in services.
  signInEnv(): Record<string, string> {
    const f = this.fakes;
    return {
      VARU_MSA_CLIENT_ID: '6b1e5a2c-4d3f-4a8b-9c7d-2e1f0a9b8c7d',
      // Tokens in the data folder's file: the private session bus has no keychain to wait for.
      VARU_SECRET_STORE: 'file',
      VARU_MICROSOFT_LOGIN_URL: f.microsoft,
      VARU_XBOX_USER_AUTH_URL: f.xbox,
      VARU_XBOX_XSTS_URL: f.xsts,
      VARU_MINECRAFT_SERVICES_URL: f.minecraft,
      VARU_MINECRAFT_SESSION_URL: f.session,
      VARU_MINECRAFT_TEXTURES_URL: f.textures,
    };
  }

  // The maker's downloads with the fakes' signed security rules, and the key
  // they are signed with.
  signedRulesEnv(): Record<string, string> {
    return { VARU_MAKER_DOWNLOADS_URL: this.fakes.downloads, VARU_TEST_TRUSTED_KEY: this.fakes.testKey };
  }

  // A home folder of the rig's own (with XDG's data and config folders in
  // it), for flows that look at what other programs keep there.
  get userHome(): string {
    return join(this.home, 'home');
  }

  homeEnv(): Record<string, string> {
    mkdirSync(this.userHome, { recursive: true });
    return { HOME: this.userHome, XDG_DATA_HOME: join(this.userHome, '.local/share'), XDG_CONFIG_HOME: join(this.userHome, '.config') };
  }

  // Lays out a MultiMC root in `dir` (see fakes.cpp).
  writeMmcRoot(dir: string): void {
    execFileSync(process.env.VARU_WINDOW_FAKES_BIN!, [`--mmc-root=${dir}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  }

  // The launcher's log files (the dev host's previous one too: each start
  // of a host moves the last log aside), then what each dev server and test
  // client wrote, for a failed flow's output.
  logs(): string {
    const files: string[] = [];
    const dir = join(this.data, 'logs');
    if (existsSync(dir)) files.push(...readdirSync(dir).filter((f) => /\.log(\.prev)?$/.test(f)).map((f) => join(dir, f)));
    for (const kind of ['servers', 'clients']) {
      const root = join(this.data, 'dev', kind);
      for (const name of existsSync(root) ? readdirSync(root) : []) {
        for (const log of ['server/logs/latest.log', 'logs/latest.log', 'console.log', 'server/console.out', 'server/console.err', 'console.out', 'console.err']) {
          const path = join(root, name, log);
          if (existsSync(path)) files.push(path);
        }
      }
    }
    return files.map((f) => `== ${f}\n${readFileSync(f, 'utf8')}`).join('\n');
  }

  // Ends the fakes (their standard input closed) and waits for their exit;
  // after `graceMs` they are killed.
  async stopFakes(graceMs = 10_000): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((r) => this.child.once('exit', r));
    this.child.stdin!.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), graceMs);
    await exited;
    clearTimeout(timer);
  }

  // Ends the fakes and every process of the rig's data folder, then has the
  // rig's folder removed (`removeFolder`).
  async stop(): Promise<void> {
    await this.stopFakes();
    await this.endDevHosts();
    void removeFolder(this.home);
  }

  // The processes whose data folder lies under this rig's (the launcher's
  // children, its dev host and what the host runs), other than this one.
  private ownProcesses(): number[] {
    const marker = `VARU_LAUNCHER_HOME=${this.data}`;
    const pids: number[] = [];
    for (const name of readdirSync('/proc')) {
      if (!/^[0-9]+$/.test(name) || Number(name) === process.pid) continue;
      let env: string;
      try {
        env = readFileSync(`/proc/${name}/environ`, 'latin1');
      } catch {
        continue;
      }
      if (env.split('\0').some((e) => e === marker || e.startsWith(`${marker}/`))) pids.push(Number(name));
    }
    return pids;
  }

  // The pid of the dev host serving this rig's data folder, or null while
  // none runs.
  devHostPid(): number | null {
    for (const pid of this.ownProcesses()) {
      try {
        if (live(pid) && readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[1] === '--dev-host') return pid;
      } catch {
        // gone meanwhile
      }
    }
    return null;
  }

  // A launcher in dev mode starts a dev host, which is made to outlive it:
  // every process whose data folder lies under this rig's is ended, and
  // waited for, before the folder goes.
  private async endDevHosts(): Promise<void> {
    const pids = this.ownProcesses();
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    const until = Date.now() + 30_000;
    while (pids.some(live) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    for (const pid of pids.filter(live)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
  }
}

// Removes a rig's folder (tens of thousands of entries after an import:
// seconds on a loaded disk) without holding the flow: it is moved at once
// into the run's trash folder (VARU_WINDOW_TRASH, which run.sh removes at
// the run's end) and removed from there in the background, so an exit of
// the worker before that ends leaves nothing behind. Without a trash folder
// it is removed in the background where it is. Gives the removal, which
// the rig's stop doesn't wait for.
export function removeFolder(folder: string): Promise<void> {
  const trash = process.env.VARU_WINDOW_TRASH;
  let doomed = folder;
  if (trash) {
    try {
      doomed = join(trash, basename(folder));
      renameSync(folder, doomed);
    } catch {
      doomed = folder;
    }
  }
  return rm(doomed, { recursive: true, force: true, maxRetries: 3 }).catch((e) => console.log(`couldn't remove ${doomed}: ${e}`));
}

// Whether the process runs (a zombie doesn't).
function live(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

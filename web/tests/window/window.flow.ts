import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endFlow, fileHolds, provokedToasts, unexpectedToasts } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let home: string;
let driver: Driver;
let s: Session;
// Set once the launcher has quit: its session is gone.
let quit = false;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  home = mkdtempSync(join(tmpdir(), 'varu-window-'));
  // The dark theme by setting, so the shell's colours don't follow the
  // session's light or dark preference.
  mkdirSync(join(home, 'data'), { recursive: true });
  writeFileSync(join(home, 'data', 'settings.json'), JSON.stringify({ theme: 'dark' }));
  const env: NodeJS.ProcessEnv = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('VARU_')) env[k] = v;
  Object.assign(env, {
    TMPDIR: tmpdir(),
    VARU_LAUNCHER_HOME: join(home, 'data'),
    VARU_LOG: 'info',
    // Nothing leaves the machine.
    VARU_API_URL: 'off',
    VARU_MAKER_DOWNLOADS_URL: 'http://127.0.0.1:9',
    VARU_MOJANG_META_URL: 'http://127.0.0.1:9',
  });
  driver = await Driver.start(env);
  s = await Session.open(driver, binary, ['--automation']);
});

afterEach(async () => {
  if (s && !quit) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) =>
  endFlow(suite, quit ? undefined : s, driver, undefined, {
    last: { 'removing the home folder': () => home && rmSync(home, { recursive: true, force: true }) },
  }),
);

describe('the real window', () => {
  it('shows the shell once the page is ready', async () => {
    await s.until<boolean>("return !!document.querySelector('header.titlebar') && !!document.querySelector('nav.rail')");
    expect(await s.run<string>('return document.title')).toBe('Varu Launcher');
    // The page runs on the launcher's own transport, not a fake.
    expect(await s.run<boolean>("return typeof window.__VARU__.invoke === 'function' && !('__FAKE__' in window)")).toBe(true);
    expect(await s.run<string>('return getComputedStyle(document.body).backgroundColor')).toBe('rgb(8, 9, 12)');
  });

  it('tells a framework refusal from a command error over the real bridge', async () => {
    const outcome = await s.runAsync<{ kind: string; value: unknown }[]>(`
      const done = arguments[arguments.length - 1];
      const b = window.__VARU__;
      Promise.allSettled([b.invoke('no_such_command', {}), b.invoke('tray_words', { open: 'x' })]).then((r) =>
        done(r.map((x) => ({ kind: typeof x.reason, value: x.reason }))));
    `);
    expect(outcome).toEqual([
      { kind: 'string', value: 'Command no_such_command not found' },
      { kind: 'string', value: 'command tray_words missing required key quit' },
    ]);
  });

  it('gets a real command error as an error record, with its params', async () => {
    const outcome = await s.runAsync<unknown>(`
      const done = arguments[arguments.length - 1];
      window.__VARU__.invoke('instance_create', { spec: { name: 'x'.repeat(65), gameVersion: '1.21.4' } })
        .then((v) => done({ answered: v }), (e) => done(e));
    `);
    expect(outcome).toMatchObject({ code: 'instance_name_too_long', params: { max: 64 } });
    // The library reads the real, empty list.
    await s.click('[data-testid=rail-library]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=library-empty]')");
  });

  it('keeps inline scripts out under the content security policy', async () => {
    const ran = await s.runAsync<boolean>(`
      const done = arguments[arguments.length - 1];
      window.__inlineRan = false;
      const el = document.createElement('script');
      el.textContent = 'window.__inlineRan = true';
      document.body.appendChild(el);
      setTimeout(() => done(window.__inlineRan), 200);
    `);
    expect(ran).toBe(false);
  });

  it('says once that usage data is on, and stores the choice', async () => {
    // A first run: the settings file doesn't hold the choice yet.
    await s.until<boolean>("return !!document.querySelector('[data-testid=usage-notice]')");
    await s.click('[data-testid=usage-ok]');
    await s.until<boolean>("return !document.querySelector('[data-testid=usage-notice]')");
    const stored = JSON.parse(readFileSync(join(home, 'data', 'settings.json'), 'utf8')) as { usageData?: unknown };
    expect(stored.usageData).toBe(true);
  });

  it('moves between the rail pages', async () => {
    await s.click('[data-testid=rail-library]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=library]')");
    await s.click('[data-testid=rail-settings]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=settings]')");
    await s.click('[data-testid=rail-home]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=home]')");
  });

  it('keeps the library from scrolling sideways at 1280x800', async () => {
    // A card to lay out: the instance stays though its install can't reach
    // the metadata.
    await s.runAsync(`
      const done = arguments[arguments.length - 1];
      window.__VARU__.invoke('instance_create', { spec: { name: 'Wide', gameVersion: '1.21.4' } }).then(() => done(true), () => done(false));
    `);
    await s.click('[data-testid=rail-library]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=instance-card]')");
    const over = await s.run<{ width: number; left: number }>(`
      const page = document.querySelector('.page.library');
      page.scrollLeft = 50;
      return { width: page.scrollWidth - page.clientWidth, left: page.scrollLeft };
    `);
    expect(over).toEqual({ width: 0, left: 0 });
    expect(await provokedToasts(s, [/^Couldn't install Wide: /])).toEqual([]);
  });

  // The session bus has no tray host: with closeToTray on (the default) the
  // close can't hide into a tray nothing shows, so it quits.
  it('quits on close without a tray host, and from its own menu', async () => {
    quit = true;
    // The click's answer may not come back: the window goes with it.
    await s.click('#close').catch(() => {});
    await driver.launcherGone(binary);
    await s.close();
    s = await Session.open(driver, binary, ['--automation']);
    quit = false;
    await s.until<boolean>("return !!document.querySelector('header.titlebar')");
    await s.click('[data-testid=app-menu]');
    quit = true;
    await s.click('[data-testid=app-quit]').catch(() => {});
    await driver.launcherGone(binary);
    await s.close();
  });

  // A web process that dies (here killed, as a crash ends it) would leave
  // the window its last frame: the launcher reloads the page, whose start
  // calls the launcher again. WebKit ends the driver's session with the
  // page's process, so the page is watched through the launcher's log.
  it('brings the page back when its web process is killed', { timeout: 120_000 }, async () => {
    s = await Session.open(driver, binary, ['--automation']);
    await s.until<boolean>("return !!document.querySelector('nav.rail')");
    const log = join(home, 'data', 'logs', 'launcher.log');
    const killed = driver.webProcesses(binary);
    expect(killed.length).toBeGreaterThan(0);
    quit = true;
    for (const pid of killed) process.kill(pid, 'SIGKILL');
    // The end is logged with its reason, then the new page's ready call.
    await fileHolds(
      log,
      (text) => {
        const ended = text.search(/the page's web process ended \([^)]*\): reloading the page/);
        return ended >= 0 && text.indexOf('app_ready ', ended) >= 0 ? true : null;
      },
      'the page did not come back after its web process was killed',
      60_000,
    );
    const now = driver.webProcesses(binary);
    expect(now.length).toBeGreaterThan(0);
    expect(now.some((pid) => killed.includes(pid))).toBe(false);
    // The launcher still runs with its window; the driver's end stops it.
  });
});

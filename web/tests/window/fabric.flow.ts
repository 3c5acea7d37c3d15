// A Fabric instance against the loopback Fabric meta service: its loader
// versions are offered, the instance installs with the loader's profile and
// libraries, and the game starts with them. The maker's security rules,
// signed by the fakes' test key, warn about it in its Content tab, and one
// of its log files is shared through the log-paste service with its
// secrets hidden.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import {
  argAfter,
  clearReport,
  createInstance,
  endFlow,
  exitsSoFar,
  gameDir,
  nextExit,
  openTab,
  readReport,
  recordEvents,
  unexpectedToasts,
  signInWithCode,
  waitInstalled,
} from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  driver = await Driver.start(rig.env({ ...rig.signInEnv(), ...rig.signedRulesEnv() }));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task', 'game_exit']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

let id = '';

describe('a Fabric instance', () => {
  it('installs with the loader the meta service offers and plays with its libraries', async () => {
    id = await createInstance(s, rig, 'Fabric Fields', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, id);
    // The page names the loader and the version the install settled on.
    expect(await s.text('[data-testid=instance-page] .meta')).toContain(`${rig.fakes.version} · Fabric ${rig.fakes.fabricLoader}`);

    await signInWithCode(s, rig);
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    const dir = await gameDir(s, id);
    clearReport(dir);
    const before = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    expect(await nextExit(s, id, before)).toMatchObject({ code: 0, crashed: false });
    expect(argAfter(readReport(dir), '--username')).toBe(rig.fakes.profileName);
    // The loader's libraries came from the profile's maven and sit in the store.
    const stored = (readdirSync(rig.data, { recursive: true }) as string[]).filter((f) => /net\/loader\/lib\d\//.test(f) && f.endsWith('.jar'));
    expect(stored.map((f) => f.slice(f.indexOf('net/loader/'))).sort()).toEqual(['net/loader/lib0/1.0/lib0-1.0.jar', 'net/loader/lib1/1.1/lib1-1.1.jar']);
  });

  it('shows the signed security rules\' warning in its Content tab', async () => {
    expect(id).not.toBe('');
    await openTab(s, 'content');
    const notice = await s.until<string>(
      "const n = document.querySelector('[data-testid=security-notice]'); return n && n.dataset.kind + ': ' + n.textContent",
      30_000,
    );
    expect(notice.startsWith('warn: ')).toBe(true);
    expect(notice).toContain(rig.fakes.ruleMessage);
  });

  it('shares a log file with its secrets hidden and copies its link', async () => {
    expect(id).not.toBe('');
    const dir = await gameDir(s, id);
    mkdirSync(join(dir, 'logs'), { recursive: true });
    const secret = 'flowsecrettoken0123456789';
    writeFileSync(
      join(dir, 'logs', '2025-01-02-1.log'),
      `[12:00:00] [main/INFO]: Loading Minecraft ${rig.fakes.version}\n[12:00:01] [main/INFO]: launch --accessToken ${secret} --version x\n`,
    );
    await openTab(s, 'logs');
    await s.click('[data-testid=logs-tab] .refresh');
    await s.until<boolean>("return !!document.querySelector('[data-testid=log-file][data-file=\"logs/2025-01-02-1.log\"]')");
    await s.click('[data-testid=log-file][data-file="logs/2025-01-02-1.log"]');
    await s.click('[data-testid=log-share]');
    const url = await s.until<string>("return document.querySelector('[data-testid=log-shared-url]')?.textContent", 30_000);
    expect(url.startsWith(rig.fakes.logPaste)).toBe(true);
    // What the service was given: the log, without the token.
    const shared = await (await fetch(url)).text();
    expect(shared).toContain(`Loading Minecraft ${rig.fakes.version}`);
    expect(shared).not.toContain(secret);
    // The copy puts the link on the display's clipboard: the page says so
    // once the copy command has answered, which it does when the clipboard
    // holds the text.
    await s.click('[data-testid=log-shared-copy]');
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent === 'Copied the link.')",
    );
    expect(execFileSync('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5_000, encoding: 'utf8' })).toBe(url);
  });
});

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import {
  badge,
  createInstance,
  endFlow,
  exitsSoFar,
  nextExit,
  openTab,
  provokedToasts,
  recordEvents,
  seen,
  setGameEnv,
  signInWithCode,
  storedSettings,
  type TaskSeen,
  unexpectedToasts,
  waitInstalled,
} from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let id: string;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  driver = await Driver.start(rig.env(rig.signInEnv()));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task', 'instance_state', 'game_exit', 'login_device_code']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The texts of the live console's rows in view.
function consoleText(): Promise<string> {
  return s.run<string>("return document.querySelector('[data-testid=console]')?.textContent ?? ''");
}

// The states the instance went through since the `from`th state event.
async function statesSince(from: number): Promise<string[]> {
  const all = await seen<{ instanceId: string; state: string }>(s, 'instance_state');
  return all.filter((e) => e.instanceId === id).slice(from).map((e) => e.state);
}

async function stateCount(): Promise<number> {
  return (await statesSince(0)).length;
}

describe('a game against the loopback services', () => {
  it('creates an instance and shows its install to the end', async () => {
    id = await createInstance(s, rig, 'Flow World');
    expect(id).toBe('flow-world');

    // The install runs to its end and the instance becomes ready.
    await waitInstalled(s, id);
    const tasks = (await seen<TaskSeen>(s, 'task')).filter((t) => t.instanceId === id);
    // Progress arrived on the way, never past its total.
    const progress = tasks.filter((t) => t.state === 'running' && t.progress).map((t) => t.progress!);
    expect(progress.length).toBeGreaterThan(0);
    for (const p of progress) if (p.total !== undefined) expect(p.done).toBeLessThanOrEqual(p.total);
    expect(tasks.some((t) => t.state === 'failed')).toBe(false);

    // The tasks popover keeps the finished install with its title, which
    // names the instance as the player named it.
    await s.click('[data-testid=tasks-button]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=tasks-popover]')");
    const rows = await s.run<{ state: string; text: string }[]>(
      "return [...document.querySelectorAll('[data-testid=task]')].map((r) => ({ state: r.dataset.state, text: r.textContent }))",
    );
    expect(rows.filter((r) => r.state === 'done').map((r) => r.text)).toContainEqual(expect.stringContaining('Installing Flow World'));
    expect(rows.some((r) => r.text.includes('flow-world'))).toBe(false);
    await s.click('[data-testid=tasks-button]');
  });

  it('signs in by device code: the game needs an account', async () => {
    await signInWithCode(s, rig);
    expect((await seen<{ userCode: string }>(s, 'login_device_code')).map((e) => e.userCode)).toEqual(['ABCD-EFGH']);
    await s.until<boolean>(
      `return (document.querySelector('[data-testid=account-chip]')?.textContent ?? '').includes(${JSON.stringify(rig.fakes.profileName)})`,
    );
  });

  it('plays the game: its lines in the live console, then its exit', async () => {
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    await openTab(s, 'logs');
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=console-empty]')")).toBe(true);
    const states = await stateCount();
    const exits = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');

    // The game's own lines, from both of its streams, while the page stays
    // on the console.
    await s.until<boolean>(
      "const t = document.querySelector('[data-testid=console]')?.textContent ?? ''; return t.includes('Fake game starting') && t.includes('a line on the error stream')",
      30_000,
    );
    const exit = await nextExit(s, id, exits);
    expect(exit).toMatchObject({ code: 0, crashed: false });
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'");
    const through = await statesSince(states);
    expect(through[0]).toBe('launching');
    expect(through.at(-1)).toBe('idle');
    expect(through).not.toContain('crashed');
    // The lines stay in the console after the exit, the Play button is back.
    expect(await consoleText()).toContain('Fake game starting');
    await s.until<boolean>("const b = document.querySelector('[data-testid=play]'); return !!b && !b.disabled");

    // The console went to the instance's log file too, which the tab reads.
    await s.click('[data-testid=logs-tab] .refresh');
    await s.until<boolean>("return !!document.querySelector('[data-testid=log-file][data-file=\"varu-console.log\"]')");
    await s.click('[data-testid=log-file][data-file="varu-console.log"]');
    await s.until<boolean>(
      "return (document.querySelector('[data-testid=log-text]')?.textContent ?? '').includes('Fake game starting')",
    );
  });

  it('stops a running game from its page', async () => {
    // Saves one after another keep each other's settings.
    await openTab(s, 'settings');
    await s.type('[data-testid=jvm-args]', '-Dvaru.flow=kept');
    await s.click('[data-testid=settings-save]');
    await s.until<boolean>("return document.querySelector('[data-testid=settings-save]')?.disabled === true");
    // The game says its window is up, then waits to be stopped.
    await setGameEnv(s, id, { FAKE_GAME_MODE: 'wait', FAKE_GAME_SAY: '[12:00:01] [Render thread/INFO]: Backend library: LWJGL version 3.3.3' });
    expect((await storedSettings(s, id)).jvmArgs).toBe('-Dvaru.flow=kept');
    await openTab(s, 'logs');
    const exits = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    // A new launch starts the console afresh.
    await s.until<boolean>("return (document.querySelector('[data-testid=console]')?.textContent ?? '').includes('waiting')", 30_000);
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Running'");
    expect(await exitsSoFar(s, id)).toBe(exits);

    await s.until<boolean>("const b = document.querySelector('[data-testid=stop]'); return !!b && !b.disabled");
    await s.click('[data-testid=stop]');
    const exit = await nextExit(s, id, exits);
    expect(exit.crashed).toBe(false);
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'");
    await openTab(s, 'overview');
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=crash-panel]')")).toBe(false);
  });

  it('shows the crash panel when the game crashes, and opens its report', async () => {
    await setGameEnv(s, id, { FAKE_GAME_EXIT: '1', FAKE_GAME_CRASH_REPORT: '1' });
    // Played from the library: a toast there leads to the crash panel.
    await s.click('[data-testid=rail-library]');
    const exits = await exitsSoFar(s, id);
    await s.click(`[data-testid=instance-card][data-id=${id}] [data-testid=play]`);

    const exit = await nextExit(s, id, exits);
    expect(exit).toMatchObject({ code: 1, crashed: true });
    expect(exit.crashReportPath).toMatch(/\/crash-reports\/crash-[^/]+-client\.txt$/);
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=toast]')].some((t) => t.textContent.includes('Flow World crashed.'))",
    );
    await s.click('[data-testid=toast] a.action');
    await s.until<boolean>("return !!document.querySelector('[data-testid=crash-panel]')");
    expect(await badge(s)).toBe('Crashed');
    const panel = await s.text('[data-testid=crash-panel]');
    expect(panel).toContain('The game crashed');
    expect(panel).toContain('Exit code 1');
    // A cause in words (the analysis's, or the words for none), never an
    // empty line or a value the page couldn't read.
    const cause = await s.text('[data-testid=crash-cause]');
    expect(cause).toMatch(/[A-Za-z]{3}/);
    expect(cause).not.toMatch(/undefined|null|\[object|^[a-z]+(_[a-z]+)+$/);

    // The report opens in the Logs tab.
    await s.click('[data-testid=crash-report]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=tab-logs].active')");
    await s.until<boolean>(
      "return (document.querySelector('[data-testid=log-text]')?.textContent ?? '').includes('---- Minecraft Crash Report ----')",
    );
    expect(await s.run<string>("return document.querySelector('[data-testid=log-file].active')?.dataset.file")).toMatch(
      /^crash-reports\/crash-.+-client\.txt$/,
    );

    // The next launch clears the panel.
    await setGameEnv(s, id, {});
    await openTab(s, 'overview');
    const again = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    await nextExit(s, id, again);
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'");
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=crash-panel]')")).toBe(false);
    expect(await provokedToasts(s, [/^Flow World crashed\./])).toEqual([]);
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  // Every task event the page gets, kept for the checks below.
  await s.runAsync(`
    const done = arguments[arguments.length - 1];
    window.__flowTasks = [];
    window.__VARU__.listen('task', (e) => window.__flowTasks.push(e.payload)).then(() => done(null));
  `);
});

afterAll(async (suite) => {
  // The launcher's own output, shown when a flow failed.
  const failed = suite.tasks.some((t) => t.result?.state === 'fail');
  if (failed) console.log(driver?.output.join(''), rig?.logs());
  await s?.close();
  await driver?.stop();
  await rig?.stop();
});

interface SeenTask {
  kind: string;
  instanceId?: string;
  state: string;
  progress?: { done: number; total?: number; unit?: string };
}

describe('a game against the loopback services', () => {
  it('creates an instance and shows its install to the end', async () => {
    await s.click('[data-testid=rail-library]');
    await s.click('[data-testid=new-instance]');
    await s.type('[data-testid=ni-name]', 'Flow World');
    // The versions come from the fake metadata service.
    await s.until<boolean>(
      `const v = document.querySelector('[data-testid=ni-version]');
       return !!v && !v.disabled && v.value === ${JSON.stringify(rig.fakes.version)}`,
    );
    await s.click('[data-testid=ni-create]');
    await s.until<boolean>("return document.querySelector('[data-testid=instance-page]')?.dataset.id === 'flow-world'");
    await s.until<boolean>("return document.querySelector('[data-testid=instance-name]')?.textContent === 'Flow World'");

    // The install runs to its end and the instance becomes ready.
    await s.until<boolean>(
      "return (window.__flowTasks ?? []).some((t) => t.instanceId === 'flow-world' && t.state === 'done')",
      45_000,
    );
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'");
    const seen = await s.run<SeenTask[]>("return window.__flowTasks.filter((t) => t.instanceId === 'flow-world')");
    // Progress arrived on the way, never past its total.
    const progress = seen.filter((t) => t.state === 'running' && t.progress).map((t) => t.progress!);
    expect(progress.length).toBeGreaterThan(0);
    for (const p of progress) if (p.total !== undefined) expect(p.done).toBeLessThanOrEqual(p.total);
    expect(seen.some((t) => t.state === 'failed')).toBe(false);

    // The tasks popover keeps the finished install with its title.
    await s.click('[data-testid=tasks-button]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=tasks-popover]')");
    const rows = await s.run<{ state: string; text: string }[]>(
      "return [...document.querySelectorAll('[data-testid=task]')].map((r) => ({ state: r.dataset.state, text: r.textContent }))",
    );
    expect(rows.some((r) => r.state === 'done' && r.text.includes('flow-world'))).toBe(true);
    await s.click('[data-testid=tasks-button]');
  });
});

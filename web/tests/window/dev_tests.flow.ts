// Bot tests in the real window, against the launcher's own dev host and the
// stand-in game (FakeClient running the stand-in Steward client mod): a dev
// server of the stand-in's version runs with its game port served by an
// independent Minecraft protocol server; a pasted scenario of one wandering
// bot runs from spawning to done, passes, and its report renders; a second
// run asked for while a long one runs is refused with the running run named,
// and the long run, canceled, ends CANCELED.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { endFlow, unexpectedToasts, setValue, startClientsFlow, startGameServer, textOf } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let serverId: string;
let portBase: number;

interface RunSeen {
  id: string;
  phase: string;
  verdict?: string;
}

beforeAll(async () => {
  ({ rig, driver, s, portBase } = await startClientsFlow(binary, ['dev_test']));
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// Pastes the scenario into the run form (its duration overridden when
// given) and presses Run.
async function runPasted(scenario: Record<string, unknown>, durationS = ''): Promise<void> {
  await s.click('[data-testid=tests-source-json]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=tests-json]')");
  await setValue(s, '[data-testid=tests-json]', JSON.stringify(scenario));
  await setValue(s, '[data-testid=tests-duration]', durationS);
  await s.until<boolean>("const b = document.querySelector('[data-testid=tests-run]'); return !!b && !b.disabled", 20_000);
  await s.click('[data-testid=tests-run]');
}

// The phases the host's events gave the run, in order, repeats folded.
async function phasesOf(id: string): Promise<string[]> {
  const events = await s.run<RunSeen[]>('return window.__flowEvents.dev_test');
  return events.filter((e) => e.id === id).map((e) => e.phase).filter((p, i, all) => i === 0 || all[i - 1] !== p);
}

// The id of the run the page shows once it is in `phase`.
function shownRun(phase: string, timeoutMs: number): Promise<string> {
  return s.until<string>(
    `const events = window.__flowEvents.dev_test;
     const view = document.querySelector('[data-testid=tests-run-view]');
     return view?.dataset.phase === arguments[0] && events.length > 0 && events[events.length - 1].id;`,
    timeoutMs,
    phase,
  );
}

describe('bot tests', () => {
  it('start a dev server whose game port lets offline players in', { timeout: 240_000 }, async () => {
    serverId = await startGameServer(s, rig, portBase, 'Flow Bots');
    // The template's mods come at once (the test clients' flow holds one back).
    expect((await fetch(`${rig.fakes.modrinthCdn}/fake/release-client-mods`)).status).toBe(204);
  });

  it('runs a pasted scenario from spawning to a passed report', { timeout: 480_000 }, async () => {
    await s.run("location.hash = '#/dev/tests'");
    await s.until<boolean>("return !!document.querySelector('[data-testid=tests-run-form]') && !!document.querySelector('[data-testid=tests-runs]')", 30_000);
    await runPasted({ server: serverId, bots: 1, duration_s: 5, behaviors: [{ wander: {} }] });
    const id = await shownRun('done', 420_000);
    expect(await textOf(s, '[data-testid=tests-verdict]')).toBe('PASSED');
    const phases = await phasesOf(id);
    expect(phases[0]).toBe('spawning');
    expect(phases).toContain('running');
    expect(phases[phases.length - 1]).toBe('done');
    // The report, read back once the run is done, renders its Markdown.
    await s.until<boolean>("return (document.querySelector('[data-testid=tests-report-body]')?.textContent ?? '').includes('PASSED')", 30_000);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=tests-report-body] script').length")).toBe(0);
    await s.click('[data-testid=tests-report-json]');
    await s.until<boolean>(`return (document.querySelector('[data-testid=tests-report-raw]')?.textContent ?? '').includes(${JSON.stringify(id)})`, 10_000);
  });

  it('refuses a second run while one runs, and ends a canceled run CANCELED', { timeout: 480_000 }, async () => {
    await runPasted({ server: serverId, bots: 1, duration_s: 5, behaviors: [{ wander: {} }] }, '600');
    const id = await shownRun('running', 420_000);
    // Run again while it runs: the host names the running run, and the page
    // offers to open it and keeps showing it.
    await runPasted({ server: serverId, bots: 1, duration_s: 5, behaviors: [{ wander: {} }] });
    await s.until<boolean>("return document.querySelector('[data-testid=tests-run-error]')?.dataset.code === 'dev_test_busy'", 30_000);
    expect(await textOf(s, '[data-testid=tests-run-error]')).toContain(id);
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=tests-open-running]')")).toBe(true);
    expect(await s.run<string>("return document.querySelector('[data-testid=tests-run-view]')?.dataset.phase")).toBe('running');

    // "Canceling" may show only for a moment: the page notes it when it comes.
    await s.run(
      `window.__sawCanceling = false;
       new MutationObserver(() => {
         if (document.querySelector('[data-testid=tests-canceling]')) window.__sawCanceling = true;
       }).observe(document.body, { childList: true, subtree: true });`,
    );
    await s.click('[data-testid=tests-cancel]');
    await shownRun('done', 240_000);
    expect(await textOf(s, '[data-testid=tests-verdict]')).toBe('CANCELED');
    expect(await s.run<boolean>('return window.__sawCanceling')).toBe(true);
    const events = (await s.run<RunSeen[]>('return window.__flowEvents.dev_test')).filter((e) => e.id === id);
    expect(events[events.length - 1].verdict).toBe('canceled');
    // Its report, in the Markdown tab again (the last run's was left on JSON).
    await s.until<boolean>("return !!document.querySelector('[data-testid=tests-report-md]')", 30_000);
    await s.click('[data-testid=tests-report-md]');
    await s.until<boolean>("return (document.querySelector('[data-testid=tests-report-body]')?.textContent ?? '').includes('CANCELED')", 30_000);
  });
});

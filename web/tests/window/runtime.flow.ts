// A computer without a Java: the first install fetches the game's Java
// runtime itself, from Mojang's runtime index or, where that has none for
// this computer, as an Adoptium archive; Settings › Java then lists it as
// managed, and the game plays with it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import {
  badge,
  clearReport,
  createInstance,
  exitsSoFar,
  gameDir,
  nextExit,
  readReport,
  recordEvents,
  unexpectedToasts,
  seen,
  signInWithCode,
  type TaskSeen,
} from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

describe.each([
  ['mojang', 'java-runtime-gamma'],
  ['adoptium', 'adoptium-17-x64'],
] as const)("the game's Java fetched from the %s fake", (road, folder) => {
  let rig: Rig;
  let driver: Driver;
  let s: Session;
  let id: string;

  beforeAll(async () => {
    if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
    rig = await Rig.start({ javaOverrides: {} }, { java: road });
    driver = await Driver.start(rig.env(rig.signInEnv()));
    s = await Session.open(driver, binary, ['--automation']);
    await s.until<boolean>("return !!document.querySelector('nav.rail')");
    await recordEvents(s, ['task', 'game_exit']);
  });

  afterAll(async (suite) => {
    if (suite.tasks.some((t) => t.result?.state === 'fail')) console.log(driver?.output.join(''), rig?.logs());
    await s?.close();
    await driver?.stop();
    await rig?.stop();
  });

  it('installs the game and its Java, and lists the Java as managed', async () => {
    id = await createInstance(s, rig, `Fetched ${road}`);
    const ended = await s.until<TaskSeen>(
      `return window.__flowEvents.task.find((t) => t.instanceId === ${JSON.stringify(id)} && t.state !== 'running')`,
      90_000,
    );
    expect(ended.state).toBe('done');
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'", 20_000);
    expect(await unexpectedToasts(s)).toEqual([]);

    await s.click('[data-testid=rail-settings]');
    await s.click('[data-testid=settings-nav-java]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=java-managed] li')", 20_000);
    const managed = await s.run<string[]>("return [...document.querySelectorAll('[data-testid=java-managed] li')].map((l) => l.textContent)");
    expect(managed).toHaveLength(1);
    expect(managed[0]).toContain('Java 17');
    expect(managed[0]).toContain(`${rig.data}/java/${folder}`);
  });

  it('plays the game with the fetched Java', async () => {
    await signInWithCode(s, rig);
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    expect(await badge(s)).toBe('Ready');
    const dir = await gameDir(s, id);
    clearReport(dir);
    const before = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    expect(await nextExit(s, id, before)).toMatchObject({ code: 0, crashed: false });
    // The fetched runtime's `java` started the game.
    expect(readReport(dir).env.FLOW_JAVA).toBe(road);
    expect((await seen<TaskSeen>(s, 'task')).filter((t) => t.instanceId === id && t.state === 'failed')).toEqual([]);
  });
});

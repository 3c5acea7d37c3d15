// A fresh user without a Java set anywhere: the first install fails and says
// so (card, page, toast), Settings › Java offers the machine's Java, and
// "Try again" then installs the game.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { badge, createInstance, endFlow, recordEvents, seen, type TaskSeen } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let id: string;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start({ javaOverrides: {} });
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task']);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

async function installEnded(state: 'failed' | 'done', timeoutMs = 60_000): Promise<TaskSeen> {
  return s.until<TaskSeen>(
    `return window.__flowEvents.task.find((t) => t.instanceId === ${JSON.stringify(id)} && t.state === ${JSON.stringify(state)})`,
    timeoutMs,
  );
}

describe('the first install without a Java set', () => {
  it('fails and shows as failed, with its reason and Try again', async () => {
    id = await createInstance(s, rig, 'Fresh Start');
    await installEnded('failed');
    await s.until<boolean>("return document.querySelector('[data-testid=instance-page] [data-testid=state-badge]')?.textContent.trim() === 'Install failed'");
    const reason = await s.text('[data-testid=install-reason]');
    expect(reason).toMatch(/[A-Za-z]{4}/);
    expect(reason).not.toMatch(/undefined|null|\[object/);
    await s.find('[data-testid=install-retry]');
    // Said on the page with its Try again: no toast says it again.
    expect(
      await s.run<boolean>(
        "return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent.startsWith(\"Couldn't install Fresh Start\"))",
      ),
    ).toBe(false);
    await s.click('[data-testid=rail-library]');
    await s.until<boolean>(
      `return document.querySelector('[data-testid=instance-card][data-id=${id}] [data-testid=state-badge]')?.textContent.trim() === 'Install failed'`,
    );
    expect(await s.run<number>(`return document.querySelectorAll('[data-testid=instance-card][data-id=${id}] [data-testid=play]').length`)).toBe(0);
  });

  it("installs with the machine's Java once Settings › Java has it", async () => {
    await s.click('[data-testid=rail-settings]');
    await s.click('[data-testid=settings-nav-java]');
    const java = JSON.stringify(rig.fakes.java);
    // The machine's Javas are listed; the Java 17 row takes the fake game's.
    await s.until<boolean>(`return [...document.querySelectorAll('[data-testid=java-override-17] option')].some((o) => o.value === ${java})`, 20_000);
    await s.run(
      `const sel = document.querySelector('[data-testid=java-override-17]'); sel.value = ${java}; sel.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await s.until<boolean>(
      `return document.querySelector('[data-testid=java-override-17]')?.value === ${java} && !document.querySelector('[data-testid=java-override-17]').disabled`,
    );

    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}] [data-testid=install-retry]`);
    await installEnded('done');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    await s.until<boolean>("return document.querySelector('[data-testid=state-badge]')?.textContent.trim() === 'Ready'", 20_000);
    expect(await badge(s)).toBe('Ready');
    expect((await seen<TaskSeen>(s, 'task')).filter((t) => t.instanceId === id && t.state === 'done')).toHaveLength(1);
  });
});

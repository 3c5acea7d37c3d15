// An install that failed, was stopped or never finished shows as such on the
// card, on the instance page and in the tasks popover, with its reason and a
// way to run it again; never as "Ready".
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen } from './harness';
import { commandError, summary, taskRecord } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const notInstalled = summary({ id: 'sky', name: 'Sky Ü', installed: false });
const title = { code: 'install', params: { name: 'Sky Ü' } };
const failed = taskRecord({
  id: '5',
  instanceId: 'sky',
  state: 'failed',
  title,
  error: commandError('java_unavailable', 'No Java 21 is available.', { params: { major: 21 }, detail: 'searched /usr/lib/jvm' }),
});
const repairTask = taskRecord({ id: '6', instanceId: 'sky', kind: 'install', title: { code: 'repair', params: { name: 'Sky Ü' } } });

describe('an install that did not finish', () => {
  const cases = [
    { name: 'failed', tasks: [failed], badge: 'Install failed', reason: /Java 21/, button: 'Try again' },
    { name: 'was stopped', tasks: [{ ...failed, state: 'cancelled', error: undefined }], badge: 'Install stopped', reason: /stopped before it finished/, button: 'Try again' },
    { name: 'never ran to its end (no task known)', tasks: [], badge: 'Not installed', reason: /aren't installed yet/, button: 'Install' },
  ] as const;

  for (const c of cases)
    it(`shows on the card and the page when it ${c.name}, and runs again`, async () => {
      const s = await openScreen(browser, {
        handlers: { instance_list: { value: [notInstalled] }, tasks_list: { value: c.tasks }, instance_get: { value: notInstalled }, instance_repair: { value: repairTask } },
      });
      const card = s.page.locator('[data-id=sky]');
      await expect.poll(() => card.getByTestId('state-badge').textContent()).toBe(c.badge);
      expect(await card.getByTestId('install-reason').textContent()).toMatch(c.reason);
      // The card offers the install, not Play.
      expect(await card.getByTestId('play').count()).toBe(0);
      expect(await card.getByTestId('install-retry').textContent()).toBe(c.button);
      await card.getByTestId('install-retry').click();
      expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'sky' });
      // Once the install runs again the card stops saying it didn't finish.
      await expect.poll(() => card.getByTestId('install-problem').count()).toBe(0);
      await s.close();

      // The page says the same, once, without "Ready".
      const p = await openScreen(browser, {
        hash: '#/instance/sky/overview',
        handlers: { instance_list: { value: [notInstalled] }, tasks_list: { value: c.tasks }, instance_get: { value: notInstalled }, instance_repair: { value: repairTask } },
      });
      const header = p.testid('instance-page').locator('header');
      await expect.poll(() => header.getByTestId('state-badge').allTextContents()).toEqual([c.badge]);
      expect(await header.textContent()).not.toContain('Ready');
      expect(await p.testid('install-reason').textContent()).toMatch(c.reason);
      await p.testid('install-retry').click();
      await p.waitForCall('instance_repair');
      await p.close();
    });

  it('says a failure that happens while the page is open once, with Try again: on the card, else in a toast until the card shows it', async () => {
    const running = { ...failed, state: 'running' as const, error: undefined, progress: { done: 10, total: 100, unit: 'bytes' as const } };
    const reason = "Couldn't install Sky Ü: No Java 21 is available for this computer.";
    for (const hash of ['#/library', '#/instance/sky/overview', '#/settings']) {
      const s = await openScreen(browser, {
        hash,
        handlers: { instance_list: { value: [{ ...notInstalled, state: 'installing' }] }, instance_get: { value: { ...notInstalled, state: 'installing' } }, tasks_list: { value: [running] }, instance_repair: { value: repairTask } },
      });
      await s.page.locator('main h1, main h2').first().waitFor();
      await s.emit('instance_state', { instanceId: 'sky', state: 'idle' });
      await s.emit('task', failed);
      await s.emit('task', failed); // a duplicate final record says nothing more
      if (hash === '#/settings') {
        // No place of this page says it: a toast does, with its Try again.
        await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([reason]);
        expect(await s.testid('toast').getByTestId('details-toggle').textContent()).toBe('Show details');
        // Once the card says it, the toast goes.
        await s.page.evaluate(() => (location.hash = '#/library'));
      }
      await expect.poll(() => s.testid('install-reason').textContent(), { message: hash }).toMatch(/Java 21/);
      await expect.poll(() => s.testid('toast').count(), { message: hash }).toBe(0);
      expect(await s.testid('install-retry').count(), hash).toBe(1);
      await s.testid('install-retry').click();
      expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'sky' });
      await s.close();
    }
  });

  it("says a failure in a toast with Try again when it isn't said where the player is", async () => {
    const running = { ...failed, state: 'running' as const, error: undefined };
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: { instance_list: { value: [{ ...notInstalled, state: 'installing' }] }, tasks_list: { value: [running] }, instance_repair: { value: repairTask } },
    });
    await s.testid('settings').waitFor();
    await s.emit('instance_state', { instanceId: 'sky', state: 'idle' });
    await s.emit('task', failed);
    await expect.poll(() => s.testid('toast').count()).toBe(1);
    await s.testid('toast-action').click();
    expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'sky' });
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('has Try again on a failed install in the popover, and clears finished tasks at once', async () => {
    const done = taskRecord({ id: '3', state: 'done', kind: 'copy', title: { code: 'copy', params: { name: 'Other' } } });
    const otherFailed = taskRecord({ id: '4', state: 'failed', kind: 'world_backup', title: { code: 'worldBackup', params: { world: 'W' } }, error: commandError('io', 'Disk full.') });
    const s = await openScreen(browser, {
      handlers: { instance_list: { value: [notInstalled] }, tasks_list: { value: [failed, done, otherFailed] }, instance_repair: { value: repairTask } },
    });
    await s.testid('tasks-button').click();
    const row = (id: string) => s.page.locator(`[data-testid=task][data-task-id="${id}"]`);
    await row('5').waitFor();
    // Only the install has a command that runs it again.
    expect(await row('4').getByTestId('task-retry').count()).toBe(0);
    await row('5').getByTestId('task-retry').click();
    expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'sky' });
    await s.testid('tasks-clear').click();
    await expect.poll(() => s.testid('task').evaluateAll((els) => els.map((e) => e.getAttribute('data-state')))).toEqual(['running']);
    await s.close();
  });

  it('takes the failure and its red count away once its Try again succeeds', async () => {
    const otherFailed = taskRecord({ id: '4', state: 'failed', kind: 'world_backup', title: { code: 'worldBackup', params: { world: 'W' } }, error: commandError('io', 'Disk full.') });
    const s = await openScreen(browser, {
      handlers: { instance_list: { value: [notInstalled] }, tasks_list: { value: [failed, otherFailed] }, instance_repair: { value: repairTask } },
    });
    const failedCount = s.testid('tasks-button').locator('.count.failed');
    await expect.poll(() => failedCount.textContent()).toBe('2');
    await s.testid('tasks-button').click();
    const rows = () => s.testid('task').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-task-id')} ${e.getAttribute('data-state')}`));
    await s.page.locator('[data-testid=task][data-task-id="5"]').getByTestId('task-retry').click();
    await s.waitForCall('instance_repair');
    // The retry stands in for the failure it runs again; the other stays.
    await expect.poll(rows).toEqual(['6 running', '4 failed']);
    expect(await failedCount.textContent()).toBe('1');
    await s.emit('task', { ...repairTask, state: 'done' });
    await expect.poll(rows).toEqual(['6 done', '4 failed']);
    expect(await failedCount.textContent()).toBe('1');
    expect(await s.testid('task-retry').count()).toBe(0);
    await s.close();
  });

  it("names the dev host's failed Java tasks in its words, and a later run that succeeds takes their red count away", async () => {
    const java = (n: number, state: 'running' | 'failed' | 'done') =>
      taskRecord({
        id: String(1_000_000_000 + n),
        kind: 'java',
        state,
        title: { code: 'prepareJava', params: { major: 21 } },
        ...(state === 'running' ? { stage: { code: 'downloadingJava', params: { major: 21 } } } : {}),
        ...(state === 'failed' ? { error: commandError('dev_java_unavailable', 'No Java 21.', { params: { major: 21 } }) } : {}),
      });
    const s = await openScreen(browser, { handlers: { tasks_list: { value: [java(1, 'failed')] } } });
    const failedCount = s.testid('tasks-button').locator('.count.failed');
    await expect.poll(() => failedCount.textContent()).toBe('1');
    await s.testid('tasks-button').click();
    expect(await s.testid('task').locator('.title').allTextContents()).toEqual(['Preparing Java 21']);
    // A second start fails again: one failure stands, the newest.
    await s.emit('task', java(2, 'running'));
    await expect.poll(() => s.testid('task-stage').textContent()).toBe('Downloading Java 21');
    await s.emit('task', java(2, 'failed'));
    await expect.poll(() => s.testid('task').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-task-id')} ${e.getAttribute('data-state')}`))).toEqual(['1000000002 failed']);
    expect(await failedCount.textContent()).toBe('1');
    // A third that succeeds takes the failure and the count away.
    await s.emit('task', java(3, 'running'));
    await s.emit('task', java(3, 'done'));
    await expect.poll(() => failedCount.count()).toBe(0);
    await s.close();
  });
});

// Modpacks from Browse and links, and the pending updates of followed packs
// on Home and the library cards.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen } from './harness';
import { commandError, instanceAndTask, packUpdate, projectView, summary, taskRecord, versionView } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const pack = projectView({ id: 'P1', slug: 'sky-pack', title: 'Sky Pack', projectType: 'modpack' });
const versions = [versionView({ id: 'v2', projectId: 'P1', versionNumber: '2.0.0' }), versionView({ id: 'v1', projectId: 'P1', versionNumber: '1.0.0' })];
const made = summary({ id: 'sky-pack-2', name: 'My Sky', state: 'installing', installed: false, source: { kind: 'modrinth', projectId: 'P1', versionId: 'v1' } });
// The project page of the pack, with what a test adds.
function packPage(more: Record<string, unknown> = {}) {
  return {
    modrinth_project: { value: pack },
    modrinth_versions: { value: versions },
    modrinth_search: { value: { hits: [], total: 0, offset: 0, limit: 20 } },
    ...more,
  } as never;
}
const installTask = taskRecord({ id: '40', kind: 'modpack_install', instanceId: 'sky-pack-2', title: { code: 'install', params: { name: 'My Sky' } }, progress: { done: 1, total: 4, unit: 'items' } });

describe('installing a modpack', () => {
  it('installs the picked version under its id, goes to the new instance and follows its task', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/modpack/sky-pack',
      handlers: packPage({ modpack_install: { value: instanceAndTask(made, installTask) }, instance_get: { value: made } }),
    });
    await s.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-install]').click();
    expect(await s.testid('modpack-install-dialog').locator('h2').textContent()).toBe('Install Sky Pack 1.0.0');
    await s.testid('modpack-install-name').fill('  My Sky ');
    // One click, one call: the button is off while the call runs.
    await s.set('modpack_install', { hold: true });
    await s.testid('modpack-install-go').click();
    await s.waitForCall('modpack_install');
    expect(await s.testid('modpack-install-go').isDisabled()).toBe(true);
    await s.release('modpack_install', { value: instanceAndTask(made, installTask) });
    // The slug opened the page; the call names the project's id, and the
    // route the answer's instance.
    expect((await s.calls('modpack_install')).map((c) => c.args)).toEqual([{ projectId: 'P1', versionId: 'v1', name: 'My Sky' }]);
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/sky-pack-2/overview');
    await s.testid('tasks-button').click();
    await s.testid('tasks-popover').locator('[data-testid=task][data-task-id="40"]').waitFor();

    // The install fails: the back end removes the instance, the error stays.
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.emit('instances_changed', [made]);
    await s.page.locator('[data-testid=instance-card][data-id=sky-pack-2] [data-testid=card-progress]').waitFor();
    const failed = { ...installTask, state: 'failed', error: commandError('modpack_insufficient_space', 'Not enough space.', { params: { needed: 3_200_000_000, free: 1_500_000_000 } }) };
    await s.emit('task', failed);
    await s.emit('instances_changed', []);
    await expect.poll(() => s.testid('instance-card').count()).toBe(0);
    if ((await s.testid('tasks-popover').count()) === 0) await s.testid('tasks-button').click();
    expect(await s.testid('tasks-popover').locator('[data-testid=task][data-task-id="40"] [data-testid=task-error]').textContent()).toBe(
      'Not enough disk space: this modpack needs 3.2 GB and 1.5 GB is free.',
    );
    await s.close();
  });

  it('words a failed pack install as failed on the card and in the popover, each with Try again, and not again in a toast', async () => {
    // The pack came in but its game install failed: the instance stays.
    const kept = { ...made, state: 'idle' as const };
    const s = await openScreen(browser, { hash: '#/library', handlers: { instance_list: { value: [kept] }, instance_repair: { value: taskRecord({ id: '41', instanceId: 'sky-pack-2' }) } } });
    await s.emit('task', installTask);
    await s.emit('task', { ...installTask, state: 'failed', error: commandError('version_not_found', 'Minecraft 9.9 doesn\'t exist.', { params: { minecraft: '9.9' } }) });
    const card = s.page.locator('[data-testid=instance-card][data-id=sky-pack-2]');
    await card.locator('[data-testid=install-problem][data-kind=failed]').waitFor();
    expect(await card.getByTestId('install-reason').textContent()).toBe('Minecraft 9.9 doesn\'t exist.');
    expect(await s.testid('toast').count()).toBe(0);
    await card.getByTestId('install-retry').click();
    expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'sky-pack-2' });
    await s.close();

    // A share install and an imported instance count as installs too.
    for (const kind of ['share_install', 'import']) {
      const k = await openScreen(browser, { hash: '#/library', handlers: { instance_list: { value: [kept] } } });
      await k.emit('task', { ...installTask, kind, state: 'failed', error: commandError('hash_mismatch', 'damaged') });
      await k.page.locator('[data-testid=instance-card][data-id=sky-pack-2] [data-testid=install-problem][data-kind=failed]').waitFor();
      await k.testid('tasks-button').click();
      await k.testid('tasks-popover').locator('[data-testid=task-retry]').waitFor();
      await k.close();
    }
  });

  it('names the files a finished pack install left out, once, in a notice that stays', async () => {
    const kept = { ...made, state: 'idle' as const };
    const s = await openScreen(browser, { hash: '#/library', handlers: { instance_list: { value: [kept] } } });
    await s.emit('task', installTask);
    const done = { ...installTask, state: 'done', skipped: ['../../../escaped.txt', 'config/link'] };
    await s.emit('task', done);
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([
      "My Sky is installed, but 2 files of the modpack were left out because they would have gone outside the instance's folder: ../../../escaped.txt, config/link",
    ]);
    // The same end again says nothing more; one file reads in the singular.
    await s.emit('task', done);
    await s.emit('task', { ...installTask, id: '43' });
    await s.emit('task', { ...installTask, id: '43', state: 'done', skipped: ['../x'] });
    await expect.poll(() => s.testid('toast-text').count()).toBe(2);
    expect((await s.testid('toast-text').allTextContents())[1]).toBe(
      "My Sky is installed, but 1 file of the modpack was left out because it would have gone outside the instance's folder: ../x",
    );
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    // A clean install says nothing.
    await s.emit('task', { ...installTask, id: '44', state: 'done' });
    expect(await s.testid('toast-text').count()).toBe(2);
    await s.close();
  });

  it('says on the page of an instance its failed install removed why it went, with Try again and the way back', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky-pack-2/overview',
      handlers: { instance_list: { value: [made] }, instance_get: { value: made }, modpack_install: { value: instanceAndTask({ ...made, id: 'sky-pack-3' }, { ...installTask, id: '42', instanceId: 'sky-pack-3' }) } },
    });
    await s.testid('instance-name').waitFor();
    const fromModrinth = { ...installTask, projectId: 'P1' };
    await s.emit('task', fromModrinth);
    await s.emit('task', { ...fromModrinth, state: 'failed', error: commandError('hash_mismatch', 'damaged') });
    await s.emit('instances_changed', []);
    await expect.poll(() => s.testid('instance-removed').textContent()).toContain('My Sky couldn\'t be installed and was removed: A downloaded file was damaged. Try again.');
    expect(await s.page.getByText('Loading…').count()).toBe(0);
    expect(await s.testid('removed-library').getAttribute('href')).toBe('#/library');
    await s.testid('removed-retry').click();
    expect((await s.waitForCall('modpack_install'))[0].args).toEqual({ projectId: 'P1', name: 'My Sky' });
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/sky-pack-3/overview');
    await s.close();
  });

  it("says by its name that a removed pack Modrinth no longer has can't be installed again", async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky-pack-2/overview',
      handlers: {
        instance_list: { value: [made] },
        instance_get: { value: made },
        modpack_install: { error: commandError('not_found', 'The Modrinth project "SkYpAcK1" wasn\'t found.', { detail: 'not found: The Modrinth project "SkYpAcK1"' }) },
      },
    });
    await s.testid('instance-name').waitFor();
    const fromModrinth = { ...installTask, projectId: 'SkYpAcK1' };
    await s.emit('task', fromModrinth);
    await s.emit('task', { ...fromModrinth, state: 'failed', error: commandError('hash_mismatch', 'damaged') });
    await s.emit('instances_changed', []);
    await s.testid('removed-retry').click();
    await s.waitForCall('modpack_install');
    // The install's own failure is said by the page (no toast beside it), the retry's by the pack's name.
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([
      "My Sky can't be installed again: Modrinth doesn't have this modpack any more.",
    ]);
    expect(await s.page.locator('.toast').allTextContents()).not.toContainEqual(expect.stringContaining('SkYpAcK1'));
    await s.close();
  });

  it('knows the instance a pack is installed in, and installs a second one only on purpose', async () => {
    const kept = { ...made, state: 'idle' as const, installed: true };
    const s = await openScreen(browser, { hash: '#/browse/modpack/sky-pack', handlers: packPage({ instance_list: { value: [kept] } }) });
    await expect.poll(() => s.testid('project-installed-in').textContent()).toContain('Installed in My Sky');
    expect(await s.testid('project-open-instance').getAttribute('href')).toBe('#/instance/sky-pack-2/overview');
    expect(await s.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-installed]').count()).toBe(1);
    expect(await s.page.locator('[data-testid=project-version][data-id=v2] [data-testid=version-installed]').count()).toBe(0);
    expect(await s.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-install]').textContent()).toBe('Install as a new instance');
    await s.testid('project-install').click();
    await s.testid('modpack-install-dialog').waitFor();
    await s.close();
  });

  it('words a refused install in place and a framework refusal as the generic toast', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/modpack/P1',
      handlers: packPage({
        modpack_install: [
          { error: commandError('modpack_not_a_pack', 'not a pack', { detail: 'no modrinth.index.json' }) },
          { refusal: 'command modpack_install missing required key projectId' },
        ],
      }),
    });
    await s.testid('project-install').click();
    expect(await s.testid('modpack-install-dialog').locator('h2').textContent()).toBe('Install Sky Pack');
    await s.testid('modpack-install-go').click();
    expect(await s.testid('modpack-install-error').textContent()).toBe("This version isn't a Modrinth modpack.");
    // Without a name or a version, both go as null.
    expect((await s.calls('modpack_install'))[0].args).toEqual({ projectId: 'P1', versionId: null, name: null });
    await s.testid('modpack-install-go').click();
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['Something went wrong inside the launcher.']);
    expect(await s.page.evaluate(() => location.hash)).toBe('#/browse/modpack/P1');
    await s.close();
  });

  it('opens the install dialog from a link, from any route and over an open dialog', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: packPage({
        modpack_install: { value: instanceAndTask(made, installTask) },
        instance_get: { value: made },
        instance_list: { value: [summary({ id: 'alpha' })] },
      }),
    });
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.testid('new-instance').click();
    await s.emit('deep_link', { url: 'varu://modpack/P1/v2', action: { kind: 'install_modpack', projectId: 'P1', versionId: 'v2' } });
    await s.testid('modpack-install-dialog').waitFor();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/browse/modpack/P1');
    await expect.poll(() => s.testid('modpack-install-dialog').locator('h2').textContent()).toBe('Install Sky Pack 2.0.0');
    await s.testid('modpack-install-go').click();
    expect((await s.waitForCall('modpack_install'))[0].args).toEqual({ projectId: 'P1', versionId: 'v2', name: null });
    await s.close();
  });
});

describe('pending modpack updates', () => {
  it('lists them on Home and badges the cards, replaced by the event', async () => {
    const a = summary({ id: 'a', name: 'Pack A', lastPlayedAt: '2026-12-27T10:00:00Z', source: { kind: 'modrinth', projectId: 'PA', versionId: 'a1' } });
    const b = summary({ id: 'b', name: 'Pack B', source: { kind: 'modrinth', projectId: 'PB', versionId: 'b1' } });
    const s = await openScreen(browser, {
      hash: '#/home',
      handlers: {
        instance_list: { value: [a, b] },
        instance_get: { value: a },
        modpack_updates: { value: { updates: [packUpdate({ instanceId: 'a', versionId: 'a3', versionNumber: '3.0' }), packUpdate({ instanceId: 'b', versionId: 'b2', versionNumber: '1.1' }), packUpdate({ instanceId: 'gone' })], checkedAt: '2026-12-28T09:00:00Z' } },
      },
    });
    const rows = s.testid('home-pack-update');
    // An update of an instance that is no longer there isn't listed.
    await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['a', 'b']);
    expect(await rows.first().textContent()).toContain('Version 3.0 is out');

    await s.page.evaluate(() => (location.hash = '#/library'));
    const badge = (id: string) => s.page.locator(`[data-testid=instance-card][data-id=${id}] [data-testid=card-pack-update]`);
    await badge('b').waitFor();
    expect(await badge('a').count()).toBe(1);
    // The event is the whole list: b's badge goes.
    await s.emit('modpack_updates', { updates: [packUpdate({ instanceId: 'a', versionId: 'a4', versionNumber: '4.0' })] });
    await expect.poll(() => badge('b').count()).toBe(0);
    // The badge opens the Modpack tab with the update's version picked.
    await badge('a').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/a/modpack%3Aa4');
    await s.close();
  });

  it('keeps the event when the start-up answer comes after it', async () => {
    const a = summary({ id: 'a', name: 'Pack A', lastPlayedAt: '2026-12-27T10:00:00Z' });
    const s = await openScreen(browser, { hash: '#/home', handlers: { instance_list: { value: [a] }, modpack_updates: { hold: true } } });
    await s.waitForCall('modpack_updates');
    await s.emit('modpack_updates', { updates: [packUpdate({ instanceId: 'a', versionNumber: '5.0' })] });
    await s.release('modpack_updates', { value: { updates: [] } });
    await s.testid('home-pack-update').waitFor();
    expect(await s.testid('home-pack-update').textContent()).toContain('Version 5.0 is out');
    await s.close();
  });
});

// The Modpack tab: status, versions, planning and running an update with the
// player's choices, rolling back, and the share-made road.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError, modpackStatus, packVersion, summary, taskRecord, updatePlan, updateReport, versionView } from './fixtures';
import type { Why } from '../../src/lib/types';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sky = summary({ id: 'sky', name: 'Sky', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'modrinth', projectId: 'P1', versionId: 'v1' } });
const versions = {
  versions: [
    versionView({ id: 'v3', projectId: 'P1', versionNumber: '3.0.0' }),
    versionView({ id: 'v2', projectId: 'P1', versionNumber: '2.0.0' }),
    versionView({ id: 'v1', projectId: 'P1', versionNumber: '1.0.0' }),
  ],
  update: 'v2',
};
const backup = {
  createdAt: '2026-12-20T10:00:00Z',
  from: packVersion({ versionId: 'v0', versionNumber: '0.9.0' }),
  to: packVersion({ versionId: 'v1', versionNumber: '1.0.0' }),
  sizeBytes: 12_400_000,
  report: updateReport({ added: ['mods/a.jar'] }),
};
const plan = updatePlan({
  older: true,
  changes: updateReport({ added: ['mods/new.jar'], updated: [{ from: 'mods/old-1.jar', to: 'mods/old-2.jar' }], removed: ['mods/gone.jar'], configs: 3, kept: ['config/mine.json'] }),
  conflicts: ['config/a.json', 'config/b.json', 'options.txt'],
  restoreBytes: 2_000_000,
  downloadBytes: 40_000_000,
  ownFiles: 2,
});
const updateTask = taskRecord({ id: '70', kind: 'modpack_update', instanceId: 'sky', title: { code: 'modpackUpdate', params: { name: 'Sky' } } });

function handlers(more: Record<string, unknown> = {}) {
  return {
    instance_list: { value: [sky] },
    instance_get: { value: sky },
    modpack_status: { value: modpackStatus({ backup }) },
    modpack_versions: { value: versions },
    ...more,
  } as never;
}

describe('modpack tab', () => {
  it('plans the proposed version, sends exactly the ticked choices and reloads when the update ends', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/modpack', handlers: handlers({ modpack_plan: { hold: true }, modpack_update: { value: updateTask } }) });
    await s.testid('modpack-status').waitFor();
    expect(await s.testid('modpack-version').textContent()).toBe('Version 1.0.0');
    expect(await s.testid('modpack-backup').textContent()).toContain('0.9.0 → 1.0.0), 12 MB');
    // The proposed update is marked and picked.
    expect(await s.page.locator('[data-testid=modpack-version-row][data-id=v2] [data-testid=modpack-proposed]').count()).toBe(1);
    expect(await s.page.locator('[data-testid=modpack-version-row][data-id=v2] input').isChecked()).toBe(true);
    expect((await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'modpacks' });

    await s.testid('modpack-plan-go').click();
    await s.testid('modpack-planning').waitFor();
    // The plan runs as a task: its stage shows beside the spinner.
    await s.emit('task', taskRecord({ id: '69', kind: 'modpack_plan', instanceId: 'sky', title: { code: 'modpackUpdate', params: { name: 'Sky' } }, stage: { code: 'comparing' } }));
    await expect.poll(() => s.testid('modpack-tab').getByTestId('task-stage').textContent()).toBe('Comparing with your instance');
    expect(await s.testid('modpack-plan-go').isDisabled()).toBe(true);
    await s.release('modpack_plan', { value: plan });
    expect((await s.calls('modpack_plan'))[0].args).toEqual({ instanceId: 'sky', versionId: 'v2' });

    await s.testid('modpack-plan').waitFor();
    expect(await s.testid('plan-older').count()).toBe(1);
    expect(await s.testid('plan-updated').textContent()).toContain('mods/old-1.jar → mods/old-2.jar');
    expect(await s.testid('plan-configs').textContent()).toBe('3 config files change.');
    expect(await s.testid('plan-sizes').textContent()).toContain('Downloads 40 MB.');
    // Tick two of three conflicts, untick one again, and bring back the deleted files.
    const take = (path: string) => s.page.locator(`[data-testid=plan-conflict][data-path="${path}"] input`);
    await take('options.txt').check();
    await take('config/a.json').check();
    await take('config/b.json').check();
    await take('config/b.json').uncheck();
    await s.testid('plan-restore-removed').check();
    await s.testid('modpack-update').click();
    expect((await s.waitForCall('modpack_update'))[0].args).toEqual({
      instanceId: 'sky',
      versionId: 'v2',
      choices: { restoreRemoved: true, takePack: ['config/a.json', 'options.txt'] },
    });
    await expect.poll(() => s.testid('modpack-plan').count()).toBe(0);

    // The update's end reads the tab again.
    const before = (await s.calls('modpack_status')).length;
    await s.set('modpack_status', { value: modpackStatus({ versionId: 'v2', versionNumber: '2.0.0', backup: { ...backup, from: backup.to, to: packVersion({ versionId: 'v2', versionNumber: '2.0.0' }) } }) });
    await s.emit('task', { ...updateTask, state: 'done' });
    await expect.poll(async () => (await s.calls('modpack_status')).length).toBeGreaterThan(before);
    await expect.poll(() => s.testid('modpack-version').textContent()).toBe('Version 2.0.0');
    await s.close();
  });

  it('sends no choices but the defaults when nothing is ticked, and opens on the version a badge picked', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/modpack:v3',
      handlers: handlers({ modpack_plan: { value: updatePlan({ to: packVersion({ versionId: 'v3', versionNumber: '3.0.0' }), conflicts: ['a.txt'] }) }, modpack_update: { value: updateTask } }),
    });
    await s.page.locator('[data-testid=modpack-version-row][data-id=v3] input:checked').waitFor();
    await s.testid('modpack-plan-go').click();
    await s.testid('modpack-plan').waitFor();
    // Nothing to restore: no tick for it.
    expect(await s.testid('plan-restore-removed').count()).toBe(0);
    expect(await s.testid('plan-older').count()).toBe(0);
    await s.testid('modpack-update').click();
    expect((await s.waitForCall('modpack_update'))[0].args).toEqual({ instanceId: 'sky', versionId: 'v3', choices: { restoreRemoved: false, takePack: [] } });
    await s.close();
  });

  it('words every reason a file would clash after the update', async () => {
    const X = { name: 'X', version: '2.1' };
    const Y = { name: 'Y' };
    const whys: Why[] = [
      { code: 'breaks', mod: X, other: Y },
      { code: 'conflicts', mod: X, other: Y },
      { code: 'needs', mod: X, dependency: 'Y' },
      { code: 'needsTurnedOff', mod: X, dependency: 'Y' },
      { code: 'needsUnavailable', mod: X, dependency: 'Y', minecraft: '1.21.4', loader: 'fabric' },
      { code: 'needsUnfit', mod: X, dependency: 'Y' },
      { code: 'incompatible', mod: X, other: Y },
      { code: 'duplicate', mod: X, other: 'x.jar' },
      { code: 'sameMod', mod: 'a.jar', other: 'b.jar', id: 'x' },
      { code: 'packDropped', mod: X, dependency: 'Y' },
      { code: 'noVersion', minecraft: '1.21.4', loader: 'fabric' },
      { code: 'noRelease', minecraft: '1.21.4', loader: 'fabric' },
      { code: 'doesntFit' },
      { code: 'noLoader', minecraft: '1.21.4' },
      { code: 'notMadeFor', loader: 'fabric' },
    ];
    const clashes = whys.map((w, i) => ({ file: `mods/m${i}.jar`, title: `Mod ${i}`, problems: [w] }));
    const s = await openScreen(browser, { hash: '#/instance/sky/modpack', handlers: handlers({ modpack_plan: { value: updatePlan({ clashes }) } }) });
    await s.testid('modpack-plan-go').click();
    await s.testid('plan-clashes').waitFor();
    const shown = await s.testid('plan-clash-why').evaluateAll((els) => els.map((e) => [e.getAttribute('data-code') ?? '', e.textContent ?? ''] as const));
    expect(shown.map(([c]) => c)).toEqual(whys.map((w) => w.code));
    for (const [code, text] of shown) {
      // Worded, never the bare code or a placeholder.
      expect(text, code).not.toMatch(/[{}]|^\s*$/);
      expect(text.toLowerCase(), code).not.toBe(code.toLowerCase());
    }
    await s.close();
  });

  it('asks before rolling back or discarding, and words what the back end refuses', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/modpack',
      handlers: handlers({
        modpack_status: [{ value: modpackStatus() }, { value: modpackStatus({ backup }) }, { value: modpackStatus() }],
        modpack_rollback: { error: commandError('modpack_no_backup', 'no backup') },
        modpack_discard_backup: { value: null },
        modpack_unlink: [{ value: { ...sky, source: undefined } }, { error: commandError('modpack_not_linked', 'not linked') }],
      }),
    });
    await s.testid('modpack-status').waitFor();
    // No backup: nothing to roll back is offered.
    expect(await s.testid('modpack-rollback').count()).toBe(0);

    // Unlink twice: the second is refused as not linked.
    await s.testid('modpack-unlink').click();
    await s.testid('modpack-backup').waitFor();
    // With a backup, roll-back names the version it goes back to, and asks;
    // a backup gone meanwhile is worded from the back end's refusal.
    expect(await s.testid('modpack-rollback').textContent()).toBe('Roll back to 0.9.0');
    await s.testid('modpack-rollback').click();
    expect(await s.testid('modpack-ask').textContent()).toContain('Go back to 0.9.0?');
    await s.testid('modpack-ask-go').click();
    await expect.poll(() => s.testid('modpack-error').textContent()).toBe("There's no update to roll back.");
    await s.testid('modpack-unlink').click();
    await expect.poll(() => s.testid('modpack-error').textContent()).toBe("This instance doesn't follow a Modrinth modpack.");
    expect((await s.calls('modpack_unlink')).length).toBe(2);

    // Discard asks first: cancelling sends nothing.
    await s.testid('modpack-discard').click();
    await s.testid('modpack-ask').getByText('Cancel').click();
    expect(await s.calls('modpack_discard_backup')).toEqual([]);
    await s.testid('modpack-discard').click();
    await s.testid('modpack-ask-go').click();
    expect((await s.waitForCall('modpack_discard_backup'))[0].args).toEqual({ instanceId: 'sky' });
    await expect.poll(() => s.testid('modpack-backup').count()).toBe(0);
    await s.close();
  });

  it('follows a share-made instance: newer version, plan, pull', async () => {
    const shared = summary({ id: 'gift', name: 'Gift' });
    const pull = taskRecord({ id: '80', kind: 'share_pull', instanceId: 'gift', title: { code: 'shareUpdate', params: { name: 'Gift' } } });
    const s = await openScreen(browser, {
      hash: '#/instance/gift/overview',
      handlers: {
        instance_list: { value: [shared] },
        instance_get: { value: shared },
        share_state: { value: { received: { code: 'AbC123', version: 2 } } },
        share_newer: { value: { code: 'AbC123', version: 3, installedVersion: 2 } },
        share_plan: { value: updatePlan({ conflicts: ['config/x.json'] }) },
        share_pull: { value: pull },
      } as never,
    });
    await s.testid('tab-modpack').click();
    expect(await s.testid('share-newer').textContent()).toBe('Version 3 of the link is out.');
    await s.testid('modpack-plan-go').click();
    await s.page.locator('[data-testid=plan-conflict] input').check();
    await s.testid('modpack-update').click();
    expect((await s.waitForCall('share_pull'))[0].args).toEqual({ instanceId: 'gift', choices: { restoreRemoved: false, takePack: ['config/x.json'] } });
    expect((await s.calls('share_plan'))[0].args).toEqual({ instanceId: 'gift' });
    await s.close();
  });
});

describe('modpack acts that end where they were pressed', () => {
  const linked = updatePlan({
    changes: updateReport({
      configs: 2,
      kept: ['config/mine.toml'],
      replacedLinks: [
        { path: 'options.txt', to: '/mnt/shared/options.txt' },
        { path: 'config/lumen.toml', to: '../shared/lumen.toml' },
      ],
    }),
  });
  const gift = summary({ id: 'gift', name: 'Gift' });
  const pullTask = taskRecord({ id: '81', kind: 'share_pull', instanceId: 'gift', title: { code: 'shareUpdate', params: { name: 'Gift' } } });
  const failedCount = (s: Awaited<ReturnType<typeof openScreen>>) => s.testid('tasks-button').locator('.count.failed').count();

  it('names the links the plan replaces, and after the update where each led', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/modpack', handlers: handlers({ modpack_plan: { value: linked }, modpack_update: { value: updateTask } }) });
    await s.testid('modpack-plan-go').click();
    await s.testid('plan-links').waitFor();
    expect(await s.testid('plan-links').locator('li').allTextContents()).toEqual([
      "options.txt is your link to /mnt/shared/options.txt: the pack's file takes its place, and the file it led to stays as it is.",
      "config/lumen.toml is your link to ../shared/lumen.toml: the pack's file takes its place, and the file it led to stays as it is.",
    ]);
    // A plain edited file is still said as kept.
    expect(await s.testid('plan-kept').textContent()).toContain('config/mine.toml');
    await s.testid('modpack-update').click();
    await s.waitForCall('modpack_update');
    // The task names what it replaced; a link the plan didn't know is named bare.
    await s.emit('task', { ...updateTask, state: 'done', replacedLinks: ['config/lumen.toml', 'options.txt', 'config/new.toml'] });
    await expect.poll(() => s.testid('modpack-links-replaced').locator('p').allTextContents()).toEqual([
      "config/lumen.toml was your link to ../shared/lumen.toml; the pack's file stands there now.",
      "options.txt was your link to /mnt/shared/options.txt; the pack's file stands there now.",
      "config/new.toml was your link; the pack's file stands there now.",
    ]);
    expect(await s.page.locator('[data-testid=toast]').count()).toBe(0);
    await s.close();
  });

  // Each act fails as its task ends, after its call was answered: the tab
  // says it at the pressed control with its words, details and the way on,
  // and the tasks' counter doesn't turn red for it.
  const cases = [
    {
      name: 'an update refused over a linked folder',
      act: 'update',
      start: async (s: Awaited<ReturnType<typeof openScreen>>) => {
        await s.testid('modpack-plan-go').click();
        await s.testid('modpack-update').click();
      },
      task: updateTask,
      error: commandError('modpack_update_linked_folder', 'linked', { params: { folder: 'config' }, detail: 'config -> /home/p/shared' }),
      words: "config is a link to a folder outside the game folder: the update won't change files there.",
      wayOn: 'Your instance is as it was before it. Plan the update again once that is fixed.',
    },
    {
      name: 'a roll back that fails',
      act: 'rollback',
      start: async (s: Awaited<ReturnType<typeof openScreen>>) => {
        await s.testid('modpack-rollback').click();
        await s.testid('modpack-ask-go').click();
      },
      task: taskRecord({ id: '71', kind: 'modpack_rollback', instanceId: 'sky', title: { code: 'modpackRollback', params: { name: 'Sky' } } }),
      error: commandError('io', "A file couldn't be read or written.", { detail: 'Unsafe path config/x.toml' }),
      words: null,
      wayOn: 'The backup is kept: roll back again once that is fixed.',
    },
    {
      name: 'an update from the link with the pack\'s version taken, refused over a linked folder',
      act: 'pull',
      start: async (s: Awaited<ReturnType<typeof openScreen>>) => {
        await s.testid('modpack-plan-go').click();
        await s.page.locator('[data-testid=plan-conflict] input').check();
        await s.testid('modpack-update').click();
      },
      task: pullTask,
      error: commandError('modpack_update_linked_folder', 'linked', { params: { folder: 'config' }, detail: 'config -> /home/p/shared' }),
      words: "config is a link to a folder outside the game folder: the update won't change files there.",
      wayOn: 'Your instance is as it was before it. Plan the update again once that is fixed.',
    },
  ] as const;
  for (const c of cases)
    it(`says ${c.name} where it was pressed`, async () => {
      const s = await openScreen(browser, {
        hash: c.act === 'pull' ? '#/instance/gift/modpack' : '#/instance/sky/modpack',
        handlers:
          c.act === 'pull'
            ? ({
                instance_list: { value: [gift] },
                instance_get: { value: gift },
                share_state: { value: { received: { code: 'AbC123', version: 2 } } },
                share_newer: { value: { code: 'AbC123', version: 3, installedVersion: 2 } },
                share_plan: { value: updatePlan({ conflicts: ['config/x.json'] }) },
                share_pull: { value: pullTask },
              } as never)
            : handlers({ modpack_plan: { value: linked }, modpack_update: { value: updateTask }, modpack_rollback: { value: c.task } }),
      });
      await s.testid(c.act === 'pull' ? 'share-status' : 'modpack-status').waitFor();
      await c.start(s);
      await s.emit('task', { ...c.task, state: 'failed', error: c.error });
      const said = s.testid('modpack-failed');
      await said.waitFor();
      expect(await said.getAttribute('data-act')).toBe(c.act);
      if (c.words) expect(await s.testid('modpack-failed-why').textContent()).toBe(c.words);
      expect(await s.testid('modpack-way-on').textContent()).toBe(c.wayOn);
      await said.getByTestId('details-toggle').click();
      expect(await said.getByTestId('error-detail').textContent()).toBe(c.error.detail);
      expect(await failedCount(s)).toBe(0);
      if (c.act === 'rollback') {
        // Said beside the backup it couldn't roll back to.
        const [row, box] = await Promise.all([s.testid('modpack-backup').boundingBox(), said.boundingBox()]);
        expect(box!.y).toBeGreaterThanOrEqual(row!.y + row!.height);
        expect(box!.y - (row!.y + row!.height)).toBeLessThan(40);
      }
      await s.close();
    });

  it('hands a failure to a toast when the tab was left before the end', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/modpack', handlers: handlers({ modpack_plan: { value: linked }, modpack_update: { value: updateTask } }) });
    await s.testid('modpack-plan-go').click();
    await s.testid('modpack-update').click();
    await s.waitForCall('modpack_update');
    await s.testid('tab-overview').click();
    await s.emit('task', { ...updateTask, state: 'failed', error: commandError('modpack_update_conflict', 'conflict', { params: { path: 'config' } }) });
    const toast = s.page.locator('[data-testid=toast]');
    await expect.poll(() => toast.textContent()).toContain("The update didn't go through. A folder is in the way of config.");
    expect(await failedCount(s)).toBe(0);
    await s.close();
  });
});

describe('modpack screens at the smallest window', () => {
  it('hold long names and paths without scrolling sideways', async () => {
    const long = `config/${'very-long-folder-name/'.repeat(8)}settings.json`;
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/instance/sky/modpack',
      handlers: handlers({
        modpack_plan: {
          value: updatePlan({
            changes: updateReport({ added: [`mods/${'a'.repeat(200)}.jar`], updated: [{ from: `mods/${'b'.repeat(120)}.jar`, to: `mods/${'c'.repeat(120)}.jar` }] }),
            conflicts: [long],
            restoreBytes: 10,
          }),
        },
      }),
    });
    await s.testid('modpack-plan-go').click();
    await s.testid('modpack-plan').waitFor();
    await s.expectNoHorizontalOverflow();
    await s.screenshot('modpack-tab');
    await s.close();
  });
});

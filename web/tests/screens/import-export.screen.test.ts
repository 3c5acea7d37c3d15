// Exporting an instance, importing other launchers' instances and .mrpack
// files (with consent for other hosts), and sharing a log.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import { errorText } from '../../src/lib/phrases';
import type { TaskRecord } from '../../src/lib/types';
import { commandError, exportResult, importInstance, importSource, instanceAndTask, logFile, summary, taskRecord } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sky = summary({ id: 'sky', name: 'Sky' });

async function openExport(s: Screen) {
  await s.testid('instance-menu-button').click();
  await s.testid('menu-export').click();
  await s.testid('export-dialog').waitFor();
}

describe('export', () => {
  it('sends the part ticks as parts, after the save dialog, and shows the result', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: {
        instance_list: { value: [sky] },
        instance_get: { value: sky },
        'plugin:dialog|save': { value: '/home/player/Sky Pack.mrpack' },
        instance_export: [{ value: exportResult({ offline: true, path: '/home/player/Sky Pack.mrpack' }) }],
      },
    });
    await openExport(s);
    // A blank name is worded at once, with no save dialog; mending the name
    // takes the error away.
    await s.testid('export-name').fill('   ');
    await s.testid('export-go').click();
    expect(await s.testid('export-error').textContent()).toBe('The pack needs a name.');
    expect(await s.calls('plugin:dialog|save')).toEqual([]);
    await s.testid('export-name').fill('S');
    expect(await s.testid('export-error').count()).toBe(0);
    // While the save dialog is open nothing is being exported yet.
    await s.set('plugin:dialog|save', { hold: true });
    await s.testid('export-go').click();
    await s.waitForCall('plugin:dialog|save');
    expect(await s.testid('export-go').textContent()).toBe('Export…');
    expect(await s.testid('export-go').isDisabled()).toBe(true);
    await s.release('plugin:dialog|save', { value: null });
    await expect.poll(() => s.testid('export-go').isEnabled()).toBe(true);
    await s.set('plugin:dialog|save', { value: '/home/player/Sky Pack.mrpack' });

    await s.testid('export-name').fill(' Sky Pack ');
    await s.testid('export-version').fill('2.1');
    await s.testid('export-part-shaderPacks').uncheck();
    await s.testid('export-part-worlds').check();
    await s.testid('export-part-options').check();
    await s.testid('export-go').click();
    const save = (await s.waitForCall('plugin:dialog|save', 2))[1].args as { defaultPath: string; filters: { extensions: string[] }[] };
    expect(save.defaultPath).toBe('Sky Pack.mrpack');
    expect(save.filters).toEqual([{ name: 'Modrinth modpacks', extensions: ['mrpack'] }]);
    expect((await s.waitForCall('instance_export'))[0].args).toEqual({
      instanceId: 'sky',
      spec: {
        name: 'Sky Pack',
        version: '2.1',
        summary: null,
        parts: { mods: true, resourcePacks: true, shaderPacks: false, config: true, options: true, servers: false, worlds: true },
      },
      path: '/home/player/Sky Pack.mrpack',
    });
    await s.testid('export-result').waitFor();
    expect(await s.testid('export-counts').textContent()).toBe('3 files download from Modrinth, 2 are in the pack; 2.5 MB in all.');
    expect(await s.testid('export-offline').count()).toBe(1);
    await s.close();
  });

  it('says nothing when the export is cancelled from the tasks popover, and nothing is sent without a path', async () => {
    const exportTask = taskRecord({ id: '90', kind: 'export', instanceId: 'sky', title: { code: 'export', params: { name: 'Sky' } }, progress: { done: 3, total: 10, unit: 'items' } });
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: {
        instance_list: { value: [sky] },
        instance_get: { value: sky },
        'plugin:dialog|save': [{ value: null }, { value: '/tmp/x.mrpack' }],
        instance_export: { hold: true },
        task_cancel: { value: null },
      },
    });
    await openExport(s);
    await s.testid('export-go').click();
    await s.waitForCall('plugin:dialog|save');
    await expect.poll(() => s.testid('export-go').isEnabled()).toBe(true);
    expect(await s.calls('instance_export')).toEqual([]);

    await s.testid('export-go').click();
    await s.waitForCall('instance_export');
    expect(await s.testid('export-go').isDisabled()).toBe(true);
    await s.emit('task', exportTask);
    // The export's progress shows in the dialog; closing it leaves it running.
    await s.testid('export-dialog').getByTestId('task').waitFor();
    await s.testid('export-close').click();
    await s.testid('tasks-button').click();
    await s.testid('tasks-popover').getByTestId('task-cancel').click();
    expect((await s.waitForCall('task_cancel'))[0].args).toEqual({ taskId: '90' });
    await s.emit('task', { ...exportTask, state: 'cancelled' });
    await s.release('instance_export', { error: commandError('cancelled', 'Cancelled.') });
    await expect.poll(() => s.testid('tasks-popover').getByTestId('task').getAttribute('data-state')).toBe('cancelled');
    // Nothing else said: no toast, no banner.
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await s.testid('toast').count()).toBe(0);

    // The next export, with the dialog kept open, shows its result there.
    await s.set('instance_export', { value: exportResult({ path: '/tmp/x.mrpack' }) });
    await s.set('plugin:dialog|save', { value: '/tmp/x.mrpack' });
    await openExport(s);
    await s.testid('export-go').click();
    await s.testid('export-result').waitFor();
    expect(await s.testid('export-offline').count()).toBe(0);
    await s.close();
  });
});

describe('export to a place that can\'t be written', () => {
  it('names the way on: another folder', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: {
        instance_list: { value: [sky] },
        instance_get: { value: sky },
        'plugin:dialog|save': { value: '/home/player/file/Sky.mrpack' },
        instance_export: { error: commandError('export_write_failed', 'x', { params: { path: '/home/player/file/Sky.mrpack', reason: 'not a directory' } }) },
      },
    });
    await openExport(s);
    await s.testid('export-go').click();
    await expect.poll(() => s.testid('export-error').textContent()).toBe("/home/player/file/Sky.mrpack couldn't be written: not a directory. Choose another folder to export to.");
    await s.close();
  });
});

describe('export of an instance with links out of it', () => {
  it('names each link left out at the end, and in the notice when the dialog was closed', async () => {
    const leftOut = [
      { path: 'mods', kind: 'folder' as const },
      { path: 'config/keys.toml', kind: 'file' as const },
    ];
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: {
        instance_list: { value: [sky] },
        instance_get: { value: sky },
        'plugin:dialog|save': { value: '/home/player/Sky.mrpack' },
        instance_export: { value: exportResult({ linked: 0, included: 4, leftOut }) },
      },
    });
    await openExport(s);
    await s.testid('export-go').click();
    await s.testid('export-result').waitFor();
    expect(await s.testid('export-left-out').getByRole('listitem').allTextContents()).toEqual([
      'Left out: mods (a link to a folder outside the instance)',
      'Left out: config/keys.toml (a link to a file outside the instance)',
    ]);
    expect(await s.testid('toast').count()).toBe(0);

    // Closed while it runs: the notice says the same.
    await s.set('instance_export', { hold: true });
    await s.testid('export-dialog').getByTestId('modal-close').click();
    await s.testid('export-dialog').waitFor({ state: 'detached' });
    await openExport(s);
    await s.testid('export-go').click();
    await s.waitForCall('instance_export', 2);
    await s.testid('export-close').click();
    await s.release('instance_export', { value: exportResult({ linked: 0, included: 4, leftOut: leftOut.slice(0, 1) }) });
    await expect
      .poll(() => s.testid('toast-text').textContent())
      .toBe('Saved /home/player/Sky.mrpack 0 files download from Modrinth, 4 are in the pack; 2.5 MB in all. Left out: mods (a link to a folder outside the instance).');
    await s.close();
  });
});

describe('import', () => {
  const ready = importInstance({ key: 'prism\u001f/p\u001fA', name: 'Alpha', modsCount: 12, sizeBytes: 450_000_000, lastPlayedAt: '2026-12-20T10:00:00Z' });
  const again = importInstance({ key: 'prism\u001f/p\u001fB', name: 'Beta', status: 'already_imported', importedAs: 'beta-1', loader: { kind: 'vanilla' } });
  const other = importInstance({ key: 'official\u001f/m\u001fC', name: 'Gamma' });

  it('lists the sources with their shown instances and imports the ticked ones in order', async () => {
    const importTask = taskRecord({ id: '60', kind: 'import_many', title: { code: 'importMany', params: { count: 2 } } });
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: { hold: true },
        import_instances: { value: importTask },
      },
    });
    await s.testid('import-open').click();
    await s.testid('import-looking').waitFor();
    await s.release('import_detect', { value: [importSource({ name: 'Prism Launcher', instances: [ready, again] }), importSource({ kind: 'official', name: 'Minecraft Launcher', path: '/m', instances: [other] })] });
    await expect.poll(() => s.testid('import-instance').evaluateAll((els) => els.map((e) => e.getAttribute('data-status')))).toEqual(['ready', 'already_imported', 'ready']);
    const alpha = s.page.locator('[data-testid=import-instance]').first();
    expect(await alpha.textContent()).toContain('12 mods · 450 MB');
    expect(await s.testid('import-imported-as').getAttribute('href')).toBe('#/instance/beta-1/overview');
    expect(await s.testid('import-go').isDisabled()).toBe(true);
    // Ticked out of order: they go in the order listed.
    await s.page.locator(`[data-testid=import-instance][data-key="${other.key}"] input`).check();
    await s.page.locator(`[data-testid=import-instance][data-key="${ready.key}"] input`).check();
    expect(await s.testid('import-go').textContent()).toBe('Import 2 instances');
    await s.testid('import-go').click();
    expect((await s.waitForCall('import_instances'))[0].args).toEqual({ keys: [ready.key, other.key] });

    // The per-instance tasks show under the import's; its failure lists its lines.
    await s.emit('task', taskRecord({ id: '61', kind: 'import', title: { code: 'import', params: { name: 'Alpha' } }, progress: { done: 10, total: 100, unit: 'bytes' } }));
    await expect.poll(() => s.testid('import-progress').getByTestId('task').count()).toBe(2);
    const failed = commandError('import_failed', '1 instance failed.', { params: { count: 1 }, detail: 'Gamma: the folder is gone\n' });
    await s.emit('task', { ...importTask, state: 'failed', error: failed });
    expect(await s.testid('import-failed').textContent()).toBe(errorText(failed));
    expect(await s.testid('import-failed-lines').locator('li').allTextContents()).toEqual(['Gamma: the folder is gone']);
    await s.close();
  });

  it('asks before an instance imported before is ticked, and imports it again only as a copy', async () => {
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: { import_detect: { value: [importSource({ name: 'Prism Launcher', instances: [ready, again] })] }, import_instances: { value: taskRecord({ id: '62', kind: 'import', title: { code: 'import', params: { name: 'Beta' } } }) } },
    });
    await s.testid('import-open').click();
    const beta = s.page.locator(`[data-testid=import-instance][data-key="${again.key}"]`);
    await beta.waitFor();
    // Ticking it asks; saying no leaves it unticked.
    await beta.locator('input').click();
    expect(await s.testid('import-ask-copy').textContent()).toContain('Beta was imported before. Import it again as a copy?');
    expect(await beta.locator('input').isChecked()).toBe(false);
    expect(await s.testid('import-go').isDisabled()).toBe(true);
    await s.testid('import-copy-no').click();
    expect(await s.testid('import-ask-copy').count()).toBe(0);
    expect(await beta.locator('input').isChecked()).toBe(false);
    // Saying yes ticks it, marked as a copy.
    await beta.locator('input').click();
    await s.testid('import-copy-yes').click();
    expect(await beta.locator('input').isChecked()).toBe(true);
    expect(await beta.getByTestId('import-already').textContent()).toBe('Comes in as a copy');
    // An instance never imported is ticked without a question.
    await s.page.locator(`[data-testid=import-instance][data-key="${ready.key}"] input`).check();
    expect(await s.testid('import-ask-copy').count()).toBe(0);
    await s.testid('import-go').click();
    expect((await s.waitForCall('import_instances'))[0].args).toEqual({ keys: [ready.key, again.key] });
    await s.close();
  });

  it('says under a source how many of its instances couldn\'t be read, and why on request', async () => {
    const cut = { name: 'Cut', path: '/p/instances/Cut', reason: 'mmc-pack.json: unexpected end of input' };
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: {
          value: [
            importSource({ name: 'Prism Launcher', instances: [ready, again, other], unreadable: [cut] }),
            importSource({ kind: 'official', name: 'Minecraft Launcher', path: '/m', instances: [], unreadable: [] }),
          ],
        },
      },
    });
    await s.testid('import-open').click();
    await expect.poll(() => s.testid('import-instance').count()).toBe(3);
    const note = s.testid('import-unreadable');
    expect(await note.count()).toBe(1);
    expect(await s.testid('import-unreadable-count').textContent()).toBe("1 instance couldn't be read");
    const line = s.testid('import-unreadable-line');
    expect(await line.isVisible()).toBe(false);
    await note.locator('summary').click();
    expect(await line.textContent()).toBe('Cut: mmc-pack.json: unexpected end of input');
    expect(await line.getAttribute('title')).toBe(cut.path);
    await s.close();
  });

  it('ends by saying how many came in, listing each that failed with its reason and Try again', async () => {
    const importTask = taskRecord({ id: '70', kind: 'import_many', title: { code: 'importMany', params: { count: 2 } } });
    const again = taskRecord({ id: '80', kind: 'import_many', title: { code: 'import', params: { name: 'Gamma' } } });
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: { value: [importSource({ name: 'Prism Launcher', instances: [ready] }), importSource({ kind: 'official', name: 'Minecraft Launcher', path: '/m', instances: [other] })] },
        import_instances: [{ value: importTask }, { value: again }],
        instance_list: { value: [summary({ id: 'alpha', name: 'Alpha', installed: false })] },
        instance_repair: { value: taskRecord({ id: '75', instanceId: 'alpha' }) },
      },
    });
    await s.testid('import-open').click();
    await s.page.locator(`[data-testid=import-instance][data-key="${ready.key}"] input`).check();
    await s.page.locator(`[data-testid=import-instance][data-key="${other.key}"] input`).check();
    await s.testid('import-go').click();
    await s.waitForCall('import_instances');
    const sub = (id: string, name: string, over: Partial<TaskRecord>) => taskRecord({ id, kind: 'import', title: { code: 'import', params: { name } }, ...over });
    // Alpha came in without its game files (the instance stays), Gamma's
    // copy failed (it never came in): the import itself reads done.
    await s.emit('task', sub('71', 'Alpha', { instanceId: 'alpha', state: 'failed', error: commandError('version_not_found', "Minecraft 9.9 doesn't exist.", { params: { minecraft: '9.9' } }) }));
    await s.emit('task', sub('72', 'Gamma', { instanceId: 'gamma', state: 'failed', error: commandError('io', 'x') }));
    await s.emit('task', { ...importTask, state: 'done' });
    await expect.poll(() => s.testid('import-summary').textContent()).toContain('0 of 2 instances imported.');
    // Said in the dialog, not again in a toast beside it.
    expect(await s.testid('toast').count()).toBe(0);
    // The end is said once: no "Done" of the import's own row above it.
    expect(await s.testid('import-progress').getByTestId('task').count()).toBe(0);
    expect(await s.testid('import-progress').textContent()).not.toContain('Done');
    const rows = s.testid('import-failed-sub');
    expect(await rows.allTextContents()).toEqual([expect.stringContaining("Alpha: Minecraft 9.9 doesn't exist."), expect.stringContaining("Gamma: A file couldn't be read or written.")]);
    await rows.nth(0).getByTestId('import-sub-retry').click();
    expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'alpha' });
    await rows.nth(1).getByTestId('import-sub-retry').click();
    expect((await s.waitForCall('import_instances', 2))[1].args).toEqual({ keys: [other.key] });
    await s.emit('task', sub('81', 'Gamma', { instanceId: 'gamma-2', state: 'done' }));
    await s.emit('task', { ...again, state: 'done' });
    await expect.poll(() => s.testid('import-summary').textContent()).toBe('1 instance imported.');
    expect(await s.testid('import-failed-sub').count()).toBe(0);
    await s.close();
  });

  it('words folder errors with their details, a vanished instance at the call, and goes back on a cancelled import', async () => {
    const unknown = commandError('import_folder_unknown', "This folder isn't one we can import from.", { detail: 'Looked for instance.cfg or prismlauncher.cfg.' });
    const empty = commandError('import_folder_empty', 'empty has no instance to import here.', { params: { name: 'empty' } });
    const gone = commandError('import_source_not_found', "This instance isn't there any more.");
    const importTask = taskRecord({ id: '62', kind: 'import_many', title: { code: 'importMany', params: { count: 1 } } });
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: { value: [] },
        'plugin:dialog|open': [{ value: '/home/player/Downloads' }, { value: '/home/player/empty' }, { value: '/home/player/mc' }],
        import_detect_folder: [
          { error: unknown },
          { error: empty },
          { value: importSource({ kind: 'official', name: 'mc', path: '/home/player/mc', instances: [other] }) },
        ],
        import_instances: [{ error: gone }, { value: importTask }],
      },
    });
    await s.testid('import-open').click();
    await s.testid('import-none').waitFor();
    await s.testid('import-pick-folder').click();
    expect(((await s.waitForCall('plugin:dialog|open'))[0].args as { directory: boolean }).directory).toBe(true);
    await expect.poll(() => s.testid('import-error').textContent()).toBe(errorText(unknown));
    await s.testid('import-dialog').getByTestId('details-toggle').click();
    expect(await s.testid('import-dialog').textContent()).toContain('Looked for instance.cfg or prismlauncher.cfg.');
    await s.testid('import-pick-folder').click();
    await expect.poll(() => s.testid('import-error').textContent()).toBe(errorText(empty));
    expect(errorText(empty)).toContain('empty');
    await s.testid('import-pick-folder').click();
    await s.testid('import-instance').waitFor();
    expect((await s.calls('import_detect_folder')).map((c) => c.args)).toEqual([{ path: '/home/player/Downloads' }, { path: '/home/player/empty' }, { path: '/home/player/mc' }]);

    await s.page.locator('[data-testid=import-instance] input').check();
    await s.testid('import-go').click();
    await expect.poll(() => s.testid('import-error').textContent()).toBe(errorText(gone));
    await s.testid('import-go').click();
    await s.testid('import-progress').waitFor();
    await s.emit('task', { ...importTask, state: 'cancelled' });
    await s.testid('import-go').waitFor();
    expect(await s.testid('import-error').count()).toBe(0);
    await s.close();
  });
});

describe('a modpack from a file', () => {
  const made = summary({ id: 'drop-1', name: 'Dropped', state: 'installing', installed: false });
  const task = taskRecord({ id: '50', kind: 'modpack_install', instanceId: 'drop-1', title: { code: 'install', params: { name: 'Dropped' } } });
  const foreign = commandError('modpack_foreign_hosts', 'This modpack downloads files from cdn.example, files.example.', { params: { hosts: 'cdn.example, files.example' } });

  it('asks for consent on other hosts, then calls again with it and nothing else changed', async () => {
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: { value: [] },
        'plugin:dialog|open': { value: '/home/player/Sky.mrpack' },
        modpack_import_file: [{ error: foreign }, { value: instanceAndTask(made, task) }],
        instance_get: { value: made },
      },
    });
    await s.testid('import-open').click();
    await s.testid('import-tab-file').click();
    await s.testid('import-pick-file').click();
    expect(((await s.waitForCall('plugin:dialog|open'))[0].args as { filters: unknown }).filters).toEqual([{ name: 'Modrinth modpacks', extensions: ['mrpack'] }]);
    await s.testid('import-file-name').fill('Mine');
    await s.testid('import-file-go').click();
    expect(await s.testid('consent-hosts').textContent()).toContain('cdn.example, files.example');
    await s.testid('consent-yes').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/drop-1/overview');
    expect((await s.calls('modpack_import_file')).map((c) => c.args)).toEqual([
      { path: '/home/player/Sky.mrpack', allowForeignHosts: false, name: 'Mine' },
      { path: '/home/player/Sky.mrpack', allowForeignHosts: true, name: 'Mine' },
    ]);
    await s.close();
  });

  it('tries a pack file again from the file once its failed install took the instance away, with the consent given', async () => {
    const again = summary({ id: 'drop-2', name: 'Dropped', state: 'installing', installed: false });
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        import_detect: { value: [] },
        'plugin:dialog|open': { value: '/home/player/Sky.mrpack' },
        modpack_import_file: [{ error: foreign }, { value: instanceAndTask(made, task) }, { value: instanceAndTask(again, { ...task, id: '51', instanceId: 'drop-2' }) }],
        instance_get: [{ value: made }, { error: commandError('instance_not_found', "This instance doesn't exist any more.") }, { value: again }],
      },
    });
    await s.testid('import-open').click();
    await s.testid('import-tab-file').click();
    await s.testid('import-pick-file').click();
    await s.testid('import-file-go').click();
    await s.testid('consent-yes').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/drop-1/overview');
    await s.waitForCall('instance_get');
    // The failure is told while the instance is still listed; the back end
    // takes it away a moment later.
    await s.emit('task', { ...task, state: 'failed', error: commandError('hash_mismatch', 'damaged') });
    await s.emit('instances_changed', []);
    // The page says it with its Try again; no toast says it again.
    await s.testid('removed-retry').click();
    expect(await s.testid('toast').count()).toBe(0);
    expect((await s.waitForCall('modpack_import_file', 3))[2].args).toEqual({ path: '/home/player/Sky.mrpack', allowForeignHosts: true, name: 'Dropped' });
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/drop-2/overview');
    await s.close();
  });

  it('takes a .mrpack dropped on the library, and sends nothing more when consent is refused', async () => {
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: { modpack_import_file: [{ error: foreign }, { value: instanceAndTask(made, task) }] },
    });
    const box = (await s.testid('library').boundingBox())!;
    await s.emit('file_drop', { paths: ['/home/player/Sky.MRPACK'], x: box.x + box.width / 2, y: box.y + box.height / 2 });
    await s.testid('consent-dialog').waitFor();
    await s.testid('consent-no').click();
    await expect.poll(() => s.testid('consent-dialog').count()).toBe(0);
    expect((await s.calls('modpack_import_file')).map((c) => c.args)).toEqual([{ path: '/home/player/Sky.MRPACK', allowForeignHosts: false, name: null }]);

    // Another file than a pack is not taken.
    await s.emit('file_drop', { paths: ['/home/player/notes.txt'], x: box.x + 40, y: box.y + 40 });
    await expect.poll(() => s.testid('toast-text').allTextContents()).toContain('Only modpack files (.mrpack) can be dropped on the Library.');
    expect((await s.calls('modpack_import_file')).length).toBe(1);
    await s.close();
  });
});

describe('sharing a log', () => {
  const handlers = (share: unknown) =>
    ({
      instance_list: { value: [sky] },
      instance_get: { value: sky },
      instance_logs: { value: [logFile('latest.log')] },
      instance_log_read: { value: 'one\ntwo\n' },
      log_share: share,
      copy_text: { value: null },
      open_url: { value: null },
    }) as never;

  it('shares the open file, copies and opens its address', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/logs', handlers: handlers({ value: 'https://logs.example/abc' }) });
    expect(await s.testid('log-share').count()).toBe(0);
    await s.page.locator('[data-testid=log-file][data-file="latest.log"]').click();
    await s.testid('log-share').click();
    expect((await s.waitForCall('log_share'))[0].args).toEqual({ instanceId: 'sky', file: 'latest.log' });
    expect(await s.testid('log-shared-url').textContent()).toBe('https://logs.example/abc');
    await s.testid('log-shared-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: 'https://logs.example/abc' });
    await s.testid('log-shared-open').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://logs.example/abc' });
    await s.close();
  });

  it('words a failed share with its detail', async () => {
    const failed = commandError('share_failed', "The log couldn't be shared.", { detail: 'HTTP 503 from the paste service' });
    const s = await openScreen(browser, { hash: '#/instance/sky/logs', handlers: handlers({ error: failed }) });
    await s.page.locator('[data-testid=log-file][data-file="latest.log"]').click();
    await s.testid('log-share').click();
    expect(await s.testid('log-share-error').textContent()).toBe(errorText(failed));
    await s.page.getByTestId('details-toggle').click();
    expect(await s.page.textContent('body')).toContain('HTTP 503 from the paste service');
    await s.close();
  });
});

describe('import and export at the smallest window', () => {
  it('hold long names and paths without scrolling sideways', async () => {
    const name = `Instance ${'with a very long name '.repeat(6)}`;
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/library',
      handlers: {
        import_detect: { value: [importSource({ name: `Prism ${'Launcher '.repeat(12)}`, instances: [importInstance({ key: 'k', name, modsCount: 300, sizeBytes: 9e9, status: 'already_imported', importedAs: 'x' })] })] },
      },
    });
    await s.testid('import-open').click();
    await s.testid('import-instance').waitFor();
    await s.expectNoHorizontalOverflow();
    await s.screenshot('import-dialog');
    await s.close();
  });
});

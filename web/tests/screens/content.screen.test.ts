import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import {
  addFilesResult,
  checkAnswer,
  checkOption,
  commandError,
  contentHealth,
  contentItem,
  planned,
  projectView,
  securityNotice,
  summary,
  taskRecord,
  versionView,
} from './fixtures';
import type { Handler } from './fake-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const fabric = summary({ id: 'fab', name: 'Fabric World', loader: { kind: 'fabric', version: '0.16.9' } });
const sodium = contentItem({
  file: 'sodium-0.6.jar',
  name: 'Sodium',
  version: '0.6.0',
  sha1: 'a'.repeat(40),
  modrinth: { projectId: 'AANobbMI', versionId: 'v1', slug: 'sodium' },
});
const lithium = contentItem({ file: 'lithium.jar', name: 'Lithium', version: '0.14' });
const forgeOnly = contentItem({ file: 'forgeonly.jar', name: 'Forge Only', issue: { code: 'loader', madeFor: ['forge', 'neoforge'], loader: 'fabric' } });

function handlers(over: Record<string, Handler | Handler[]> = {}): Record<string, Handler | Handler[]> {
  return {
    instance_list: { value: [fabric] },
    instance_get: { value: fabric },
    content_list: { value: [sodium, lithium] },
    content_health: { value: contentHealth() },
    security_notices: { value: [] },
    content_boost_overlaps: { value: [] },
    ...over,
  };
}

async function openContent(over: Record<string, Handler | Handler[]> = {}, o: { size?: { width: number; height: number }; kind?: string; init?: () => void } = {}): Promise<Screen> {
  const s = await openScreen(browser, { hash: `#/instance/fab/content/${o.kind ?? 'mod'}`, handlers: handlers(over), size: o.size, init: o.init });
  await s.testid('content-tab').waitFor();
  return s;
}

const names = (s: Screen) => s.testid('content-name').allTextContents();

describe('content tab', () => {
  it('lists the folder, turns files off and on, and removes after a confirm', async () => {
    const s = await openContent({
      content_toggle: [{ value: { ...sodium, file: 'sodium-0.6.jar.disabled', enabled: false } }, { value: sodium }],
      content_check: { value: checkAnswer() },
      content_remove: { value: null },
    });
    await expect.poll(() => names(s)).toEqual(['Sodium', 'Lithium']);
    expect((await s.calls('content_list'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod' });
    expect((await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'mods' });

    // Off: the row is the answer, and keeps its .disabled name.
    const row = s.page.locator('[data-testid=content-row]').first();
    await row.getByTestId('content-toggle').click();
    await expect.poll(() => s.page.locator('[data-file="sodium-0.6.jar.disabled"]').count()).toBe(1);
    expect((await s.calls('content_toggle'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod', file: 'sodium-0.6.jar', enabled: false });
    expect(await s.page.locator('[data-file="sodium-0.6.jar.disabled"] [data-testid=content-toggle]').isChecked()).toBe(false);
    // A turned-off row says so in words, not by its dimming alone.
    const marks = await s.testid('content-row').evaluateAll((els) => els.map((e) => [e.getAttribute('data-file'), e.querySelector('[data-testid=off-badge]')?.textContent ?? null]));
    expect(marks).toEqual([
      ['sodium-0.6.jar.disabled', 'Off'],
      ['lithium.jar', null],
    ]);

    // On again: a mod is checked first; the check lets it through.
    await s.page.locator('[data-file="sodium-0.6.jar.disabled"] [data-testid=content-toggle]').click();
    await s.waitForCall('content_toggle', 2);
    expect((await s.calls('content_check'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod', request: { kind: 'enable', file: 'sodium-0.6.jar.disabled' } });
    expect((await s.calls('content_toggle'))[1].args).toMatchObject({ file: 'sodium-0.6.jar.disabled', enabled: true });
    await expect.poll(() => s.page.locator('[data-file="sodium-0.6.jar"]').count()).toBe(1);
    expect(await s.testid('check-dialog').count()).toBe(0);

    // Remove: nothing happens before the confirm.
    await s.set('content_list', { value: [lithium] });
    await s.page.locator('[data-file="sodium-0.6.jar"] [data-testid=content-remove]').click();
    await s.testid('remove-dialog').waitFor();
    expect(await s.calls('content_remove')).toHaveLength(0);
    await s.testid('remove-confirm').click();
    await expect.poll(() => names(s)).toEqual(['Lithium']);
    expect((await s.calls('content_remove'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod', files: ['sodium-0.6.jar'] });
    await s.close();
  });

  it('opened at the content tab, draws the instance, its rows and the mods\' health in the same frame, from one read of each', async () => {
    // Whether a frame was drawn with the instance's name and without its
    // rows (or, for the mods, without their health).
    const init = () => {
      const seen = { alone: false, both: false };
      Object.defineProperty(window, '__seen', { value: seen });
      const frame = () => {
        if (document.querySelector('[data-testid=instance-name]')) {
          const mods = document.querySelector('[data-testid=content-tab]')?.getAttribute('data-kind') === 'mod';
          if (document.querySelector('[data-testid=content-row]') && (!mods || document.querySelector('[data-testid=content-health]'))) seen.both = true;
          else if (!seen.both) seen.alone = true;
        }
        if (!seen.both) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
    const seen = (s: Screen) => s.page.evaluate(() => (window as unknown as { __seen: { alone: boolean; both: boolean } }).__seen);
    for (const kind of ['mod', 'resourcepack']) {
      const s = await openContent({}, { init, kind });
      await expect.poll(async () => (await seen(s)).both, { message: kind }).toBe(true);
      expect((await seen(s)).alone, kind).toBe(false);
      await expect.poll(() => names(s)).toEqual(['Sodium', 'Lithium']);
      expect((await s.calls('content_list')).map((c) => c.args)).toEqual([{ instanceId: 'fab', kind }]);
      expect(await s.calls('content_health')).toHaveLength(kind === 'mod' ? 1 : 0);
      await s.close();
    }
  });

  it('searches and sorts the list, shows authors, opens the folder, and turns on, off, updates and removes several at once', async () => {
    const iris = contentItem({ file: 'iris.jar.disabled', name: 'Iris', authors: ['coderbot', 'IMS'], sizeBytes: 900_000, update: { versionId: 'i2', versionNumber: '1.8' } });
    const lith = { ...lithium, authors: ['jellysquid'], sizeBytes: 50_000 };
    const s = await openContent({
      content_list: { value: [sodium, lith, iris] },
      open_folder: { value: null },
      content_toggle: [{ value: { ...iris, file: 'iris.jar', enabled: true } }, { value: { ...sodium, file: 'sodium-0.6.jar.disabled', enabled: false } }],
      content_check: { value: checkAnswer() },
      content_update: { value: taskRecord({ id: '30', kind: 'content_update', instanceId: 'fab' }) },
      content_remove: { value: null },
    });
    await expect.poll(() => names(s)).toEqual(['Sodium', 'Lithium', 'Iris']);
    expect(await s.testid('content-author').allTextContents()).toEqual(['by jellysquid', 'by coderbot, IMS']);
    const cases: { query: string; sort: string; shows: string[] }[] = [
      { query: '', sort: 'name', shows: ['Iris', 'Lithium', 'Sodium'] },
      { query: '', sort: 'updates', shows: ['Iris', 'Lithium', 'Sodium'] },
      { query: '', sort: 'off', shows: ['Iris', 'Lithium', 'Sodium'] },
      { query: '', sort: 'size', shows: ['Iris', 'Sodium', 'Lithium'] },
      { query: 'JELLY', sort: 'listed', shows: ['Lithium'] },
      { query: 'sodium-0.6', sort: 'listed', shows: ['Sodium'] },
      { query: 'nothing like it', sort: 'listed', shows: [] },
      { query: '', sort: 'listed', shows: ['Sodium', 'Lithium', 'Iris'] },
    ];
    for (const c of cases) {
      await s.testid('content-search').fill(c.query);
      await s.testid('content-sort').selectOption(c.sort);
      await expect.poll(() => names(s), { message: `${c.query} ${c.sort}` }).toEqual(c.shows);
      expect(await s.testid('content-none-match').count()).toBe(c.shows.length ? 0 : 1);
    }
    await s.testid('content-open-folder').click();
    expect((await s.waitForCall('open_folder'))[0].args).toEqual({ instanceId: 'fab', sub: 'mods' });

    // Several at once: on and off touch only the rows that change.
    const pick = (file: string) => s.page.locator(`[data-file="${file}"] [data-testid=content-select]`).check();
    await pick('iris.jar.disabled');
    await pick('sodium-0.6.jar');
    expect(await s.testid('content-bulk').locator('span').first().textContent()).toBe('2 selected');
    await s.testid('bulk-on').click();
    await s.waitForCall('content_toggle');
    await expect.poll(() => s.page.locator('[data-file="iris.jar"]').count()).toBe(1);
    expect((await s.calls('content_toggle')).map((c) => c.args)).toEqual([{ instanceId: 'fab', kind: 'mod', file: 'iris.jar.disabled', enabled: true }]);
    expect(await s.testid('content-bulk').count()).toBe(0);
    await pick('sodium-0.6.jar');
    await s.testid('bulk-off').click();
    await s.waitForCall('content_toggle', 2);
    expect((await s.calls('content_toggle'))[1].args).toEqual({ instanceId: 'fab', kind: 'mod', file: 'sodium-0.6.jar', enabled: false });
    // Update takes only the picked rows that have one.
    await pick('iris.jar');
    await pick('lithium.jar');
    await s.testid('bulk-update').click();
    await s.waitForCall('content_check');
    expect((await s.calls('content_check'))[0].args.request).toEqual({ kind: 'update', files: ['iris.jar'] });
    await s.page.keyboard.press('Escape');
    await s.testid('check-dialog').waitFor({ state: 'detached' });
    // Remove asks once for all of them.
    await s.testid('bulk-remove').click();
    await s.testid('remove-dialog').waitFor();
    expect(await s.testid('remove-dialog').getByRole('heading').textContent()).toBe('Remove 2 files?');
    await s.set('content_list', { value: [{ ...sodium, file: 'sodium-0.6.jar.disabled', enabled: false }] });
    await s.testid('remove-confirm').click();
    await expect.poll(() => names(s)).toEqual(['Sodium']);
    expect((await s.calls('content_remove'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod', files: ['lithium.jar', 'iris.jar'] });
    expect(await s.testid('content-bulk').count()).toBe(0);
    await s.close();
  });

  it('lower-cases the searched texts once per list: not before a search, nor again for each letter, an order or a pick', async () => {
    const mods = Array.from({ length: 60 }, (_, i) => contentItem({ file: `m${i}.jar`, name: `Mod ${i}`, description: `Adds thing ${i}`, authors: ['someone'] }));
    // Every lower-casing the page does, counted.
    const init = () => {
      const lower = String.prototype.toLocaleLowerCase;
      let n = 0;
      Object.defineProperty(window, '__lowered', { get: () => n });
      String.prototype.toLocaleLowerCase = function (this: string, ...rest: []) {
        n++;
        return lower.apply(this, rest);
      };
    };
    const s = await openContent({ content_list: { value: mods } }, { init });
    const list = s.testid('content-list');
    const lowered = () => s.page.evaluate(() => (window as unknown as { __lowered: number }).__lowered);
    await expect.poll(() => list.getAttribute('data-count')).toBe('60');
    const before = await lowered();
    // The first search lowers the texts of all 60 rows.
    await s.testid('content-search').fill('mod');
    await expect.poll(() => names(s).then((n) => n[0])).toBe('Mod 0');
    const first = await lowered();
    expect(first - before).toBeGreaterThanOrEqual(60);
    // More letters, another order and a pick: only the query is lowered.
    await s.testid('content-search').pressSequentially(' 1');
    await expect.poll(() => list.getAttribute('data-count')).toBe('11');
    await s.testid('content-sort').selectOption('name');
    await expect.poll(() => names(s).then((n) => n.slice(0, 3))).toEqual(['Mod 1', 'Mod 10', 'Mod 11']);
    await s.page.locator('[data-file="m10.jar"] [data-testid=content-select]').check();
    await s.testid('content-bulk').waitFor();
    expect((await lowered()) - first).toBeLessThan(20);
    // A new list is searched by its own texts.
    await s.set('content_list', { value: mods.slice(0, 30).map((m) => ({ ...m, name: m.name.replace('Mod', 'Pack') })) });
    await s.emit('mods_changed', { instanceId: 'fab' });
    await expect.poll(() => list.getAttribute('data-count')).toBe('0');
    await s.testid('content-search').fill('pack 1');
    await expect.poll(() => list.getAttribute('data-count')).toBe('11');
    // The picked file is in the new list too: still picked.
    expect(await s.testid('content-bulk').locator('span').first().textContent()).toBe('1 selected');
    await s.close();
  });

  it("shows what's new in an update's version before it is installed", async () => {
    const newer = { ...sodium, update: { versionId: 'v2', versionNumber: '0.7.0' } };
    const s = await openContent({
      content_list: { value: [newer] },
      modrinth_version: { value: versionView({ id: 'v2', projectId: 'AANobbMI', changelog: '* **faster** chunks <script>window.__pwned=1</script>' }) },
      content_check: { value: checkAnswer() },
      content_update: { value: taskRecord({ id: '31', kind: 'content_update', instanceId: 'fab' }) },
    });
    await s.testid('update-news').click();
    await s.testid('update-news-text').waitFor();
    expect(await s.testid('update-news-dialog').getByRole('heading').textContent()).toBe("What's new in Sodium 0.7.0");
    expect(await s.testid('update-news-text').locator('strong').textContent()).toBe('faster');
    expect(await s.testid('update-news-text').locator('script').count()).toBe(0);
    expect((await s.calls('modrinth_version'))[0].args).toEqual({ versionId: 'v2' });
    await s.testid('update-news-update').click();
    await s.waitForCall('content_update');
    expect((await s.calls('content_check'))[0].args.request).toEqual({ kind: 'update', files: ['sodium-0.6.jar'] });
    expect(await s.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await s.close();
  });

  it('reloads on mods_changed of this instance and when its task ends', async () => {
    const s = await openContent();
    await expect.poll(() => names(s)).toEqual(['Sodium', 'Lithium']);
    const before = (await s.calls('content_list')).length;
    await s.emit('mods_changed', { instanceId: 'other' });
    await s.set('content_list', { value: [lithium] });
    await s.emit('mods_changed', { instanceId: 'fab' });
    await expect.poll(() => names(s)).toEqual(['Lithium']);
    expect((await s.calls('content_list')).length).toBe(before + 1);

    await s.set('content_list', { value: [lithium, sodium] });
    const t = taskRecord({ id: '9', kind: 'content_install', instanceId: 'fab', title: { code: 'install', params: { name: 'Sodium' } } });
    await s.emit('task', t);
    await new Promise((r) => setTimeout(r, 100));
    expect(await names(s)).toEqual(['Lithium']);
    await s.emit('task', { ...t, state: 'done' });
    await expect.poll(() => names(s)).toEqual(['Lithium', 'Sodium']);
    await s.close();
  });

  it('words issues and badges, the health strip and the notices', async () => {
    const sodiumBoost = { projectId: 'AANobbMI', slug: 'sodium', title: 'Sodium', features: ['mipmaps'] };
    const s = await openContent({
      content_list: { value: [sodium, forgeOnly, contentItem({ file: 'old.jar', issue: { code: 'minecraft', declared: ['>=1.20 <1.21'], gameVersion: '1.21.4' } })] },
      content_boost_overlaps: { value: [sodiumBoost] },
      content_health: {
        value: contentHealth({ ok: false, problems: [{ code: 'needs', mod: { name: 'Iris', version: '1.8' }, dependency: 'Sodium', range: { op: 'atLeast', version: '0.6' }, found: '0.5' }] }),
      },
      settings_get: { value: { language: 'de', theme: 'dark' } },
      security_notices: [
        {
          value: [
            securityNotice({ rule: 'r1', kind: 'library_override', message: { en: 'Log4j is patched.', de: 'Log4j ist gepatcht.' }, changes: [{ code: 'libraryChange', params: { from: 'log4j 2.14', to: 'log4j 2.17' } }] }),
            securityNotice({ rule: 'r2', kind: 'warn', message: { en: 'This mod reads your files.' }, mods: ['Forge Only'], link: 'https://example.org/r2' }),
          ],
        },
        { value: [] },
      ],
    });
    await s.testid('issue-badge').first().waitFor();
    expect(await s.testid('issue-badge').allTextContents()).toEqual(['Made for Forge, NeoForge', 'Made for Minecraft >=1.20 <1.21']);
    expect(await s.testid('boost-badge').count()).toBe(1);
    expect(await s.testid('modrinth-badge').count()).toBe(1);
    expect(await s.testid('health-problem').allTextContents()).toEqual(['Iris 1.8 needs Sodium 0.6 or newer, not 0.5.']);
    // The page's language where the rule has it, else English.
    await expect.poll(() => s.testid('security-notice').allTextContents()).toEqual([
      expect.stringContaining('Log4j ist gepatcht.'),
      expect.stringContaining('This mod reads your files.'),
    ]);
    expect(await s.testid('notice-change').allTextContents()).toEqual(['Uses log4j 2.17 instead of log4j 2.14']);
    await s.emit('security_rules_changed', { sequence: 2 });
    await expect.poll(() => s.testid('security-notice').count()).toBe(0);

    // The Modrinth badge leads to the project's page for this instance.
    await s.set('modrinth_project', { hold: true });
    await s.set('modrinth_versions', { hold: true });
    await s.testid('modrinth-badge').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/browse/mod/AANobbMI?for=fab');
    await s.close();

    // A vanilla instance has nothing to check: said plainly, not as a failure.
    const vanilla = summary({ id: 'fab', name: 'Plain' });
    const v = await openContent({
      instance_list: { value: [vanilla] },
      instance_get: { value: vanilla },
      content_list: { value: [contentItem({ file: 'sodium.jar', issue: { code: 'vanilla' } })] },
      content_health: { value: contentHealth({ checked: false, ok: false }) },
    });
    await v.testid('content-health').waitFor();
    expect(await v.testid('content-health').getAttribute('data-state')).toBe('unchecked');
    expect(await v.testid('content-health').textContent()).toContain('No mod loader');
    expect(await v.testid('issue-badge').textContent()).toBe('Needs a mod loader');
    await v.close();
  });

  it('holds the row layout for hostile metadata at 960×600', async () => {
    const long = 'W'.repeat(10_000);
    const rtl = '\u202Eexe.gnp\u202C Totally Safe';
    const s = await openContent(
      {
        content_list: {
          value: [
            contentItem({ file: 'long.jar', name: long, version: '1'.repeat(500), description: '<img src=x onerror=alert(1)><b>bold</b>' }),
            contentItem({ file: 'rtl.jar', name: rtl, description: '<script>alert(1)</script>', version: '2" onmouseover="alert(1)', authors: ['<b>me</b> & "you"'] }),
            lithium,
          ],
        },
      },
      { size: SIZES[0] },
    );
    await expect.poll(() => s.testid('content-row').count()).toBe(3);
    await s.expectNoHorizontalOverflow();
    const box = await s.page.locator('[data-file="long.jar"]').boundingBox();
    expect(box!.height).toBeLessThanOrEqual(64);
    expect(box!.x + box!.width).toBeLessThanOrEqual(960);
    // Text, never markup; the whole text on hover; isolated direction.
    const name = s.page.locator('[data-file="long.jar"] [data-testid=content-name]');
    expect(await name.getAttribute('title')).toBe(long);
    expect(await name.getAttribute('dir')).toBe('auto');
    expect(await s.page.locator('[data-testid=content-row] img:not(.icon), [data-testid=content-row] b, [data-testid=content-row] script').count()).toBe(0);
    expect(await s.page.locator('[data-file="long.jar"] .desc').textContent()).toBe('<img src=x onerror=alert(1)><b>bold</b>');
    expect(await s.page.locator('[data-file="rtl.jar"] [data-testid=content-name]').textContent()).toBe(rtl);
    // Quotes and ampersands stay inside their attribute and their text.
    expect(await s.page.locator('[data-file="rtl.jar"] .ver').getAttribute('title')).toBe('2" onmouseover="alert(1)');
    expect(await s.page.locator('[data-testid=content-row] [onmouseover]').count()).toBe(0);
    expect(await s.page.locator('[data-file="rtl.jar"] [data-testid=content-author]').textContent()).toBe('by <b>me</b> & "you"');
    // The buttons of the row stay inside the window.
    const remove = await s.page.locator('[data-file="long.jar"] [data-testid=content-remove]').boundingBox();
    expect(remove!.x + remove!.width).toBeLessThanOrEqual(960);
    await s.screenshot('content-hostile');
    await s.close();
  });

  it('adds picked and dropped files and reports each skipped one in words', async () => {
    const report = addFilesResult({
      added: [{ file: 'iris.jar', kind: 'mod', replaced: false }],
      skipped: [
        { name: 'notes.txt', reason: 'not_content' },
        { name: 'Fabulous.mrpack', reason: 'modpack' },
        { name: 'shaders', reason: 'folder' },
      ],
    });
    const s = await openContent({
      'plugin:dialog|open': { value: ['/home/player/iris.jar', '/home/player/notes.txt'] },
      content_add_files: { value: report },
    });
    await s.testid('content-add-files').click();
    const [add] = await s.waitForCall('content_add_files');
    expect(add.args).toEqual({ instanceId: 'fab', paths: ['/home/player/iris.jar', '/home/player/notes.txt'] });
    expect((await s.calls('plugin:dialog|open'))[0].args).toMatchObject({ multiple: true, filters: [{ extensions: ['jar', 'zip'] }] });
    await s.testid('add-report').waitFor();
    expect(await s.testid('skipped-file').allTextContents()).toEqual([
    "notes.txt isn't a mod, resource pack, shader pack or data pack",
      'Fabulous.mrpack is a modpack: import it from the Library to make an instance of it',
      'shaders is a folder: drop the files inside it',
    ]);
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('add-report-close').click();

    // A drop on the tab goes to the same command.
    const box = (await s.testid('content-tab').boundingBox())!;
    await s.emit('file_drop', { paths: ['/tmp/a b.zip'], x: box.x + box.width / 2, y: box.y + box.height - 20 });
    await s.waitForCall('content_add_files', 2);
    expect((await s.calls('content_add_files'))[1].args).toEqual({ instanceId: 'fab', paths: ['/tmp/a b.zip'] });

    // Off the tab, a toast says where files can go; nothing is added.
    await s.testid('tab-overview').click();
    await expect.poll(() => s.testid('content-tab').count()).toBe(0);
    await s.emit('file_drop', { paths: ['/tmp/x.jar'], x: 300, y: 300 });
    await expect.poll(() => s.testid('toast').allTextContents()).toEqual([expect.stringContaining("on an instance's Content tab")]);
    expect(await s.calls('content_add_files')).toHaveLength(2);
    await s.close();
  });

  it('checks updates, then updates through the check: options, held-back updates and the option chosen', async () => {
    const withUpdate = { ...sodium, update: { versionId: 'v2', versionNumber: '0.7.0' } };
    const s = await openContent({
      content_check_updates: { value: [withUpdate, { ...lithium, update: null }] },
      content_check: {
        value: checkAnswer({
          ok: false,
          problems: [{ code: 'breaks', mod: { name: 'Sodium', version: '0.7.0' }, other: { name: 'Iris', version: '1.7' } }],
          options: [
            checkOption({ kind: 'withOthers', installs: [planned({ projectId: 'AANobbMI', versionId: 'v2', title: 'Sodium', version: '0.7.0', from: '0.6.0' }), planned({ projectId: 'YL57xq9U', versionId: 'i9', title: 'Iris', version: '1.8', from: '1.7' })] }),
            checkOption({ kind: 'turnOff', installs: [planned({ projectId: 'AANobbMI', versionId: 'v2', title: 'Sodium', version: '0.7.0' })], disable: [{ file: 'iris.jar', title: 'Iris' }] }),
          ],
          heldBack: [{ projectId: 'P', title: 'Indium', version: '1.0.1', newer: '1.1', why: { code: 'needsTurnedOff', mod: { name: 'Indium', version: '1.1' }, dependency: 'Fabric API' } }],
        }),
      },
      content_install_versions: { value: taskRecord({ id: '31', kind: 'content_update', instanceId: 'fab', title: { code: 'update', params: { name: 'Sodium' } } }) },
    });
    // Nothing was checked yet: no row claims to be up to date.
    await expect.poll(() => names(s)).toEqual(['Sodium', 'Lithium']);
    expect(await s.testid('up-to-date').count()).toBe(0);
    expect(await s.testid('update-badge').count()).toBe(0);
    await s.testid('content-check-updates').click();
    await s.testid('update-badge').waitFor();
    expect(await s.testid('update-badge').textContent()).toBe('Update to 0.7.0');
    expect(await s.testid('up-to-date').count()).toBe(1);
    await s.testid('update-badge').click();
    await s.testid('check-options').waitFor();
    await s.screenshot('check-dialog');
    expect((await s.calls('content_check'))[0].args.request).toEqual({ kind: 'update', files: ['sodium-0.6.jar'] });
    expect(await s.testid('check-problem').allTextContents()).toEqual(["Sodium 0.7.0 won't run with Iris 1.7."]);
    expect(await s.testid('held-back').textContent()).toBe('Indium stays at 1.0.1: Indium 1.1 needs Fabric API, which is turned off.');
    expect(await s.testid('option-install').allTextContents()).toEqual(['Replaces Sodium 0.6.0 with 0.7.0', 'Replaces Iris 1.7 with 1.8', 'Installs Sodium 0.7.0']);
    await s.page.locator('[data-testid=check-option][data-kind=turnOff] input').check();
    await s.testid('check-choose').click();
    const [iv] = await s.waitForCall('content_install_versions');
    expect(iv.args).toEqual({ instanceId: 'fab', versionIds: ['v2'], update: true, projectId: null, enable: null, disable: ['iris.jar'] });
    await expect.poll(() => s.testid('check-dialog').count()).toBe(0);
    await s.testid('content-task').waitFor();

    // Update all goes through the same dialog; an ok answer updates the files with an update.
    await s.set('content_check', { value: checkAnswer() });
    await s.set('content_update', { value: taskRecord({ id: '32', kind: 'content_update', instanceId: 'fab', title: { code: 'update', params: { name: 'sodium-0.6.jar' } } }) });
    await s.testid('content-update-all').click();
    const [up] = await s.waitForCall('content_update');
    expect((await s.calls('content_check'))[1].args.request).toEqual({ kind: 'updateAll' });
    expect(up.args).toEqual({ instanceId: 'fab', kind: 'mod', files: ['sodium-0.6.jar'] });
    await s.close();
  });

  it('names a missing dependency by its title, offers its install, and marks the mod that needs it', async () => {
    const needsApi = { code: 'needs', mod: { name: 'Sodium', version: '0.6.0' }, dependency: 'fabric-api', range: { op: 'atLeast', version: '0.100' } } as const;
    const s = await openContent({
      content_health: { value: contentHealth({ ok: false, problems: [needsApi] }) },
      modrinth_project: { value: projectView({ id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API' }) },
      content_check: { hold: true },
    });
    await expect.poll(() => s.testid('health-problem').locator('span').textContent()).toBe("Sodium 0.6.0 needs Fabric API 0.100 or newer, which isn't installed.");
    expect((await s.calls('modrinth_project'))[0].args).toEqual({ idOrSlug: 'fabric-api' });
    const rows = await s.testid('content-row').evaluateAll((els) => els.map((e) => [e.getAttribute('data-file'), !!e.querySelector('[data-testid=problem-badge]')]));
    expect(rows).toEqual([
      ['sodium-0.6.jar', true],
      ['lithium.jar', false],
    ]);
    // The row's mark says the problem and leads to its fix.
    const badge = s.page.locator('[data-testid=content-row][data-file="sodium-0.6.jar"] [data-testid=problem-badge]');
    expect(await badge.getAttribute('title')).toBe("Sodium 0.6.0 needs Fabric API 0.100 or newer, which isn't installed.");
    await badge.click();
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('health-fix');
    await s.testid('health-fix').click();
    expect(await s.testid('check-dialog').getAttribute('aria-label')).toBe('Install Fabric API');
    expect((await s.waitForCall('content_check'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod', request: { kind: 'install', projectId: 'P7dR8mSH', versionId: null } });
    await s.close();
  });

  it('names a dependency Modrinth doesn\'t know by its id as written, says so, and leads to adding its file', async () => {
    const needsLib = { code: 'needs', mod: { name: 'Sodium', version: '0.6.0' }, dependency: 'cloth-config_lib' } as const;
    const s = await openContent({
      content_health: { value: contentHealth({ ok: false, problems: [needsLib] }) },
      modrinth_project: { error: commandError('not_found', 'The Modrinth project "cloth-config_lib" wasn\'t found.') },
    });
    await expect.poll(() => s.testid('health-not-on-modrinth').count()).toBe(1);
    expect(await s.testid('health-problem').locator('span').first().textContent()).toBe("Sodium 0.6.0 needs cloth-config_lib, which isn't installed.");
    expect(await s.testid('health-not-on-modrinth').textContent()).toBe('Modrinth has no mod "cloth-config_lib": get its file from the mod\'s own page, then add it here.');
    // Each sentence stands apart from the next.
    expect(await s.testid('health-problem').textContent()).toBe(
      "Sodium 0.6.0 needs cloth-config_lib, which isn't installed. Modrinth has no mod \"cloth-config_lib\": get its file from the mod's own page, then add it here. Add files",
    );
    const badge = s.page.locator('[data-testid=content-row][data-file="sodium-0.6.jar"] [data-testid=problem-badge]');
    expect(await badge.getAttribute('title')).toBe("Sodium 0.6.0 needs cloth-config_lib, which isn't installed.");
    // The mark leads to the fix: adding the file.
    await badge.click();
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('health-fix');
    expect(await s.testid('health-fix').textContent()).toBe('Add files');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });

  it('words a download cut halfway apart from a host never reached, and the update dialog tries again', async () => {
    const withUpdate = { ...sodium, update: { versionId: 'v2', versionNumber: '0.7.0' } };
    const stalled = commandError('network_timed_out', 'cdn.example took too long to answer. Try again later.', {
      params: { host: 'cdn.example' },
      detail: 'https://cdn.example/a.jar: Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received',
    });
    const s = await openContent({
      content_list: { value: [withUpdate] },
      content_check: [{ error: stalled }, { value: checkAnswer() }],
      content_update: { value: taskRecord({ id: '41', kind: 'content_update', instanceId: 'fab', title: { code: 'update', params: { name: 'Sodium' } } }) },
    });
    await s.testid('update-badge').click();
    await expect.poll(() => s.testid('check-error').textContent()).toBe('cdn.example took too long to answer. Try again later.');
    // Nothing runs to cancel: the dialog offers Try again and Close.
    expect(await s.testid('check-dialog').locator('.footer').getByRole('button').allTextContents()).toEqual(['Close', 'Try again']);
    await s.testid('check-retry').click();
    await s.waitForCall('content_update');
    await expect.poll(() => s.testid('check-dialog').count()).toBe(0);
    // The update's download is cut halfway: said so, with what it downloads.
    await s.emit('task', {
      ...taskRecord({ id: '41', kind: 'content_update', instanceId: 'fab', title: { code: 'update', params: { name: 'Dim Lanterns', version: '1.1' } } }),
      state: 'failed',
      error: commandError('network', "Couldn't reach cdn.example. Check your internet connection.", {
        params: { host: 'cdn.example' },
        detail: 'https://cdn.example/dim.jar: Transferred a partial file: end of response with 51200 bytes missing',
      }),
    });
    await expect.poll(() => s.testid('task-error').textContent()).toBe('The download of Dim Lanterns 1.1 stopped halfway. Try again.');
    await s.close();
  });

  it('shows a failed update in words with details, and the reloaded list keeps the old file', async () => {
    const s = await openContent({ content_list: { value: [sodium] } });
    await expect.poll(() => names(s)).toEqual(['Sodium']);
    const t = taskRecord({ id: '40', kind: 'content_update', instanceId: 'fab', title: { code: 'update', params: { name: 'sodium-0.6.jar' } }, stage: { code: 'downloadingUpdates' } });
    await s.emit('task', t);
    await s.testid('content-task').waitFor();
    expect(await s.testid('content-task').textContent()).toContain('Downloading updates');
    const before = (await s.calls('content_list')).length;
    await s.emit('task', {
      ...t,
      state: 'failed',
      error: commandError('size_mismatch', 'A downloaded file had the wrong size.', { detail: 'https://cdn.example/sodium-0.7.jar: 10 bytes, expected 2000' }),
    });
    await expect.poll(() => s.testid('task-error').textContent()).toBe('A downloaded file was damaged. Try again.');
    await s.testid('details-toggle').click();
    expect(await s.testid('error-detail').textContent()).toContain('expected 2000');
    await expect.poll(async () => (await s.calls('content_list')).length).toBe(before + 1);
    expect(await names(s)).toEqual(['Sodium']);
    await s.testid('task-dismiss').click();
    expect(await s.testid('content-task').count()).toBe(0);
    await s.close();
  });

  it('switches folders by sub-tab, each with its presence page, and a pack goes ahead unchecked', async () => {
    const pack = contentItem({ file: 'Faithful.zip.disabled', kind: 'resourcepack', name: 'Faithful' });
    const s = await openContent({
      content_list: { byArg: 'kind', values: { mod: [sodium], resourcepack: [pack], shaderpack: [], datapack: [] }, value: [] },
      content_check: { value: checkAnswer({ checked: false, ok: false }) },
      content_toggle: { value: { ...pack, file: 'Faithful.zip', enabled: true } },
    });
    await expect.poll(() => names(s)).toEqual(['Sodium']);
    for (const [kind, page] of [
      ['resourcepack', 'resourcepacks'],
      ['shaderpack', 'shaders'],
      ['datapack', 'datapacks'],
    ]) {
      await s.testid(`content-kind-${kind}`).click();
      await expect.poll(() => s.page.evaluate(() => location.hash)).toBe(`#/instance/fab/content/${kind}`);
      await expect.poll(async () => (await s.calls('presence_page')).at(-1)?.args).toEqual({ page });
    }
    await s.testid('content-empty').waitFor();
    await s.testid('content-kind-resourcepack').click();
    await expect.poll(() => names(s)).toEqual(['Faithful']);
    // Turning a pack on needs no check.
    await s.testid('content-toggle').click();
    await s.waitForCall('content_toggle');
    expect(await s.calls('content_check')).toHaveLength(0);
    await expect.poll(() => s.page.locator('[data-file="Faithful.zip"]').count()).toBe(1);
    await s.close();
  });
});

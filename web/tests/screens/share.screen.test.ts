// Share links: publishing an instance (the files a link may carry, the
// draft as the fields change, the link made and copied, a new version,
// stopping it) and opening one (what it holds and leaves out, its mods'
// problems, installing, an instance already made from it, and the errors a
// player meets on the way).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import { commandError, instanceAndTask, summary, taskRecord, updatePlan } from './fixtures';
import type { OpenedShare, ShareConfigFile, ShareDraft, ShareOptions, ShareSent } from '../../src/lib/types';
import type { Handler } from './fake-bridge';
import { axeFindings, lowContrast } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sky = summary({ id: 'sky', name: 'Sky', loader: { kind: 'fabric', version: '0.16.9' } });

const configFiles: ShareConfigFile[] = [
  { path: 'options.txt', size: 4200 },
  { path: 'config/big.json', size: 70_000, refused: 'too_large' },
  { path: 'config/sodium.json', size: 300 },
];

function draftOf(over: { mods?: number; files?: string[]; digest?: string; sizeBytes?: number } = {}): ShareDraft {
  return {
    digest: over.digest ?? 'd1',
    summary: {
      name: 'Sky',
      minecraft: '1.21.4',
      loader: { kind: 'fabric', version: '0.16.9' },
      counts: { mods: over.mods ?? 3, resourcePacks: 1, shaders: 0, datapacks: 0 },
      missing: [],
      files: over.files ?? [],
    },
    sizeBytes: over.sizeBytes ?? 1800,
  };
}

function sentOf(over: Partial<ShareSent> = {}): ShareSent {
  return {
    code: 'AbC12345',
    url: 'https://varu.example/p/AbC12345',
    version: 2,
    digest: 'd1',
    options: { files: ['options.txt'], server: null, sharedBy: null },
    createdAt: '2026-12-01T10:00:00Z',
    updatedAt: '2026-12-20T10:00:00Z',
    ...over,
  };
}

function publishHandlers(more: Record<string, Handler | Handler[]> = {}): Record<string, Handler | Handler[]> {
  return {
    instance_list: { value: [sky] },
    instance_get: { value: sky },
    share_config_files: { value: configFiles },
    share_draft: { value: draftOf() },
    copy_text: { value: null },
    ...more,
  };
}

async function openShare(s: Screen) {
  await s.testid('instance-menu-button').click();
  await s.testid('menu-share').click();
  await s.testid('share-dialog').waitFor();
}

const words = (text: string) => text.replace(/\s+/g, ' ').trim();
const draftCalls = async (s: Screen) => (await s.calls('share_draft')).map((c) => c.args.options as ShareOptions);

describe('the Share dialog', () => {
  it('shows a refused file with its reason, unpickable, and drafts again once the fields rest, not per key', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({ share_draft: [{ value: draftOf() }, { value: draftOf({ files: ['options.txt'] }) }, { value: draftOf({ mods: 4, files: ['options.txt'], sizeBytes: 2048 }) }] }),
    });
    await openShare(s);
    // The first draft, with no options, comes at once.
    await expect.poll(() => s.testid('share-draft').getAttribute('data-state')).toBe('ready');
    expect(await draftCalls(s)).toEqual([{ files: [], server: null, sharedBy: null }]);
    expect(await s.testid('share-draft-counts').textContent()).toBe('3 mods, 1 pack, 0 files · 1.8 KB');

    const refused = s.page.locator('[data-testid=share-file][data-refused=too_large]');
    expect(await refused.textContent()).toContain('Too large (64 KB at most)');
    expect(await refused.getByTestId('share-file-pick').isDisabled()).toBe(true);
    expect(await s.page.locator('[data-testid=share-file][data-refused=""] [data-testid=share-file-pick]:disabled').count()).toBe(0);

    await s.page.locator('[data-testid=share-file]', { hasText: 'options.txt' }).getByTestId('share-file-pick').check();
    await expect.poll(async () => (await draftCalls(s)).length).toBe(2);
    expect((await draftCalls(s))[1].files).toEqual(['options.txt']);

    // A server address typed key by key: one draft for the lot.
    const address = 'play.example.net';
    await s.testid('share-server-address').pressSequentially(address);
    await expect.poll(async () => (await draftCalls(s)).at(-1)?.server).toEqual({ address });
    await expect.poll(() => s.testid('share-draft').getAttribute('data-state')).toBe('ready');
    const calls = await draftCalls(s);
    expect(calls.length - 2).toBeLessThan(address.length / 2);
    expect(calls.at(-1)).toEqual({ files: ['options.txt'], server: { address }, sharedBy: null });
    expect(await s.testid('share-draft-counts').textContent()).toBe('4 mods, 1 pack, 1 file · 2.0 KB');
    await s.close();
  });

  it('drops a draft answer that comes after the fields changed again', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({ share_draft: [{ value: draftOf() }, { hold: true }, { value: draftOf({ mods: 7 }) }] }),
    });
    await openShare(s);
    await expect.poll(() => s.testid('share-draft').getAttribute('data-state')).toBe('ready');
    await s.testid('share-shared-by').fill('A');
    await s.waitForCall('share_draft', 2);
    // The answer for "A" comes once the field says "B", before or after
    // the draft for "B" is asked for: it is never shown.
    await s.testid('share-shared-by').fill('B');
    expect(await s.release('share_draft', { value: draftOf({ mods: 1 }) })).toBe(true);
    // The late answer and the page's update after it have run by the next task.
    await s.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await s.testid('share-draft-counts').textContent()).not.toContain('1 mod,');
    await s.waitForCall('share_draft', 3);
    await expect.poll(() => s.testid('share-draft-counts').textContent()).toBe('7 mods, 1 pack, 0 files · 1.8 KB');
    expect((await draftCalls(s)).map((o) => o.sharedBy)).toEqual([null, 'A', 'B']);
    await s.close();
  });

  it('says why a draft fails, with its params, and makes no link of it', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({
        share_draft: [{ value: draftOf() }, { error: { code: 'share_bad_address', message: '"x y" isn\'t a server address.', params: { address: 'x y' } } }],
      }),
    });
    await openShare(s);
    await expect.poll(() => s.testid('share-draft').getAttribute('data-state')).toBe('ready');
    await s.testid('share-server-address').fill('x y');
    await s.testid('share-draft-error').waitFor();
    expect(await s.testid('share-draft-error').textContent()).toBe('"x y" isn\'t a server address.');
    expect(await s.testid('share-create').isDisabled()).toBe(true);
    await s.close();
  });

  it('creates the link with a spinner and words, shows it and its code, and copies it', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/overview', handlers: publishHandlers({ share_create: { hold: true } }) });
    await openShare(s);
    await s.testid('share-shared-by').fill('Alex');
    await expect.poll(async () => (await draftCalls(s)).at(-1)?.sharedBy).toBe('Alex');
    await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
    await s.testid('share-create').click();
    await s.testid('share-creating').waitFor();
    expect(await s.testid('share-creating').textContent()).toContain('Creating the link…');
    expect((await s.waitForCall('share_create'))[0].args).toEqual({ instanceId: 'sky', options: { files: [], server: null, sharedBy: 'Alex' } });
    await s.release('share_create', { value: sentOf({ version: 1, options: { files: [], server: null, sharedBy: 'Alex' } }) });
    await s.testid('share-link').waitFor();
    expect(await s.testid('share-url').textContent()).toBe('https://varu.example/p/AbC12345');
    expect(await s.testid('share-code').textContent()).toBe('Code AbC12345');
    expect(await s.testid('share-changes').textContent()).toContain('Nothing changed since version 1.');
    await s.testid('share-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: 'https://varu.example/p/AbC12345' });
    await expect.poll(() => s.testid('share-copy').textContent()).toBe('Copied');
    await s.close();
  });

  // The pointer rests on Create link: the wait and the link that comes
  // leave the footer where it stood, at both sizes.
  it('keeps the footer in place while the link is made and when it comes', async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      const s = await openScreen(browser, { size, hash: '#/instance/sky/overview', handlers: publishHandlers({ share_create: { hold: true } }) });
      await openShare(s);
      await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
      const footer = () => s.testid('share-dialog').locator('.footer').evaluate((f) => [f.getBoundingClientRect().top, f.getBoundingClientRect().bottom]);
      const before = await footer();
      await s.testid('share-create').click();
      await s.testid('share-creating').waitFor();
      expect(await footer(), `creating at ${at}`).toEqual(before);
      await s.release('share_create', { value: sentOf({ version: 1, options: { files: [], server: null, sharedBy: null } }) });
      await s.testid('share-link').waitFor();
      expect(await footer(), `the link at ${at}`).toEqual(before);
      await s.close();
    }
  });

  it('keeps the footer in place when a link is made again after Stop sharing', async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      const s = await openScreen(browser, {
        size,
        hash: '#/instance/sky/overview',
        handlers: publishHandlers({ share_state: { value: { sent: sentOf(), heldElsewhere: [] } }, share_delete: { value: null }, share_create: { hold: true } }),
      });
      await openShare(s);
      await s.testid('share-delete').click();
      await s.testid('share-delete-confirm').click();
      await s.testid('share-notice').waitFor();
      await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
      const footer = () => s.testid('share-dialog').locator('.footer').evaluate((f) => [f.getBoundingClientRect().top, f.getBoundingClientRect().bottom]);
      const before = await footer();
      await s.testid('share-create').click();
      await s.testid('share-creating').waitFor();
      expect(await footer(), `creating at ${at}`).toEqual(before);
      await s.release('share_create', { value: sentOf({ version: 1, options: { files: [], server: null, sharedBy: null } }) });
      await s.testid('share-link').waitFor();
      expect(await footer(), `the link at ${at}`).toEqual(before);
      await s.close();
    }
  });

  it('closed while the link is made, takes the link back when it comes', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/overview', handlers: publishHandlers({ share_create: { hold: true }, share_delete: { value: null } }) });
    await openShare(s);
    await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
    await s.testid('share-create').click();
    await s.testid('share-cancel').click();
    await expect.poll(() => s.testid('share-dialog').count()).toBe(0);
    await s.release('share_create', { value: sentOf({ version: 1 }) });
    expect((await s.waitForCall('share_delete'))[0].args).toEqual({ instanceId: 'sky' });
    await s.close();
  });

  it('closed while the link is made, says nothing of a failure that comes later', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/overview', handlers: publishHandlers({ share_create: { hold: true } }) });
    await openShare(s);
    await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
    await s.testid('share-create').click();
    await s.testid('share-cancel').click();
    await expect.poll(() => s.testid('share-dialog').count()).toBe(0);
    await s.release('share_create', { error: commandError('network', "Couldn't reach the service.", { params: { host: '127.0.0.1:9' } }) });
    // The page has taken the answer and drawn whatever it makes of it by its next frame.
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('keeps the focus in the dialog as its steps swap the buttons, and gives it back to ⋯, whose menu walks by the arrow keys', async () => {
    const sent1 = sentOf({ version: 1, options: { files: [], server: null, sharedBy: null } });
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({
        share_create: { hold: true },
        share_draft: [{ value: draftOf() }, { value: draftOf({ digest: 'd2', files: ['options.txt'] }) }],
        share_push: { value: sentOf({ version: 2, digest: 'd2', options: { files: ['options.txt'], server: null, sharedBy: null } }) },
        share_delete: { value: null },
      }),
    });
    const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName.toLowerCase());
    // The menu by keyboard: it opens on its first item, the arrows go round,
    // Home and End go to the ends, Escape closes it back onto ⋯.
    await s.testid('instance-menu-button').focus();
    await s.page.keyboard.press('Enter');
    await s.testid('instance-menu').waitFor();
    expect(await s.testid('instance-menu-button').getAttribute('aria-expanded')).toBe('true');
    expect(await focused()).toBe('menu-rename');
    await s.page.keyboard.press('ArrowDown');
    expect(await focused()).toBe('menu-group');
    await s.page.keyboard.press('ArrowUp');
    await s.page.keyboard.press('ArrowUp');
    expect(await focused()).toBe('menu-delete');
    await s.page.keyboard.press('Home');
    expect(await focused()).toBe('menu-rename');
    await s.page.keyboard.press('End');
    expect(await focused()).toBe('menu-delete');
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.testid('instance-menu').count()).toBe(0);
    expect(await focused()).toBe('instance-menu-button');
    await s.page.keyboard.press('Enter');
    for (let i = 0; i < 4; i++) await s.page.keyboard.press('ArrowUp');
    expect(await focused()).toBe('menu-share');
    await s.page.keyboard.press('Enter');
    await s.testid('share-dialog').waitFor();

    await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
    await s.testid('share-create').click();
    await expect.poll(focused).toBe('share-cancel');
    await s.release('share_create', { value: sent1 });
    await expect.poll(focused).toBe('share-copy');
    await s.page.locator('[data-testid=share-file]', { hasText: 'options.txt' }).getByTestId('share-file-pick').check();
    await expect.poll(() => s.testid('share-push').isEnabled()).toBe(true);
    await s.testid('share-push').click();
    await expect.poll(() => s.testid('share-notice').textContent()).toBe('Version 2 of the link is published.');
    await expect.poll(focused).toBe('share-close');
    await s.testid('share-delete').click();
    await expect.poll(focused).toBe('share-delete-keep');
    await s.page.keyboard.press('Enter');
    await expect.poll(focused).toBe('share-delete');
    await s.page.keyboard.press('Enter');
    await s.testid('share-delete-confirm').click();
    await expect.poll(() => s.testid('share-notice').textContent()).toBe('The link was stopped.');
    await expect.poll(focused).toBe('share-create');
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.testid('share-dialog').count()).toBe(0);
    await expect.poll(focused).toBe('instance-menu-button');
    await s.close();
  });

  it('shows a sent link, what changed since, publishes the changes, and stops sharing once confirmed', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({
        share_state: { value: { sent: sentOf(), heldElsewhere: ['sky-copy'] } },
        share_draft: [{ value: draftOf({ files: ['options.txt'] }) }, { value: draftOf({ digest: 'd2', files: ['config/sodium.json', 'options.txt'] }) }],
        share_push: { value: sentOf({ version: 3, digest: 'd2', options: { files: ['config/sodium.json', 'options.txt'], server: null, sharedBy: null } }) },
        share_delete: { value: null },
      }),
    });
    await openShare(s);
    expect(await s.testid('share-url').textContent()).toBe('https://varu.example/p/AbC12345');
    expect(await s.testid('share-dates').textContent()).toMatch(/^Version 2, made .+, changed .+$/);
    // The sent options fill the fields.
    expect(await s.page.locator('[data-testid=share-file]', { hasText: 'options.txt' }).getByTestId('share-file-pick').isChecked()).toBe(true);
    await expect.poll(() => s.testid('share-changes').textContent()).toContain('Nothing changed since version 2.');
    expect(await s.testid('share-push').isDisabled()).toBe(true);

    await s.page.locator('[data-testid=share-file]', { hasText: 'config/sodium.json' }).getByTestId('share-file-pick').check();
    await expect.poll(async () => (await s.testid('share-change').allTextContents())).toEqual(['Files added: config/sodium.json']);
    await s.testid('share-push').click();
    expect((await s.waitForCall('share_push'))[0].args).toEqual({ instanceId: 'sky', options: { files: ['config/sodium.json', 'options.txt'], server: null, sharedBy: null } });
    await expect.poll(() => s.testid('share-notice').textContent()).toBe('Version 3 of the link is published.');
    expect(await s.testid('share-changes').textContent()).toContain('Nothing changed since version 3.');

    await s.testid('share-delete').click();
    expect(await s.testid('share-delete-ask').textContent()).toContain('The link stops working for everyone who has it.');
    expect(await s.testid('share-dialog').textContent()).toContain('A copy of this instance holds the link too');
    expect(await s.calls('share_delete')).toEqual([]);
    await s.testid('share-delete-keep').click();
    await s.testid('share-delete').click();
    await s.testid('share-delete-confirm').click();
    expect((await s.waitForCall('share_delete'))[0].args).toEqual({ instanceId: 'sky' });
    await expect.poll(() => s.testid('share-notice').textContent()).toBe('The link was stopped.');
    expect(await s.testid('share-link').count()).toBe(0);
    await s.testid('share-create').waitFor();
    await s.close();
  });

  it('fits the small window with long paths and a long link', async () => {
    const long = 'config/' + 'a-very-long-folder-name/'.repeat(6) + 'settings.json';
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/instance/sky/overview',
      handlers: publishHandlers({
        share_state: { value: { sent: sentOf({ url: 'https://varu.example/p/' + 'x'.repeat(120) }) } },
        share_config_files: { value: [...configFiles, { path: long, size: 12 }, ...Array.from({ length: 20 }, (_, i) => ({ path: `config/f${i}.toml`, size: 10 }))] },
        share_draft: { value: draftOf({ digest: 'd9' }) },
      }),
    });
    await openShare(s);
    await s.testid('share-changes').waitFor();
    await s.expectNoHorizontalOverflow();
    expect(await lowContrast(s.page, '[data-testid=share-dialog]')).toEqual([]);
    expect(await axeFindings(s.page)).toEqual([]);
    await s.screenshot('share-dialog');
    await s.close();
  });
});

function openedOf(over: Partial<OpenedShare> = {}): OpenedShare {
  return {
    code: 'AbC12345',
    url: 'https://varu.example/p/AbC12345',
    version: 2,
    summary: {
      name: 'Gift Pack',
      minecraft: '1.21.4',
      loader: { kind: 'fabric', version: '0.16.9' },
      counts: { mods: 3, resourcePacks: 1, shaders: 0, datapacks: 0 },
      missing: [{ kind: 'mod', fileName: 'homemade.jar', name: 'Homemade' }],
      files: ['options.txt'],
      server: { address: 'play.example.net', name: 'Lobby' },
      sharedBy: 'Alex',
    },
    items: [
      { kind: 'mod', name: 'Lithium', enabled: true },
      { kind: 'mod', name: 'Sodium', enabled: false },
      { kind: 'resourcepack', name: 'Faithful', enabled: true },
    ],
    unavailable: [{ kind: 'mod', name: 'gone-mod.jar', enabled: true }],
    ...over,
  };
}

const gift = summary({ id: 'gift', name: 'Gift Pack', installed: false, state: 'installing' });
const installTask = taskRecord({ id: '70', kind: 'share_install', instanceId: 'gift', title: { code: 'install', params: { name: 'Gift Pack' } } });

function linkHandlers(more: Record<string, Handler | Handler[]> = {}): Record<string, Handler | Handler[]> {
  return {
    share_open: { value: openedOf() },
    share_check: { value: [] },
    share_event: { value: null },
    ...more,
  };
}

async function deepLink(s: Screen, code = 'AbC12345') {
  await expect.poll(() => s.page.evaluate(() => (window as unknown as { __FAKE__: { listening(e: string): number } }).__FAKE__.listening('deep_link'))).toBeGreaterThan(0);
  await s.emit('deep_link', { url: `varu://share/${code}`, action: { kind: 'share', code } });
  await s.testid('share-link-dialog').waitFor();
}

describe('the share link dialog', () => {
  it('opens a deep link from any page: what it holds, what it leaves out, its mods\' problems, then installs it', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: linkHandlers({
        share_check: { hold: true },
        share_install: { value: instanceAndTask(gift, installTask) },
        instance_get: { value: gift },
      }),
    });
    await deepLink(s);
    await s.testid('share-link-summary').waitFor();
    expect((await s.calls('share_open'))[0].args).toEqual({ link: 'AbC12345' });
    expect(await s.testid('share-link-dialog').getAttribute('aria-label')).toBe('Shared instance: Gift Pack');
    expect(await s.testid('share-link-summary').textContent()).toContain('Minecraft 1.21.4 · Fabric 0.16.9');
    expect(await s.testid('share-link-summary').textContent()).toContain('shared by Alex');
    expect(await s.testid('share-link-counts').textContent()).toBe('3 mods, 1 pack, 1 file');
    expect((await s.testid('share-link-item').allTextContents()).map(words)).toEqual(['Lithium Mod', 'Sodium Mod Turned off', 'Faithful Resource pack']);
    expect(await s.testid('share-link-unavailable-item').textContent()).toBe('gone-mod.jar (Mod): no longer on Modrinth as the link names it.');
    expect(await s.testid('share-link-missing-item').textContent()).toBe('Homemade (Mod): wasn\'t on Modrinth, so the link doesn\'t carry it.');

    // The check runs before anything is installed, and says what it waits for.
    expect((await s.waitForCall('share_check'))[0].args).toEqual({ code: 'AbC12345' });
    expect(await s.testid('share-link-check').textContent()).toContain('Checking that the mods load together…');
    await s.release('share_check', {
      value: [{ file: 'lithium.jar', title: 'Lithium', problems: [{ code: 'needs', mod: { name: 'Lithium', version: '1.0' }, dependency: 'fabric-api' }] }],
    });
    await s.testid('share-link-problem').waitFor();
    expect(await s.testid('share-link-problem').textContent()).toContain('Lithium');
    expect(await s.testid('share-link-problem').locator('li').count()).toBe(1);

    await s.testid('share-link-name').fill('  My Gift  ');
    await s.testid('share-link-install').click();
    expect((await s.waitForCall('share_install'))[0].args).toEqual({ code: 'AbC12345', name: 'My Gift' });
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/gift/overview');
    expect(await s.testid('share-link-dialog').count()).toBe(0);
    // The back end counts the open and the install itself.
    expect(await s.calls('share_event')).toEqual([]);
    await s.close();
  });

  it('offers the instance made from the link instead of a second install, and counts a join made from here', async () => {
    const made = summary({ id: 'gift', name: 'Gift Pack' });
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: linkHandlers({ share_open: { value: openedOf({ existing: 'gift' }) }, instance_list: { value: [made] }, instance_get: { value: made }, launch: { value: null } }),
    });
    await deepLink(s);
    await s.testid('share-link-existing').waitFor();
    expect(await s.testid('share-link-existing').textContent()).toBe('You already installed this link as Gift Pack.');
    expect(await s.testid('share-link-install').count()).toBe(0);
    expect(await s.testid('share-link-name').count()).toBe(0);
    await s.testid('share-link-join').click();
    expect((await s.waitForCall('share_event'))[0].args).toEqual({ code: 'AbC12345', kind: 'join' });
    const launch = (await s.waitForCall('launch'))[0].args as { instanceId: string; options: { quickPlay: unknown; join: unknown } };
    expect(launch.instanceId).toBe('gift');
    expect(launch.options.quickPlay).toEqual({ kind: 'multiplayer', address: 'play.example.net' });
    expect(launch.options.join).toEqual({ src: 'link' });

    await deepLink(s);
    await s.testid('share-link-open-existing').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/gift/overview');
    await s.close();
  });

  it('takes a pasted link from the library, and words what goes wrong with a way on', async () => {
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: linkHandlers({
        share_open: [
          { error: { code: 'share_bad_link', message: 'This isn\'t a Varu share link.' } },
          { error: { code: 'share_not_found', message: 'This link doesn\'t exist, or it was removed.' } },
          { error: { code: 'network', message: 'Couldn\'t reach 127.0.0.1.', params: { host: '127.0.0.1' } } },
          { error: { code: 'share_rate_limited', message: 'Too many.', params: { kind: 'open', minutes: 2 } } },
          { value: openedOf() },
        ],
      }),
    });
    await s.testid('share-link-open').click();
    await s.testid('share-link-dialog').waitFor();
    expect(await s.testid('share-link-go').isDisabled()).toBe(true);
    await s.testid('share-link-input').fill('  hello  ');
    await s.testid('share-link-input').press('Enter');
    await s.testid('share-link-error').waitFor();
    expect((await s.calls('share_open'))[0].args).toEqual({ link: 'hello' });
    expect(await s.testid('share-link-error').textContent()).toBe('This isn\'t a Varu share link.');
    // A bad link can't pass on a retry: the way on is another link.
    expect(await s.testid('share-link-retry').count()).toBe(0);
    await s.testid('share-link-back').click();
    expect(await s.testid('share-link-input').inputValue()).toBe('hello');

    await s.testid('share-link-input').fill('https://varu.example/p/ZZZZ9999');
    await s.testid('share-link-go').click();
    await expect.poll(() => s.testid('share-link-error').textContent()).toBe('This link doesn\'t exist, or it was removed.');
    expect(await s.testid('share-link-retry').count()).toBe(0);
    await s.testid('share-link-back').click();
    await s.testid('share-link-go').click();

    // A service that can't be reached, or that is busy, may pass later.
    await expect.poll(() => s.testid('share-link-error').textContent()).toBe('Couldn\'t reach 127.0.0.1. Check your internet connection and try again.');
    await s.testid('share-link-retry').click();
    await expect.poll(() => s.testid('share-link-error').textContent()).toBe('Too many links were opened from here lately. Try again in 2 minutes.');
    await s.testid('share-link-retry').click();
    await s.testid('share-link-summary').waitFor();
    expect((await s.calls('share_open')).map((c) => c.args.link)).toEqual(['hello', ...Array(4).fill('https://varu.example/p/ZZZZ9999')]);
    await s.close();
  });

  it('fits the small window with long names', async () => {
    const long = 'An instance name that goes on and on and on without a break anywhere in it at all';
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/library',
      handlers: linkHandlers({
        share_open: {
          value: openedOf({
            summary: { ...openedOf().summary, name: long, files: Array.from({ length: 30 }, (_, i) => `config/a-long-folder/${'x'.repeat(40)}-${i}.json`) },
            items: Array.from({ length: 40 }, (_, i) => ({ kind: 'mod' as const, name: `${'Mod'.repeat(30)} ${i}`, enabled: true })),
            unavailable: [{ kind: 'mod', name: 'y'.repeat(150), enabled: true }],
          }),
        },
      }),
    });
    await deepLink(s);
    await s.testid('share-link-check-ok').waitFor();
    await s.testid('share-link-name').waitFor();
    await s.expectNoHorizontalOverflow();
    expect(await lowContrast(s.page, '[data-testid=share-link-dialog]')).toEqual([]);
    expect(await axeFindings(s.page)).toEqual([]);
    await s.screenshot('share-link-dialog');
    await s.close();
  });
});

describe('an instance made from a link', () => {
  it('updates to the link\'s newer version and then shows it current', async () => {
    const made = summary({ id: 'gift', name: 'Gift Pack' });
    const pull = taskRecord({ id: '81', kind: 'share_update', instanceId: 'gift', title: { code: 'shareUpdate', params: { name: 'Gift Pack' } } });
    const s = await openScreen(browser, {
      hash: '#/instance/gift/overview',
      handlers: {
        instance_list: { value: [made] },
        instance_get: { value: made },
        share_state: [{ value: { received: { code: 'AbC12345', version: 2 } } }, { value: { received: { code: 'AbC12345', version: 2 } } }, { value: { received: { code: 'AbC12345', version: 3 } } }],
        share_newer: [{ value: { code: 'AbC12345', version: 3, installedVersion: 2 } }, { value: null }],
        share_plan: { value: updatePlan() },
        share_pull: { value: pull },
      },
    });
    await s.testid('tab-modpack').click();
    expect(await s.testid('share-newer').textContent()).toBe('Version 3 of the link is out.');
    await s.testid('modpack-plan-go').click();
    await s.testid('modpack-update').click();
    await s.waitForCall('share_pull');
    await s.emit('task', { ...pull, state: 'done' });
    await expect.poll(() => s.testid('share-status').textContent()).toBe('Made from the link AbC12345, version 3');
    await s.testid('share-current').waitFor();
    expect(await s.testid('share-newer').count()).toBe(0);
    await s.close();
  });

  it('says the link was taken down, not that it is current', async () => {
    const made = summary({ id: 'gift', name: 'Gift Pack' });
    const s = await openScreen(browser, {
      hash: '#/instance/gift/modpack',
      handlers: {
        instance_list: { value: [made] },
        instance_get: { value: made },
        share_state: { value: { received: { code: 'AbC12345', version: 2 } } },
        share_newer: { error: commandError('share_not_found', "This link doesn't exist, or it was removed.") },
      },
    });
    await expect.poll(() => s.testid('share-gone').textContent()).toBe(
      'The link was taken down by its sharer: the instance keeps what it has, and no new versions will come.',
    );
    expect(await s.testid('share-status').textContent()).toBe('Made from the link AbC12345, version 2');
    expect(await s.testid('share-current').count()).toBe(0);
    expect(await s.testid('modpack-plan-go').count()).toBe(0);
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });
});

describe('the ⋯ menu', () => {
  it('closed before it listens for clicks outside, leaves nothing listening', async () => {
    const s = await openScreen(browser, { hash: '#/instance/sky/overview', handlers: publishHandlers(), clock: true });
    // Timers held: the menu opens and closes by keyboard before its click
    // listener would be set, as a loaded machine can make it.
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await s.testid('instance-menu-button').focus();
    await s.page.keyboard.press('Enter');
    await s.testid('instance-menu').waitFor();
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.testid('instance-menu').count()).toBe(0);
    await s.page.clock.runFor(1000);
    // A click anywhere afterwards meets no listener of the gone menu.
    await s.page.mouse.click(5, 5);
    await s.page.mouse.click(200, 300);
    await s.close();
  });
});

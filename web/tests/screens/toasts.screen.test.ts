// Toasts over the rest of the page: above an open dialog and live under it
// (an error raised from the dialog can be read, copied from and dismissed),
// off the lower controls a page keeps clear (the dev settings' Save), and a
// link that can't be opened shown with its address to copy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import { accountsView, commandError, devBench, gameExit, modpackStatus, summary, updatePlan, versionView } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const EULA = 'https://aka.ms/MinecraftEULA';
const noBrowser = commandError('open_link_failed', 'Couldn\'t open the link.', { detail: 'no program is set to open https links' });
const noEula = { stewardRepo: 'varu/steward', portBase: 25700 };

// The controls of the front dialog that a toast overlaps, by test id or text.
async function coveredInDialog(s: Screen): Promise<string[]> {
  return s.page.evaluate(() => {
    const toasts = [...document.querySelectorAll('.toast')].map((e) => e.getBoundingClientRect());
    const dialogs = [...document.querySelectorAll('[role=dialog]')];
    const front = dialogs[dialogs.length - 1];
    if (!front) return ['no dialog'];
    return [...front.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href]')]
      .filter((c) => c.getClientRects().length > 0)
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return toasts.some((b) => b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top);
      })
      .map((c) => c.dataset.testid ?? c.textContent?.trim() ?? c.tagName);
  });
}

// Whether any toast overlaps the element's box.
async function covers(s: Screen, testid: string): Promise<boolean> {
  const el = await s.testid(testid).boundingBox();
  const boxes = await s.page.locator('.toast').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  return boxes.some((b) => el !== null && b.left < el.x + el.width && b.right > el.x && b.top < el.y + el.height && b.bottom > el.y);
}

// The controls in view (their centre inside the window and inside every box
// that clips them, not under the page's own sticky bars, not inert) that a
// click at their centre doesn't reach.
async function unreachable(s: Screen): Promise<string[]> {
  return s.page.evaluate(() => {
    const inView = (c: HTMLElement, x: number, y: number) => {
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
      for (let p = c.parentElement; p; p = p.parentElement) {
        if (getComputedStyle(p).overflow === 'visible') continue;
        const r = p.getBoundingClientRect();
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
      }
      return true;
    };
    return [...document.querySelectorAll<HTMLElement>('button, a[href], input, select, textarea')]
      .filter((c) => c.getClientRects().length > 0 && !c.closest('[inert]') && getComputedStyle(c).visibility === 'visible')
      .filter((c) => {
        const r = c.getBoundingClientRect();
        const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
        if (r.width === 0 || r.height === 0 || !inView(c, x, y)) return false;
        const hit = document.elementFromPoint(x, y);
        if (hit && (hit === c || c.contains(hit))) return false;
        // Scrolled under the page's own bar (a Save bar that sticks to the
        // box's end): out of view until scrolled back.
        for (let p = hit; p; p = p.parentElement) if (getComputedStyle(p).position === 'sticky') return false;
        return true;
      })
      .map((c) => c.dataset.testid ?? (c.textContent?.trim() || c.tagName));
  });
}

// Each box of the main area that scrolls, moved to its end.
function scrollMainToEnd(s: Screen): Promise<void> {
  return s.page.evaluate(() => {
    for (const e of document.querySelectorAll<HTMLElement>('main *')) if (e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible') e.scrollTop = e.scrollHeight;
  });
}

describe('toasts', () => {
  it('stand above a dialog and stay live under it: a link that cannot be opened shows its address to copy', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: devBench({ dev_settings_get: { value: noEula }, open_url: { error: noBrowser }, copy_text: { value: null } }),
    });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-eula-read').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: EULA });
    const toast = s.page.locator('.toast.error');
    await toast.waitFor();
    expect(await toast.getByTestId('toast-text').textContent()).toBe('The link couldn\'t be opened in a browser. Its address, to open by hand:');
    expect(await s.testid('toast-address').textContent()).toBe(EULA);
    // Nothing of the toast is inert, and it is drawn over the dialog's backdrop.
    expect(await toast.evaluate((e) => e.closest('[inert]') === null)).toBe(true);
    const { x, y, width, height } = (await s.testid('toast-address-copy').boundingBox())!;
    expect(await s.page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.getAttribute('data-testid'), [x + width / 2, y + height / 2])).toBe('toast-address-copy');
    await s.testid('toast-address-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: EULA });
    await expect.poll(() => s.testid('toast-address-copy').textContent()).toBe('Copied');
    // The host's reason is behind Details; the toast is dismissed by its own ×, with the dialog still open.
    await toast.getByTestId('details-toggle').click();
    expect(await s.testid('error-detail').textContent()).toBe('no program is set to open https links');
    await s.screenshot('toast-over-dialog');
    await toast.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => toast.count()).toBe(0);
    expect(await s.testid('dev-create').isVisible()).toBe(true);
    // The dialog still holds the focus and Escape.
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.testid('dev-create').count()).toBe(0);
    await s.close();
  });

  it("keep off the dev settings' Save at both sizes, wherever the page is scrolled", async () => {
    for (const size of SIZES) {
      const s = await openScreen(browser, { size, hash: '#/dev', handlers: devBench({ dev_settings_get: { value: noEula }, open_url: { error: noBrowser } }) });
      await s.testid('dev-settings-save').waitFor();
      for (let i = 1; i <= 3; i++) {
        await s.testid('dev-eula-read').click();
        await expect.poll(() => s.page.locator('.toast.error').count()).toBe(i);
      }
      // Each scroll that brings Save to the lower half of the view under the toasts.
      // The room for the column follows the new toast within a frame: a scroll
      // in that frame is taken again until the room is there.
      for (const at of ['end', 'center'] as const) {
        await expect
          .poll(async () => {
            await s.testid('dev-settings-save').evaluate((e, block) => e.scrollIntoView({ block }), at);
            return covers(s, 'dev-settings-save');
          })
          .toBe(false);
        await s.testid('dev-settings-save').click({ trial: true });
      }
      await s.close();
    }
  });

  it('go once their cause is dealt with: the missing account, a launch that failed, a crash, each when the game starts', async () => {
    const alpha = summary({ id: 'alpha', name: 'Alpha' });
    const beta = summary({ id: 'beta', name: 'Beta' });
    const s = await openScreen(browser, {
      handlers: {
        accounts_list: { value: accountsView([]) },
        instance_list: { value: [alpha, beta] },
        launch: [
          { error: commandError('auth_no_account', 'Add an account to play.') },
          { error: commandError('java_not_found', "Java wasn't found.") },
          { hold: true },
        ],
      },
    });
    const texts = () => s.testid('toast-text').allTextContents();
    await s.page.locator('[data-id=alpha]').getByTestId('play').click();
    await expect.poll(texts).toEqual(['Add an account to play.']);
    // An account added elsewhere (the chip's page, the CLI) takes it away.
    await s.emit('accounts_changed', accountsView(['Steve']));
    await expect.poll(texts).toEqual([]);
    // A launch's failure stays until that instance starts; a crash of
    // another instance stays until that one starts again.
    await s.page.locator('[data-id=alpha]').getByTestId('play').click();
    await expect.poll(() => s.testid('toast').count()).toBe(1);
    const failed = await s.testid('toast-text').textContent();
    await s.emit('game_exit', gameExit({ instanceId: 'beta', code: 1, crashed: true }));
    await expect.poll(texts).toEqual([failed, 'Beta crashed.']);
    await s.page.locator('[data-id=alpha]').getByTestId('play').click();
    await s.emit('instance_state', { instanceId: 'alpha', state: 'launching' });
    await expect.poll(texts).toEqual(['Beta crashed.']);
    // The launch's answer can come after its game has crashed already: that
    // crash's toast stays.
    await s.emit('game_exit', gameExit({ instanceId: 'alpha', code: 1, crashed: true }));
    await s.emit('instance_state', { instanceId: 'alpha', state: 'idle' });
    await expect.poll(texts).toEqual(['Beta crashed.', 'Alpha crashed.']);
    await s.release('launch', { value: null });
    await expect.poll(() => s.page.locator('[data-id=alpha]').getByTestId('play').isEnabled()).toBe(true);
    expect(await texts()).toEqual(['Beta crashed.', 'Alpha crashed.']);
    await s.emit('instance_state', { instanceId: 'beta', state: 'launching' });
    await expect.poll(texts).toEqual(['Alpha crashed.']);
    await s.close();
  });

  it('an error with nothing to do goes after a while, not while it is read; at most three stand, the newest', async () => {
    const alpha = summary({ id: 'alpha', name: 'Alpha' });
    const s = await openScreen(browser, {
      clock: true,
      handlers: { instance_list: { value: [alpha] }, launch: { error: commandError('java_not_found', "Java wasn't found.") } },
    });
    const play = s.page.locator('[data-id=alpha]').getByTestId('play');
    for (const n of [1, 2]) {
      await play.click();
      await expect.poll(() => s.testid('toast').count()).toBe(1);
      if (n === 1) {
        await s.page.clock.runFor(16_000);
        await expect.poll(() => s.testid('toast').count()).toBe(0);
      }
    }
    // Pointed at, it waits; once the pointer leaves it goes.
    await s.testid('toast').hover();
    await s.page.clock.runFor(20_000);
    expect(await s.testid('toast').count()).toBe(1);
    await s.page.mouse.move(1, 1);
    await s.page.clock.runFor(3_000);
    await expect.poll(() => s.testid('toast').count()).toBe(0);
    for (const instanceId of ['a', 'b', 'c', 'd']) await s.emit('game_exit', gameExit({ instanceId, code: 1, crashed: true }));
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['b crashed.', 'c crashed.', 'd crashed.']);
    // The oldest waits behind the newer ones, and stands again once one goes.
    await s.page.locator('.toast').last().getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['a crashed.', 'b crashed.', 'c crashed.']);
    await s.close();
  });

  it("never cover the front dialog's controls, at both sizes: Export and Share stand beside them", async () => {
    const sky = summary({ id: 'sky', name: 'Sky' });
    const draft = {
      digest: 'd1',
      summary: { name: 'Sky', minecraft: '1.21.4', loader: { kind: 'vanilla' }, counts: { mods: 0, resourcePacks: 0, shaders: 0, datapacks: 0 }, missing: [], files: [] },
      sizeBytes: 1800,
    };
    for (const size of SIZES) {
      const s = await openScreen(browser, {
        size,
        hash: '#/instance/sky/overview',
        handlers: { instance_list: { value: [sky] }, instance_get: { value: sky }, share_config_files: { value: [] }, share_draft: { value: draft } },
      });
      for (const instanceId of ['a', 'b', 'c']) await s.emit('game_exit', gameExit({ instanceId, code: 1, crashed: true }));
      await expect.poll(() => s.testid('toast').count()).toBe(3);
      for (const [item, dialog, ready] of [['menu-export', 'export-dialog', 'export-go'], ['menu-share', 'share-dialog', 'share-create']]) {
        await s.testid('instance-menu-button').click();
        await s.testid(item).click();
        await s.testid(dialog).waitFor();
        await expect.poll(() => s.testid(ready).isEnabled()).toBe(true);
        await expect.poll(() => coveredInDialog(s)).toEqual([]);
        await s.screenshot(`toasts-beside-${dialog}`);
        await s.testid(ready).click({ trial: true });
        await s.page.keyboard.press('Escape');
        await expect.poll(() => s.testid(dialog).count()).toBe(0);
      }
      await s.close();
    }
  });

  it('stand where no control of the page is: with three standing, every control in view is hit at its centre, at both sizes and scrolled to the end', async () => {
    const sky = summary({ id: 'sky', name: 'Sky', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'modrinth', projectId: 'P1', versionId: 'v1' } });
    const plan = updatePlan({ conflicts: ['config/a.json', 'config/b.json', 'options.txt'], ownFiles: 2 });
    const handlers = {
      instance_list: { value: [sky] },
      instance_get: { value: sky },
      modpack_status: { value: modpackStatus({}) },
      modpack_versions: { value: { versions: [versionView({ id: 'v2', projectId: 'P1', versionNumber: '2.0.0' }), versionView({ id: 'v1', projectId: 'P1', versionNumber: '1.0.0' })], update: 'v2' } },
      modpack_plan: { value: plan },
    } as never;
    for (const size of SIZES) {
      for (const hash of ['#/library', '#/instance/sky/settings', '#/instance/sky/modpack', '#/settings']) {
        const s = await openScreen(browser, { size, hash, handlers });
        await s.page.locator('main button').first().waitFor();
        if (hash.endsWith('/modpack')) {
          await s.testid('modpack-plan-go').click();
          await s.testid('modpack-update').waitFor();
        }
        if (hash.endsWith('/settings') && hash.includes('sky')) await s.testid('res-width').fill('1000');
        // Crashes' toasts lead somewhere: they stand until dealt with.
        for (const instanceId of ['a', 'b', 'c']) await s.emit('game_exit', gameExit({ instanceId, code: 1, crashed: true }));
        await expect.poll(() => s.testid('toast').count()).toBe(3);
        const where = `${hash} at ${size.width}x${size.height}`;
        await expect.poll(() => unreachable(s), { message: where }).toEqual([]);
        await scrollMainToEnd(s);
        await expect.poll(() => unreachable(s), { message: `${where}, scrolled` }).toEqual([]);
        if (hash.endsWith('/modpack')) await s.testid('modpack-update').click({ trial: true });
        await s.screenshot(`toasts-room-${hash.replace(/[#/]+/g, '-').replace(/^-/, '')}`);
        // Once they go, the page has its whole height again.
        for (let n = 3; n > 0; n--) await s.page.locator('.toast').last().getByRole('button', { name: 'Dismiss' }).click();
        await expect.poll(() => s.page.evaluate(() => Math.round(innerHeight - document.querySelector('main')!.getBoundingClientRect().bottom))).toBe(0);
        await expect.poll(() => s.page.evaluate(() => getComputedStyle(document.querySelector('main')!).paddingBottom)).toBe('0px');
        await s.close();
      }
    }
  });

  it('never move an open dialog, and a click beside a dialog with edits keeps it open', async () => {
    for (const size of SIZES) {
      const s = await openScreen(browser, { size });
      await s.testid('new-instance').click();
      const box = s.testid('new-instance-dialog');
      await box.waitFor();
      const before = await box.boundingBox();
      for (const instanceId of ['a', 'b', 'c']) await s.emit('game_exit', gameExit({ instanceId, code: 1, crashed: true }));
      await expect.poll(() => s.testid('toast').count()).toBe(3);
      expect(await box.boundingBox(), `${size.width}x${size.height}`).toEqual(before);
      await expect.poll(() => coveredInDialog(s)).toEqual([]);
      // Untouched, a click on the backdrop closes it; a drag out of a field doesn't.
      await s.page.mouse.click(8, size.height - 8);
      await expect.poll(() => box.count()).toBe(0);
      await s.testid('new-instance').click();
      await box.waitFor();
      const name = box.locator('input[type=text]').first();
      await name.fill('My world');
      await s.page.mouse.click(8, size.height - 8);
      const field = (await name.boundingBox())!;
      await s.page.mouse.move(field.x + 4, field.y + field.height / 2);
      await s.page.mouse.down();
      await s.page.mouse.move(8, size.height - 8);
      await s.page.mouse.up();
      expect(await box.count()).toBe(1);
      expect(await name.inputValue()).toBe('My world');
      // Its own × still closes it.
      await s.testid('modal-close').click();
      await expect.poll(() => box.count()).toBe(0);
      await s.close();
    }
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen } from './harness';
import { accountsView, commandError, skinPng, summary, taskRecord } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const ms = { id: 'ms1', uuid: 'ms1', kind: 'microsoft', username: 'Alex', needsLogin: false };
const loginTask = taskRecord({ id: '40', kind: 'login', title: { code: 'signInBrowser' }, stage: { code: 'waitingForBrowser' } });

describe('accounts', () => {
  it('signs in through the browser with its stage, and a cancel shows nothing', async () => {
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: { account_login_microsoft: { hold: true }, account_login_cancel: { value: null } },
    });
    await s.testid('signin-browser').click();
    await s.emit('task', loginTask);
    await expect.poll(() => s.testid('signin-stage').textContent()).toBe('Waiting for the browser');
    // No second sign-in while one runs.
    expect(await s.testid('signin-code').isDisabled()).toBe(true);
    await s.testid('signin-cancel').click();
    await s.waitForCall('account_login_cancel');
    await s.release('account_login_microsoft', { error: commandError('cancelled', 'Cancelled.') });
    await s.testid('signin-progress').waitFor({ state: 'detached' });
    expect(await s.testid('signin-error').count()).toBe(0);
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('offers the device code when the browser cannot be opened', async () => {
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        account_login_microsoft: { error: commandError('auth_browser_failed', "Your browser couldn't be opened.", { detail: 'no desktop opener' }) },
        account_login_device_code: { hold: true },
      },
    });
    await s.testid('signin-browser').click();
    await s.testid('signin-fallback').waitFor();
    await s.testid('signin-code-instead').click();
    await s.waitForCall('account_login_device_code');
    await s.close();
  });

  it('shows the device code with copy, link and countdown, then its expiry', async () => {
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: { account_login_device_code: { hold: true }, copy_text: { value: null }, open_url: { value: null } },
    });
    await s.testid('signin-code').click();
    await s.emit('login_device_code', { userCode: 'ABCD-1234', verificationUri: 'https://www.microsoft.com/link', expiresIn: 2, message: 'x' });
    expect(await s.testid('user-code').textContent()).toBe('ABCD-1234');
    expect(await s.testid('code-countdown').textContent()).toMatch(/expires in 0:0[12]/);
    await s.testid('code-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: 'ABCD-1234' });
    await s.testid('code-open').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://www.microsoft.com/link' });
    await s.testid('code-expired').waitFor({ timeout: 5000 });
    await s.release('account_login_device_code', { error: commandError('auth_code_expired', 'The sign-in code expired. Start again to get a new one.') });
    await expect.poll(() => s.testid('signin-error').textContent()).toBe('The sign-in code expired. Start again to get a new one.');
    await s.close();
  });

  it('switches, removes and marks accounts that need a new sign-in', async () => {
    const view = { accounts: [ms, { ...ms, id: 'ms2', uuid: 'ms2', username: 'Zoe', needsLogin: true }], activeId: 'ms1' };
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: view },
        account_set_active: { value: { ...view, activeId: 'ms2' } },
        account_remove: { value: { accounts: [view.accounts[1]], activeId: 'ms2' } },
        account_wardrobe: { value: { skin: null, capes: [] } },
      },
    });
    expect(await s.page.locator('[data-id=ms2]').getByTestId('needs-login').count()).toBe(1);
    await s.page.locator('[data-id=ms2]').getByTestId('account-use').click();
    expect((await s.waitForCall('account_set_active'))[0].args).toEqual({ accountId: 'ms2' });
    await expect.poll(() => s.testid('account-chip').textContent()).toContain('Zoe');
    // Removing asks first, naming the account; cancelling keeps it.
    await s.page.locator('[data-id=ms1]').getByTestId('account-remove').click({ timeout: 3000 });
    expect(await s.testid('remove-account-dialog').textContent({ timeout: 3000 })).toContain(`Remove ${ms.username}?`);
    await s.testid('remove-account-cancel').click({ timeout: 3000 });
    expect(await s.calls('account_remove')).toHaveLength(0);
    await s.page.locator('[data-id=ms1]').getByTestId('account-remove').click();
    await s.testid('remove-account-confirm').click({ timeout: 3000 });
    expect((await s.waitForCall('account_remove'))[0].args).toEqual({ accountId: 'ms1' });
    await expect.poll(() => s.testid('account').count()).toBe(1);
    await s.close();
  });

  it('keeps offline accounts behind dev mode and words their name rule', async () => {
    for (const devMode of [false, true]) {
      const s = await openScreen(browser, {
        hash: '#/accounts',
        handlers: {
          settings_get: { value: { language: 'en', devMode } },
          account_add_offline: { error: commandError('invalid_input', 'Use 3 to 16 letters, digits or underscores.') },
        },
      });
      if (!devMode) {
        await s.testid('offline-gate').waitFor();
        expect(await s.testid('offline-name').count()).toBe(0);
      } else {
        await s.testid('offline-name').fill('a b');
        await s.testid('offline-add').click();
        await expect.poll(() => s.testid('offline-error').textContent()).toBe('Use 3 to 16 letters, digits or underscores.');
        expect((await s.calls('account_add_offline'))[0].args).toEqual({ username: 'a b' });
      }
      await s.close();
    }
  });

  it('previews skins as the player in 3D, turning with a drag, and flat on request', async () => {
    // Grey, with the head's front red and its back blue; the outer layers
    // clear.
    const paint = (x: number, y: number): [number, number, number, number] => {
      if ((y < 16 && x >= 32) || (y >= 32 && y < 48) || (y >= 48 && (x < 16 || x >= 48))) return [0, 0, 0, 0];
      if (y >= 8 && y < 16 && x >= 8 && x < 16) return [255, 0, 0, 255];
      if (y >= 8 && y < 16 && x >= 24 && x < 32) return [0, 0, 255, 255];
      return [90, 90, 90, 255];
    };
    const skins = [
      { id: 'new', name: 'New', variant: 'slim', addedAt: '2026-12-01T10:00:00Z', dataUrl: skinPng(64, 64, paint) },
      { id: 'old', name: 'Old', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: skinPng(64, 32, paint) },
    ];
    const s = await openScreen(browser, { hash: '#/accounts', handlers: { skins_list: { value: skins } } });
    const preview = (id: string) => s.page.locator(`[data-testid=skin][data-id=${id}] [data-testid=skin-3d]`);
    // The old 64×32 layout is told from the new one by the texture itself.
    await expect.poll(() => preview('old').getAttribute('data-layout')).toBe('32');
    expect(await preview('new').getAttribute('data-layout')).toBe('64');
    expect(await preview('new').locator('.box').count()).toBe(12);
    expect(await preview('old').locator('.box').count()).toBe(7);
    // Faces are cut at the texture's scale: the head's front at (8, 8), three
    // screen pixels per texture pixel.
    const front = preview('new').locator('.box[data-part=head]:not(.outer) [data-face=front]');
    expect(await front.evaluate((el) => getComputedStyle(el).backgroundPosition)).toBe('-24px -24px');

    // What the viewer sees in the middle of the head, as the model turns.
    const seen = () =>
      preview('new').evaluate((stage) => {
        const r = stage.getBoundingClientRect();
        const model = stage.querySelector('.model')!.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, model.top - 10 * 3) as HTMLElement | null;
        return hit?.closest('.box') ? `${hit.closest<HTMLElement>('.box')!.dataset.part} ${hit.dataset.face}` : String(hit?.className);
      });
    const drag = async (dx: number) => {
      const box = (await preview('new').boundingBox())!;
      await s.page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
      await s.page.mouse.down();
      await s.page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height - 10, { steps: 4 });
      await s.page.mouse.up();
    };
    expect(await preview('new').getAttribute('data-yaw')).toBe('-30');
    await drag(30);
    expect(await preview('new').getAttribute('data-yaw')).toBe('0');
    expect(await seen()).toBe('head front');
    await s.screenshot('skins-3d');
    await drag(180);
    expect(await seen()).toBe('head back');

    await s.testid('skin-preview-mode').click();
    expect(await s.testid('skin-3d').count()).toBe(0);
    expect(await s.testid('skin-flat').first().getAttribute('src')).toBe(skins[0].dataUrl);
    await s.close();
  });

  it('marks the library skin Wear put on as worn, until the account wears another', async () => {
    const grey = skinPng(64, 64, () => [90, 90, 90, 255]);
    const blue = skinPng(64, 64, () => [0, 0, 200, 255]);
    const worn = (dataUrl: string | null) => ({ value: { skin: dataUrl ? { url: dataUrl, variant: 'classic' } : null, capes: [] } });
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: { accounts: [ms], activeId: 'ms1' } },
        skins_list: {
          value: [
            { id: 'grey', name: 'Grey', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: grey },
            { id: 'blue', name: 'Blue', variant: 'classic', addedAt: '2026-12-02T10:00:00Z', dataUrl: blue },
          ],
        },
        // Mojang hands back its own texture address for what is worn.
        account_wardrobe: [worn(null), worn(skinPng(64, 64, () => [0, 0, 201, 255])), worn(null)],
        account_skin_apply: { value: null },
        account_skin_reset: { value: null },
      },
    });
    const card = (id: string) => s.page.locator(`[data-testid=skin][data-id=${id}]`);
    await card('blue').getByTestId('skin-apply').waitFor();
    expect(await s.testid('skin-worn').count()).toBe(0);
    await card('blue').getByTestId('skin-apply').click();
    expect((await s.waitForCall('account_skin_apply'))[0].args).toEqual({ accountId: 'ms1', skinId: 'blue' });
    await expect.poll(() => card('blue').getByTestId('skin-worn').textContent()).toBe('Wearing now');
    expect(await card('grey').getByTestId('skin-apply').count()).toBe(1);
    // Back to the default skin: no library skin is worn any more.
    await s.testid('skin-reset').click();
    await expect.poll(() => s.testid('skin-worn').count()).toBe(0);
    expect(await card('blue').getByTestId('skin-apply').count()).toBe(1);
    await s.close();
  });

  it('still marks the worn skin after a restart, read from the profile: not once the profile wears another', async () => {
    const blue = skinPng(64, 64, () => [0, 0, 200, 255]);
    const texture = (shade: number) => ({ value: { skin: { url: skinPng(64, 64, () => [0, 0, shade, 255]), variant: 'classic' }, capes: [] } });
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: { accounts: [ms], activeId: 'ms1' } },
        skins_list: { value: [{ id: 'blue', name: 'Blue', variant: 'classic', addedAt: '2026-12-02T10:00:00Z', dataUrl: blue }] },
        account_wardrobe: texture(201),
        account_skin_apply: { value: null },
      },
    });
    const card = s.page.locator('[data-testid=skin][data-id=blue]');
    await card.getByTestId('skin-apply').click();
    await expect.poll(() => card.getByTestId('skin-worn').count()).toBe(1);
    // The page starts again: the profile still wears what Wear put on.
    await s.page.reload();
    await s.waitForCall('account_wardrobe');
    await expect.poll(() => card.getByTestId('skin-worn').textContent()).toBe('Wearing now');
    expect(await s.calls('account_skin_apply')).toEqual([]);
    // Changed elsewhere (another launcher, the website): the mark goes.
    await s.set('account_wardrobe', texture(120));
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.testid('library').waitFor();
    await s.page.evaluate(() => (location.hash = '#/accounts'));
    await s.waitForCall('account_wardrobe', 2);
    // The wardrobe and the marks are drawn from the same answer.
    await s.testid('wardrobe').waitFor();
    expect(await card.getByTestId('skin-worn').count()).toBe(0);
    expect(await card.getByTestId('skin-apply').count()).toBe(1);
    await s.close();
  });

  it('previews the worn skin with the cape, turned and zoomed by its buttons, keys and the wheel', async () => {
    // A grey skin; a red cape whose drawn side (seen from behind) is green.
    const skin = skinPng(64, 64, () => [90, 90, 90, 255]);
    const cape = skinPng(64, 32, (x, y) => (x >= 1 && x < 11 && y >= 1 && y < 17 ? [0, 160, 0, 255] : [200, 0, 0, 255]));
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: { accounts: [ms], activeId: 'ms1' } },
        skins_list: { value: [{ id: 'lib', name: 'Lib', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: skin }] },
        account_wardrobe: {
          value: {
            skin: { url: skin, variant: 'classic' },
            capes: [
              { id: 'c0', alias: 'Old', url: 'data:image/png;base64,AAAA', active: false },
              { id: 'c1', alias: 'Migrator', url: cape, active: true },
            ],
          },
        },
      },
    });
    const worn = s.testid('wardrobe-3d');
    await worn.waitFor();
    // The active cape, on the worn skin and on the library's skins.
    expect(await worn.getAttribute('data-cape')).toBe('on');
    expect(await s.page.locator('[data-testid=skin][data-id=lib] [data-testid=skin-3d]').getAttribute('data-cape')).toBe('on');
    const capeBack = worn.locator('.box[data-part=cape] [data-face=back]');
    expect(await capeBack.evaluate((el) => getComputedStyle(el).backgroundPosition)).toBe('-5px -5px');

    // What the viewer sees in the middle of the back, at the body's height.
    const seen = () =>
      worn.evaluate((stage) => {
        const body = stage.querySelector('.box[data-part=body]:not(.outer)')!.getBoundingClientRect();
        const hit = document.elementFromPoint(body.left + body.width / 2, body.top + body.height / 2) as HTMLElement | null;
        return hit?.closest('.box') ? `${hit.closest<HTMLElement>('.box')!.dataset.part} ${hit.dataset.face}` : String(hit?.className);
      });
    // Turned by the buttons: from -30 to the back in four steps and a key.
    for (let i = 0; i < 4; i++) await s.testid('skin-turn-right').click();
    expect(await worn.getAttribute('data-yaw')).toBe('150');
    await worn.focus();
    await s.page.keyboard.press('ArrowRight');
    await s.page.keyboard.press('ArrowRight');
    expect(await worn.getAttribute('data-yaw')).toBe('-180');
    expect(await seen()).toBe('cape back');
    await s.screenshot('skin-with-cape-back');
    await s.testid('skin-turn-left').click();
    expect(await worn.getAttribute('data-yaw')).toBe('135');

    // Zoom: the buttons and the wheel step through the same marks, bounded.
    const width = () => worn.locator('.box[data-part=head]:not(.outer) [data-face=front]').evaluate((el) => el.getBoundingClientRect().width);
    const before = await width();
    await s.testid('skin-zoom-in').click();
    expect(await worn.getAttribute('data-zoom')).toBe('1.25');
    const box = (await worn.boundingBox())!;
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.wheel(0, -100);
    await expect.poll(() => worn.getAttribute('data-zoom')).toBe('1.5');
    await worn.focus();
    await s.page.keyboard.press('+');
    await expect.poll(() => worn.getAttribute('data-zoom')).toBe('2');
    expect(await s.testid('skin-zoom-in').isDisabled()).toBe(true);
    expect(await width()).toBeGreaterThan(before * 1.5);
    for (let i = 0; i < 5; i++) await s.page.mouse.wheel(0, 100);
    await expect.poll(() => worn.getAttribute('data-zoom')).toBe('0.75');
    expect(await s.testid('skin-zoom-out').isDisabled()).toBe(true);
    await s.close();
  });

  it('leaves off a cape that does not load', async () => {
    const skin = skinPng(64, 64, () => [90, 90, 90, 255]);
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: { accounts: [ms], activeId: 'ms1' } },
        account_wardrobe: { value: { skin: { url: skin, variant: 'slim' }, capes: [{ id: 'c1', alias: 'Broken', url: 'data:image/png;base64,AAAA', active: true }] } },
      },
    });
    await expect.poll(() => s.testid('wardrobe-3d').getAttribute('data-cape')).toBe('off');
    expect(await s.page.locator('[data-testid=wardrobe-3d] .box[data-part=cape]').count()).toBe(0);
    await s.close();
  });

  it('adds the PNG files dropped on the skins, names the others, and ignores drops elsewhere', async () => {
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        skins_list: { value: [] },
        skin_add_file: [
          { value: { id: 'a', name: 'a', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: skinPng(64, 64, () => [90, 90, 90, 255]) } },
          { error: commandError('skin_invalid', "This PNG couldn't be read as a skin.") },
          { value: { id: 'c', name: 'c', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: skinPng(64, 64, () => [90, 90, 90, 255]) } },
        ],
      },
    });
    const zone = (await s.testid('skins-drop').boundingBox())!;
    const drop = (paths: string[], x: number, y: number) => s.emit('file_drop', { paths, x, y });
    // On the rail: not a drop zone.
    const rail = (await s.testid('rail-library').boundingBox())!;
    await drop(['/home/p/x.png'], rail.x + 5, rail.y + 5);
    await drop(['/home/p/Skins/A.PNG', '/home/p/broken.png', '/home/p/notes.txt', '/home/p/c.png'], zone.x + zone.width / 2, zone.y + 20);
    await expect.poll(async () => (await s.calls('skin_add_file')).length).toBe(3);
    // Each PNG in turn, the one refused not keeping the next out.
    expect((await s.calls('skin_add_file')).map((c) => (c.args as { path: string }).path)).toEqual([
      '/home/p/Skins/A.PNG',
      '/home/p/broken.png',
      '/home/p/c.png',
    ]);
    await expect.poll(() => s.testid('skin-error').textContent()).toBe("This PNG couldn't be read as a skin.");
    expect(await s.testid('skin-drop-note').textContent()).toBe('Only PNG pictures can be skins: notes.txt left out.');
    expect((await s.calls('skins_list')).length).toBeGreaterThanOrEqual(2);
    await s.close();
  });

  it('has a rail entry, and shows the player\'s head from the skin as the avatar', async () => {
    const skin = skinPng(64, 64, (x, y) => (x >= 8 && x < 16 && y >= 8 && y < 16 ? [200, 30, 30, 255] : [0, 0, 0, 0]));
    const view = { accounts: [{ ...ms, skinUrl: skin }, { ...ms, id: 'ms2', uuid: 'ms2', username: 'Zoe', skinUrl: 'data:image/png;base64,AAAA' }], activeId: 'ms1' };
    const s = await openScreen(browser, { hash: '#/home', handlers: { accounts_list: { value: view }, account_wardrobe: { value: { skin: null, capes: [] } } } });
    await s.testid('rail-accounts').click();
    await s.testid('accounts').waitFor();
    // The face fills the chip's avatar: the texture, scaled so its face
    // (8 pixels) is the avatar's size, moved up and left by one face.
    const head = s.testid('account-chip').getByTestId('player-head');
    await head.waitFor();
    const face = await head.locator('img').first().evaluate((i: HTMLImageElement) => ({ w: i.getBoundingClientRect().width, left: i.offsetLeft, top: i.offsetTop, loaded: i.complete && i.naturalWidth }));
    expect(face).toEqual({ w: 160, left: -20, top: -20, loaded: 64 });
    // A skin that doesn't load leaves the initial.
    await expect.poll(() => s.page.locator('[data-testid=account][data-id=ms2] .initial').textContent()).toBe('Z');
    await s.close();
  });

  it('shows a placeholder for a skin picture that does not load, in both views', async () => {
    const broken = { id: 'bad', name: 'Bad', variant: 'classic', addedAt: '2026-12-01T10:00:00Z', dataUrl: 'data:image/png;base64,AAAA' };
    const s = await openScreen(browser, { hash: '#/accounts', handlers: { skins_list: { value: [broken] } } });
    const skin = s.page.locator('[data-testid=skin][data-id=bad]');
    await skin.getByTestId('skin-missing').waitFor();
    expect(await skin.getByTestId('skin-3d').count()).toBe(0);
    await s.testid('skin-preview-mode').click();
    await skin.getByTestId('skin-missing').waitFor();
    expect(await skin.locator('img').count()).toBe(0);
    await s.close();
  });

  it('refuses a damaged skin file with its message, and hides the cape with null', async () => {
    const s = await openScreen(browser, {
      hash: '#/accounts',
      handlers: {
        accounts_list: { value: { accounts: [ms], activeId: 'ms1' } },
        'plugin:dialog|open': { value: '/home/player/Pictures/broken.png' },
        skin_add_file: { error: commandError('skin_invalid', "This PNG couldn't be read as a skin.", { detail: 'IDAT: incorrect data check' }) },
        account_wardrobe: { value: { skin: null, capes: [{ id: 'c1', alias: 'Migrator', url: 'https://textures.example/c1', active: true }] } },
        account_cape_set: { value: null },
      },
    });
    await s.testid('skin-add-file').click();
    expect((await s.waitForCall('skin_add_file'))[0].args).toEqual({ path: '/home/player/Pictures/broken.png' });
    await expect.poll(() => s.testid('skin-error').textContent()).toBe("This PNG couldn't be read as a skin.");
    // The decoder's reason is behind Details.
    await s.testid('details-toggle').click();
    expect(await s.testid('error-detail').textContent()).toBe('IDAT: incorrect data check');
    const dialog = (await s.calls('plugin:dialog|open'))[0].args as { filters: { extensions: string[] }[] };
    expect(dialog.filters[0].extensions).toEqual(['png']);
    await s.testid('cape').selectOption('');
    expect((await s.waitForCall('account_cape_set'))[0].args).toEqual({ accountId: 'ms1', capeId: null });
    await s.screenshot('accounts');
    await s.close();
  });
});

describe('launcher settings', () => {
  it('sends only the changed key and keeps the old value when the change is refused', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: {
        settings_get: { value: { language: 'en', theme: 'dark', closeToTray: true, concurrentDownloads: 8 } },
        settings_set: [
          { value: { language: 'en', theme: 'light', closeToTray: true, concurrentDownloads: 8 } },
          { error: commandError('invalid_input', 'Settings could not be saved.') },
          { error: commandError('io', "A file couldn't be read or written.") },
        ],
        storage_usage: { value: { total: 3e9, free: 5e10, kinds: [{ kind: 'instances', bytes: 2e9, cleanable: 0 }, { kind: 'logs', bytes: 1e9, cleanable: 4e8 }], instances: [{ id: 'alpha', bytes: 2e9 }], ms: 12 } },
        storage_clean: { value: { files: 12, bytes: 4e8 } },
      },
    });
    await s.testid('set-theme').selectOption('light');
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { theme: 'light' } });
    await expect.poll(() => s.page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await s.testid('set-closeToTray').click();
    await s.waitForCall('settings_set', 2);
    await expect.poll(() => s.testid('set-closeToTray').isChecked()).toBe(true);
    await s.testid('set-concurrentDownloads').fill('3');
    await s.testid('set-concurrentDownloads').blur();
    await s.waitForCall('settings_set', 3);
    await expect.poll(() => s.testid('set-concurrentDownloads').inputValue()).toBe('8');
    expect((await s.calls('settings_set'))[2].args).toEqual({ patch: { concurrentDownloads: 3 } });

    // Out of its range, it is said at the field and kept as typed; nothing is sent until it is right.
    const toasts = await s.testid('toast-text').allTextContents();
    for (const typed of ['-5', '0', '100', 'abc']) {
      await s.testid('set-concurrentDownloads').fill(typed);
      await s.testid('set-concurrentDownloads').blur();
      await expect.poll(() => s.testid('set-concurrentDownloads-error').textContent(), { message: typed }).toBe('Downloads at once must be a whole number from 1 to 64.');
      expect(await s.testid('set-concurrentDownloads').inputValue()).toBe(typed);
      expect(await s.testid('set-concurrentDownloads').getAttribute('aria-invalid')).toBe('true');
    }
    expect(await s.calls('settings_set')).toHaveLength(3);
    expect(await s.testid('toast-text').allTextContents()).toEqual(toasts);
    await s.set('settings_set', { value: { language: 'en', theme: 'light', closeToTray: true, concurrentDownloads: 12 } });
    await s.testid('set-concurrentDownloads').fill('12');
    // The error goes as soon as what is typed is right.
    await expect.poll(() => s.testid('set-concurrentDownloads-error').count()).toBe(0);
    await s.testid('set-concurrentDownloads').blur();
    expect((await s.waitForCall('settings_set', 4))[3].args).toEqual({ patch: { concurrentDownloads: 12 } });
    await expect.poll(() => s.testid('set-concurrentDownloads').inputValue()).toBe('12');

    // Storage by kind, cleaned by kind.
    await s.page.locator('[data-kind=logs]').getByTestId('storage-clean').click();
    expect((await s.waitForCall('storage_clean'))[0].args).toEqual({ target: 'logs' });
    expect(await s.page.locator('[data-kind=instances]').getByTestId('storage-clean').count()).toBe(0);
    await s.screenshot('settings');
    await s.close();
  });

  // Dev mode off leaves the bench unable to reach what still runs: the
  // running servers and clients are counted, and stopped or left as picked.
  const devOn = { language: 'en', theme: 'dark', devMode: true };
  const running = {
    machine: {},
    servers: [{ id: 'lobby', state: 'running' }, { id: 'hub', state: 'stopped' }, { id: 'proxy', state: 'starting' }],
    clients: [{ id: 'tester1', state: 'in_game' }, { id: 'tester2', state: 'crashed' }],
  };
  it.each([
    ['dev-off-stop', [{ serverId: 'lobby' }, { serverId: 'proxy' }], 1],
    ['dev-off-leave', [], 0],
  ])('turning dev mode off names what runs first, then %s', async (choice, stops, clientStops) => {
    const s = await openScreen(browser, {
      hash: '#/settings/developer',
      handlers: {
        settings_get: { value: devOn },
        dev_status: { value: running },
        dev_server_stop: { value: null },
        dev_clients_stop: { value: ['tester1'] },
        settings_set: { value: { ...devOn, devMode: false } },
      },
    });
    await s.testid('set-devMode').click();
    await s.testid('dev-off-ask').waitFor();
    expect(await s.testid('dev-off-servers').textContent()).toBe('2 dev servers are running.');
    expect(await s.testid('dev-off-clients').textContent()).toBe('1 test client is running.');
    expect(await s.testid('set-devMode').isChecked()).toBe(true);
    // Cancel keeps dev mode on and stops nothing.
    await s.testid('dev-off-cancel').click();
    await expect.poll(() => s.testid('dev-off-ask').count()).toBe(0);
    expect(await s.testid('set-devMode').isChecked()).toBe(true);
    expect(await s.calls('settings_set')).toHaveLength(0);

    await s.testid('set-devMode').click();
    await s.testid(choice).click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { devMode: false } });
    await expect.poll(() => s.testid('set-devMode').isChecked()).toBe(false);
    expect((await s.calls('dev_server_stop')).map((c) => c.args).sort((a, b) => String(a.serverId).localeCompare(String(b.serverId)))).toEqual(stops);
    expect(await s.calls('dev_clients_stop')).toHaveLength(clientStops);
    await s.close();
  });

  it('turns dev mode off at once when nothing runs', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/developer',
      handlers: {
        settings_get: { value: devOn },
        dev_status: { value: { machine: {}, servers: [{ id: 'hub', state: 'stopped' }], clients: [] } },
        settings_set: { value: { ...devOn, devMode: false } },
      },
    });
    await s.testid('set-devMode').click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { devMode: false } });
    expect(await s.testid('dev-off-ask').count()).toBe(0);
    await s.close();
  });

  it('shows the usage-data notice only while undecided; OK offers, Turn off refuses', async () => {
    const undecided = { language: 'en', theme: 'dark', usageData: null };
    for (const [choice, command, answer] of [
      ['usage-ok', 'usage_data_offer', { ...undecided, usageData: true }],
      ['usage-off', 'settings_set', { ...undecided, usageData: false }],
    ] as const) {
      const s = await openScreen(browser, {
        hash: '#/settings',
        handlers: { settings_get: { value: undecided }, usage_data_offer: { value: answer }, settings_set: { value: answer } },
      });
      await s.testid('usage-notice').waitFor();
      // Undecided already counts as on.
      expect(await s.testid('set-usageData').isChecked()).toBe(true);
      await s.testid(choice).click();
      await s.testid('usage-notice').waitFor({ state: 'detached' });
      const calls = await s.calls();
      expect(calls.filter((c) => c.cmd === 'usage_data_offer')).toHaveLength(command === 'usage_data_offer' ? 1 : 0);
      if (command === 'settings_set') expect((await s.calls('settings_set'))[0].args).toEqual({ patch: { usageData: false } });
      expect(await s.testid('set-usageData').isChecked()).toBe(answer.usageData);
      await s.close();
    }
    // A refused offer keeps the notice, with the error shown.
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: { settings_get: { value: undecided }, usage_data_offer: { error: commandError('io', "A file couldn't be read or written.") } },
    });
    await s.testid('usage-ok').click();
    await expect.poll(() => s.testid('toast-text').textContent()).toContain("couldn't be read or written");
    expect(await s.testid('usage-notice').isVisible()).toBe(true);
    await s.close();
    // Decided either way: no notice.
    for (const usageData of [true, false]) {
      const d = await openScreen(browser, { hash: '#/settings', handlers: { settings_get: { value: { language: 'en', usageData } } } });
      await d.testid('settings').waitFor();
      await d.waitForCall('app_ready');
      expect(await d.testid('usage-notice').count()).toBe(0);
      await d.close();
    }
  });

  it('changes the language: tray words and app language follow', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings',
      handlers: { settings_set: { value: { language: 'fr', theme: 'dark' } } },
    });
    await s.waitForCall('tray_words');
    await s.testid('set-language').selectOption('fr');
    const tray = await s.waitForCall('tray_words', 2);
    expect(tray[1].args).toEqual({ open: 'Ouvrir Varu Launcher', quit: 'Quitter Varu Launcher' });
    expect((await s.waitForCall('app_language', 2))[1].args).toEqual({ language: 'fr' });
    await s.close();
  });
});

describe('instance tabs', () => {
  const inst = summary({ id: 'alpha', name: 'Alpha', settings: { memoryMb: 4096, jvmArgs: '-Xss2m' } });
  const base = { instance_list: { value: [inst] }, instance_get: { value: inst } };

  it('balances watch and unwatch over every tab', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/overview', handlers: base });
    await s.testid('instance-name').waitFor();
    for (const tab of ['worlds', 'screenshots', 'logs', 'settings', 'overview', 'worlds']) await s.testid(`tab-${tab}`).click();
    await s.testid('rail-home').click();
    await s.testid('home').waitFor();
    await expect.poll(async () => [(await s.calls('instance_watch')).length, (await s.calls('instance_unwatch')).length]).toEqual([1, 1]);
    await s.close();
  });

  it('restores a world as a copy by its name and matches the world task without an instance id', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/worlds',
      handlers: {
        ...base,
        instance_worlds: {
          value: [
            { folder: 'New World', name: 'My world', gameMode: 'survival', iconPath: '/d/instances/alpha/minecraft/saves/New World/icon.png', lastPlayedAt: new Date(Date.now() - 3 * 86_400_000).toISOString() },
            { folder: 'Hard', name: 'Hard', gameMode: 'hardcore' },
          ],
        },
        world_backups: { value: [{ file: 'New World-2026-12-26_20-00-00.zip', world: 'New World', createdAt: '2026-12-26T20:00:00Z', sizeBytes: 5_000_000 }] },
        world_backup: { hold: true },
        world_restore: { value: { folder: 'New World (restored)' } },
        launch: { value: null },
      },
    });
    await s.testid('world').first().waitFor();
    // The folder only where it differs from the name, the mode in words, when it was last played.
    expect(await s.testid('world-facts').allTextContents()).toEqual(['New World · Survival · Played 3 days ago', 'Hardcore']);
    await s.testid('world-backup').first().click();
    await s.emit('task', taskRecord({ id: '70', kind: 'world_backup', title: { code: 'worldBackup', params: { world: 'New World' } }, progress: { done: 2_000_000, total: 8_000_000, unit: 'bytes' } }));
    await expect.poll(() => s.testid('world-progress').textContent()).toBe('2.0 MB / 8.0 MB');
    await s.release('world_backup', { value: { file: 'b.zip', world: 'New World', createdAt: '2026-12-26T21:00:00Z', sizeBytes: 1 } });
    // The backup and its copy go by the world's name, not its folder's.
    expect(await s.testid('backup').locator('strong').textContent()).toBe('My world');
    await s.testid('backup-restore').click();
    expect(await s.testid('restore-copy-name').inputValue()).toBe('My world (restored)');
    expect(await s.testid('restore-dialog').getAttribute('aria-label')).toContain('My world');
    await s.testid('restore-copy-name').fill('New World copy');
    await s.testid('restore-confirm').click();
    expect((await s.waitForCall('world_restore'))[0].args).toEqual({ instanceId: 'alpha', file: 'New World-2026-12-26_20-00-00.zip', copyName: 'New World copy' });
    await s.testid('world-play').first().click();
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'singleplayer', world: 'New World' } } });
    await s.close();
  });

  it('shows screenshot thumbnails through vthumb and refreshes on screenshots_changed', async () => {
    const shot = { file: '2026-12-26_20.00.00.png', path: '/home/player/.local/share/varu/instances/alpha/minecraft/screenshots/2026-12-26_20.00.00.png', takenAt: '2026-12-26T20:00:00Z' };
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/screenshots',
      handlers: { ...base, instance_screenshots: [{ value: [shot] }, { value: [shot, { ...shot, file: 'b.png', path: shot.path.replace('2026-12-26_20.00.00', 'b') }] }] },
    });
    await s.testid('screenshot').first().waitFor();
    const src = await s.page.evaluate(() => document.querySelector('[data-testid=screenshot] img')?.getAttribute('src'));
    expect(src).toBe('vthumb://localhost/%2Fhome%2Fplayer%2F.local%2Fshare%2Fvaru%2Finstances%2Falpha%2Fminecraft%2Fscreenshots%2F2026-12-26_20.00.00.png?v=2026-12-26T20%3A00%3A00Z');
    await s.emit('screenshots_changed', { instanceId: 'other' });
    await s.emit('screenshots_changed', { instanceId: 'alpha' });
    await expect.poll(() => s.testid('screenshot').count()).toBe(2);
    expect(await s.calls('instance_screenshots')).toHaveLength(2);
    await s.close();
  });

  it('saves the whole settings with the change, greys out what the machine lacks, and keeps the edit when refused', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/settings',
      handlers: {
        ...base,
        java_list: { value: [{ path: '/usr/lib/jvm/java-21/bin/java', major: 21, version: '21.0.5', vendor: 'Debian', arch: 'x86_64', managed: false }] },
        instance_update: [
          { value: { ...inst, settings: { memoryMb: 4096, jvmArgs: '-Xss4m' } } },
          { error: commandError('invalid_input', 'The memory must be at least 512 MB.') },
        ],
      },
    });
    await s.testid('instance-settings').waitFor();
    expect(await s.testid('mangohud').isDisabled()).toBe(true);
    expect(await s.testid('gamemode').isDisabled()).toBe(false);
    expect(await s.testid('dedicatedGpu').isDisabled()).toBe(true);
    // What the machine lacks says why.
    expect(await s.testid('mangohud-why').textContent()).toBe("MangoHud isn't installed on this computer");
    expect(await s.testid('dedicatedGpu-why').textContent()).toBe('this computer has one graphics card');
    expect(await s.testid('gamemode-why').count()).toBe(0);
    expect(await s.testid('settings-save').isDisabled()).toBe(true);
    await s.testid('jvm-args').fill('-Xss4m');
    // A new list from the back end while editing keeps the edit.
    await s.emit('instances_changed', [{ ...inst, playtimeSeconds: 5 }]);
    await s.page.waitForTimeout(50);
    expect(await s.testid('jvm-args').inputValue()).toBe('-Xss4m');
    await s.testid('settings-save').click();
    // The back end replaces the settings whole: the memory goes along.
    expect((await s.waitForCall('instance_update'))[0].args).toEqual({ instanceId: 'alpha', patch: { settings: { memoryMb: 4096, jvmArgs: '-Xss4m' } } });
    await s.testid('java').selectOption('/usr/lib/jvm/java-21/bin/java');
    await s.testid('settings-save').click();
    await s.waitForCall('instance_update', 2);
    expect((await s.calls('instance_update'))[1].args).toEqual({
      instanceId: 'alpha',
      patch: { settings: { memoryMb: 4096, javaPath: '/usr/lib/jvm/java-21/bin/java', jvmArgs: '-Xss4m' } },
    });
    // Refused: the edits stay, and the refusal is said.
    await s.page.getByText('The memory must be at least 512 MB.').waitFor();
    expect(await s.testid('java').inputValue()).toBe('/usr/lib/jvm/java-21/bin/java');
    expect(await s.testid('jvm-args').inputValue()).toBe('-Xss4m');
    await s.close();
  });

  it('checks every field before saving, says each error beside its field, and keeps every edit when a field is refused', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/settings',
      handlers: {
        ...base,
        instance_update: [
          { error: commandError('invalid_argument', 'Width must be a whole number of at least 1.', { params: { field: 'patch.settings.resolution.width' } }) },
          { value: { ...inst, settings: { resolution: { width: 1280, height: 720 }, jvmArgs: '-Dname="a b"' } } },
        ],
      },
    });
    await s.testid('instance-settings').waitFor();
    const cases: { field: string; text: string; error: string }[] = [
      { field: 'res-width', text: '-5', error: 'Width must be a whole number of at least 1.' },
      { field: 'res-height', text: '12.5', error: 'Height must be a whole number of at least 1.' },
      { field: 'jvm-args', text: '-Dname="a b', error: 'The " at character 8 is never closed.' },
      { field: 'preLaunchCommand', text: "echo 'hi", error: "The ' at character 6 is never closed." },
    ];
    for (const c of cases) {
      await s.testid(c.field).fill(c.text);
      expect(await s.testid(`${c.field}-error`).textContent(), c.field).toBe(c.error);
      expect(await s.testid('settings-save').isDisabled()).toBe(true);
    }
    await s.testid('env-add').click();
    await s.testid('env-row').locator('input').first().fill('MY-VAR');
    expect(await s.testid('env-error').textContent()).toBe("A name has letters, digits and _ only, and doesn't start with a digit.");
    // Each error goes as its field is mended.
    await s.testid('res-width').fill('1280');
    await s.testid('res-height').fill('720');
    await s.testid('jvm-args').fill('-Dname="a b"');
    await s.testid('preLaunchCommand').fill('');
    await s.testid('env-row').locator('input').first().fill('');
    expect(await s.page.locator('.field-error').count()).toBe(0);
    expect(await s.calls('instance_update')).toEqual([]);
    // A field the back end refuses is said beside it; every edit stays.
    await s.testid('settings-save').click();
    await s.testid('res-width-error').waitFor();
    expect(await s.testid('res-width-error').textContent()).toBe('Width must be a whole number of at least 1.');
    expect(await s.testid('res-width').inputValue()).toBe('1280');
    expect(await s.testid('jvm-args').inputValue()).toBe('-Dname="a b"');
    await s.testid('res-width').fill('1280 ');
    expect(await s.testid('res-width-error').count()).toBe(0);
    await s.testid('settings-save').click();
    expect((await s.waitForCall('instance_update', 2))[1].args).toEqual({
      instanceId: 'alpha',
      patch: { settings: { memoryMb: 4096, jvmArgs: '-Dname="a b"', resolution: { width: 1280, height: 720 } } },
    });
    await s.close();
  });

  it('keeps the edits made while a save is on its way', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/settings', handlers: { ...base, instance_update: { hold: true } } });
    await s.testid('jvm-args').fill('-Xss4m');
    await s.testid('settings-save').click();
    await s.waitForCall('instance_update');
    await s.testid('env-add').click();
    await s.testid('env-row').locator('input').first().fill('FOO');
    await s.release('instance_update', { value: { ...inst, settings: { jvmArgs: '-Xss4m' } } });
    await expect.poll(() => s.testid('settings-save').isDisabled()).toBe(false);
    expect(await s.testid('env-row').locator('input').first().inputValue()).toBe('FOO');
    await s.close();
  });

  it('shows the loading screen, sync and modpack-check settings as stored, absent ones by their defaults', async () => {
    // Each case: the stored settings, what the three controls show, the
    // edits made, and the settings the save sends.
    const cases: {
      stored: Record<string, unknown>;
      shows: [string, boolean, boolean];
      edit: { screen?: string; sync?: boolean; packs?: boolean };
      sends: Record<string, unknown>;
    }[] = [
      { stored: {}, shows: ['', false, true], edit: { screen: 'varu', sync: true, packs: false }, sends: { loadingScreen: 'varu', syncSettings: true, checkPackUpdates: false } },
      {
        stored: { memoryMb: 2048, loadingScreen: 'neutral', syncSettings: true, checkPackUpdates: false },
        shows: ['neutral', true, false],
        edit: { screen: '', sync: false, packs: true },
        sends: { memoryMb: 2048, syncSettings: false, checkPackUpdates: true },
      },
    ];
    for (const c of cases) {
      const stored = summary({ id: 'alpha', name: 'Alpha', settings: c.stored, source: { kind: 'modrinth', projectId: 'p1', versionId: 'v1' } });
      const s = await openScreen(browser, {
        hash: '#/instance/alpha/settings',
        handlers: { instance_list: { value: [stored] }, instance_get: { value: stored }, instance_update: { value: stored } },
      });
      await s.testid('instance-settings').waitFor();
      expect([await s.testid('loading-screen').inputValue(), await s.testid('sync-settings').isChecked(), await s.testid('check-pack-updates').isChecked()]).toEqual(c.shows);
      if (c.edit.screen !== undefined) await s.testid('loading-screen').selectOption(c.edit.screen);
      if (c.edit.sync !== undefined) await s.testid('sync-settings').setChecked(c.edit.sync);
      if (c.edit.packs !== undefined) await s.testid('check-pack-updates').setChecked(c.edit.packs);
      await s.testid('settings-save').click();
      expect((await s.waitForCall('instance_update'))[0].args).toEqual({ instanceId: 'alpha', patch: { settings: c.sends } });
      await s.close();
    }
  });

  it('offers modpack checks only to a modpack instance, and explains the loading screens', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/settings', handlers: base });
    await s.testid('instance-settings').waitFor();
    expect(await s.testid('check-pack-updates').count()).toBe(0);
    const hints: string[] = [];
    for (const v of ['', 'neutral', 'varu']) {
      await s.testid('loading-screen').selectOption(v);
      hints.push((await s.testid('loading-screen-hint').textContent()) ?? '');
    }
    expect(new Set(hints).size).toBe(3);
    await s.close();
  });

  it('says that a deleted instance goes to the trash', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/overview', handlers: base });
    await s.testid('instance-menu-button').click();
    await s.testid('menu-delete').click();
    expect(await s.testid('delete-dialog').textContent()).toContain('It goes to the trash and is emptied the next time the launcher starts.');
    await s.close();
  });
});

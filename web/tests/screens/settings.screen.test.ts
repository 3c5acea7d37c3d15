// Settings: the side navigation of its groups, the launcher-wide Java of each
// Java version from the settings record and `java_list`, and the game
// defaults; every change sends only its keys and shows what was stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const j17 = { path: '/usr/lib/jvm/java-17-openjdk-amd64/bin/java', major: 17, version: '17.0.13', vendor: 'Debian', arch: 'x86_64', managed: false };
const j21 = { path: '/usr/lib/jvm/java-21-openjdk-amd64/bin/java', major: 21, version: '21.0.5', vendor: 'Debian', arch: 'x86_64', managed: false };
const m21 = { path: '/home/p/.local/share/varu/java/java-runtime-delta/bin/java', major: 21, version: '21.0.3', arch: 'x86_64', managed: true };
const base = { language: 'en', theme: 'dark' };

describe('settings', () => {
  it('sets the Java of each version from the Javas found, and back to automatic', async () => {
    const both = { ...base, javaOverrides: { '17': j17.path, '21': j21.path } };
    const s = await openScreen(browser, {
      hash: '#/settings/java',
      handlers: {
        settings_get: { value: { ...base, javaOverrides: {} } },
        java_list: { value: [j21, j17, m21] },
        settings_set: [{ value: both }, { value: { ...base, javaOverrides: { '21': j21.path } } }, { error: commandError('invalid_input', 'No Java there.') }],
      },
    });
    await s.testid('java-settings').waitFor();
    expect(await s.page.locator('[data-testid=java-major]').evaluateAll((els) => els.map((e) => e.getAttribute('data-major')))).toEqual(['8', '16', '17', '21']);
    // A Java runs the versions up to its own, its own first.
    expect(await s.testid('java-override-17').locator('option').evaluateAll((o) => o.map((e) => (e as HTMLOptionElement).value))).toEqual(['', j17.path, j21.path, m21.path]);
    expect(await s.testid('java-managed').textContent()).toContain('21.0.3');
    expect(await s.testid('java-found').textContent()).toContain(j17.path);

    // The fresh user's case: the machine's Javas at one click.
    expect(await s.testid('java-use-found-hint').textContent()).toContain('Java 17, Java 21 found on this computer');
    await s.testid('java-use-found').click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { javaOverrides: { '17': j17.path, '21': j21.path } } });
    await expect.poll(() => s.testid('java-override-17').inputValue()).toBe(j17.path);
    expect(await s.testid('java-use-found-hint').count()).toBe(0);

    await s.testid('java-override-17').selectOption('');
    await s.waitForCall('settings_set', 2);
    expect((await s.calls('settings_set'))[1].args).toEqual({ patch: { javaOverrides: { '21': j21.path } } });
    await expect.poll(() => s.testid('java-override-17').inputValue()).toBe('');
    // A refused choice shows the stored one again.
    await s.testid('java-override-21').selectOption(m21.path);
    await s.waitForCall('settings_set', 3);
    await expect.poll(() => s.testid('java-override-21').inputValue()).toBe(j21.path);
    await s.close();
  });

  it('names the game versions each Java row is for, and nothing for a Java no version asks for yet', async () => {
    const j25 = { ...j21, path: '/usr/lib/jvm/java-25/bin/java', major: 25, version: '25.0.1' };
    const s = await openScreen(browser, {
      hash: '#/settings/java',
      handlers: { settings_get: { value: { ...base, javaOverrides: {} } }, java_list: { value: [j25] } },
    });
    await s.testid('java-settings').waitFor();
    expect(await s.page.locator('[data-testid=java-major] > span').allTextContents()).toEqual([
      'Java 8 Minecraft 1.16 and older',
      'Java 16 Minecraft 1.17',
      'Java 17 Minecraft 1.18 to 1.20.4',
      'Java 21 Minecraft 1.20.5 and newer',
      'Java 25',
    ]);
    await s.close();
  });

  it('keeps a stored Java that is no longer found, and says when none is found', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/java',
      handlers: { settings_get: { value: { ...base, javaOverrides: { '8': '/opt/jdk8/bin/java' } } }, java_list: { value: [] } },
    });
    await s.testid('java-none-found').waitFor();
    expect(await s.testid('java-override-8').inputValue()).toBe('/opt/jdk8/bin/java');
    expect(await s.testid('java-none-managed').count()).toBe(1);
    expect(await s.testid('java-use-found-hint').count()).toBe(0);
    await s.close();
  });

  it('stores the game defaults field by field, the environment with its Save', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/gameDefaults',
      handlers: { settings_get: { value: { ...base, defaultMemoryMb: 4096 } }, settings_set: { value: { ...base, defaultMemoryMb: 4096 } } },
    });
    await s.testid('game-defaults').waitFor();
    const sent = async (n: number) => (await s.waitForCall('settings_set', n))[n - 1].args;
    await s.testid('set-defaultMemoryMb').fill('6144');
    expect(await sent(1)).toEqual({ patch: { defaultMemoryMb: 6144 } });
    await s.testid('set-res-width').fill('1280');
    await s.testid('set-res-width').blur();
    expect(await sent(2)).toEqual({ patch: { defaultResolution: { width: 1280, height: 480 } } });
    await s.testid('set-wrapperCommand').fill('  gamemoderun ');
    await s.testid('set-wrapperCommand').blur();
    expect(await sent(3)).toEqual({ patch: { wrapperCommand: 'gamemoderun' } });
    expect(await s.testid('default-env-save').isDisabled()).toBe(true);
    await s.testid('default-env-add').click();
    const row = s.testid('default-env-row').locator('input');
    await row.nth(0).fill('MESA_GL_VERSION_OVERRIDE');
    await row.nth(1).fill('4.5');
    await s.testid('default-env-save').click();
    expect(await sent(4)).toEqual({ patch: { env: [{ name: 'MESA_GL_VERSION_OVERRIDE', value: '4.5' }] } });
    await s.close();
  });

  it('keeps a game default that fails its check in its field, with the reason beside it, and stores nothing of it', async () => {
    const s = await openScreen(browser, {
      hash: '#/settings/gameDefaults',
      handlers: {
        settings_get: { value: { ...base, defaultResolution: { width: 1280, height: 720 } } },
        settings_set: { value: { ...base, defaultResolution: { width: 1600, height: 900 } } },
      },
    });
    await s.testid('game-defaults').waitFor();
    const cases: { field: string; text: string; error: string }[] = [
      { field: 'set-res-width', text: '-20', error: 'Width must be a whole number of at least 1.' },
      { field: 'set-res-height', text: 'abc', error: 'Height must be a whole number of at least 1.' },
      { field: 'set-wrapperCommand', text: 'run "my game', error: 'The " at character 5 is never closed.' },
    ];
    for (const c of cases) {
      await s.testid(c.field).fill(c.text);
      await s.testid(c.field).blur();
      expect(await s.testid(`${c.field}-error`).textContent()).toBe(c.error);
      expect(await s.testid(c.field).inputValue()).toBe(c.text);
    }
    await s.testid('default-env-add').click();
    const row = s.testid('default-env-row').locator('input');
    await row.nth(0).fill('1BAD-NAME');
    expect(await s.testid('default-env-error').textContent()).toBe("A name has letters, digits and _ only, and doesn't start with a digit.");
    expect(await s.testid('default-env-save').isDisabled()).toBe(true);
    expect(await s.calls('settings_set')).toEqual([]);
    // Mended, the error goes as the field changes, and the value is stored.
    await s.testid('set-res-width').fill('1600');
    expect(await s.testid('set-res-width-error').count()).toBe(0);
    await s.testid('set-res-height').fill('900');
    await s.testid('set-res-height').blur();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { defaultResolution: { width: 1600, height: 900 } } });
    // The stored change keeps the variable being edited.
    await expect.poll(() => s.testid('set-res-width').inputValue()).toBe('1600');
    expect(await row.nth(0).inputValue()).toBe('1BAD-NAME');
    await row.nth(0).fill('GOOD_NAME');
    expect(await s.testid('default-env-error').count()).toBe(0);
    expect(await s.testid('default-env-save').isDisabled()).toBe(false);
    await s.close();
  });

  it('words every storage kind and lines the sizes of both lists up', async () => {
    const kinds = ['instances', 'server_packs', 'game_files', 'java', 'backups', 'logs', 'dev', 'other'];
    const s = await openScreen(browser, {
      hash: '#/settings/storage',
      handlers: {
        storage_usage: {
          value: { total: 9e9, free: 1e11, kinds: kinds.map((kind, i) => ({ kind, bytes: 1e6 * (i + 1), cleanable: kind === 'logs' ? 5e5 : 0 })), instances: [{ id: 'a', bytes: 123456789 }], ms: 3 },
        },
      },
    });
    await s.testid('storage-kind').first().waitFor();
    const labels = await s.page.locator('[data-testid=storage-kind] > span:first-child').allTextContents();
    // No label is a humanised key.
    for (const l of labels) expect(l).not.toMatch(/^Storage /);
    expect(labels).toContain('Dev servers and workspaces');
    const rights = await s.page.locator('[data-testid=storage-kind] .num, [data-testid=storage-instance] .num').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().right)));
    expect(new Set(rights).size).toBe(1);
    await s.close();
  });

  it("shows About's data folder as a path, with an Open folder button in the page's font that opens it", async () => {
    const s = await openScreen(browser, { hash: '#/settings/about', handlers: { open_folder: { value: null } } });
    const about = s.testid('about');
    await about.getByText('/home/player/.local/share/varu').waitFor();
    const open = about.getByRole('button', { name: 'Open folder' });
    const fonts = await open.evaluate((b) => ({
      button: getComputedStyle(b).fontFamily,
      page: getComputedStyle(document.body).fontFamily,
      path: getComputedStyle(b.parentElement!.querySelector('.path')!).fontFamily,
    }));
    expect(fonts.button).toBe(fonts.page);
    expect(fonts.path).not.toBe(fonts.page);
    await open.click();
    expect((await s.waitForCall('open_folder'))[0].args).toEqual({});
    await s.close();
  });

  it("keeps the check's failure when the check's answer comes after its events", async () => {
    const s = await openScreen(browser, { hash: '#/settings/updates', handlers: { update_check: { hold: true } } });
    await s.testid('update-check').click();
    await s.waitForCall('update_check');
    const next = { current: '0.3.0', version: '9.9.9' };
    await s.emit('update_status', { ...next, state: 'downloading', progress: 0 });
    const error = commandError('update_bad_signature', 'The update failed its signature check, so it was set aside.');
    await s.emit('update_status', { ...next, state: 'failed', error });
    await expect.poll(() => s.testid('update-section').getAttribute('data-state')).toBe('failed');
    // The answer holds the status as it was when the download began.
    await s.release('update_check', { value: { ...next, state: 'downloading', progress: 0 } });
    await expect.poll(() => s.testid('update-check').isDisabled()).toBe(false);
    expect(await s.testid('update-section').getAttribute('data-state')).toBe('failed');
    expect(await s.testid('update-error').textContent()).toContain('set aside');
    await s.close();
  });

  it('lights the group a route opened Settings on, with that group at the top', async () => {
    for (const g of ['account', 'about', 'storage']) {
      const s = await openScreen(browser, { hash: `#/settings/${g}`, handlers: { varu_account_get: { value: { available: true, apiDown: false, signedIn: false, recovery: false, profile: null } } } });
      await s.testid(`settings-nav-${g}`).waitFor();
      await expect.poll(() => s.page.locator(`[data-group=${g}]`).evaluate((el) => Math.round(el.getBoundingClientRect().top - el.parentElement!.getBoundingClientRect().top)), { message: g }).toBeLessThan(8);
      // The mark is on the group the route named.
      await expect.poll(() => s.page.locator('.side [aria-current=true]').getAttribute('data-testid'), { message: g }).toBe(`settings-nav-${g}`);
      await s.close();
    }
  });

  it('names the version a failed update tried, and its Home banner offers Check again and Dismiss', async () => {
    const failed = { current: '0.3.0', version: '9.9.9', state: 'failed', error: commandError('update_bad_signature', 'The update failed its signature check, so it was set aside.') };
    const s = await openScreen(browser, { hash: '#/home', handlers: { update_status: { value: failed }, update_check: { value: failed } } });
    const banner = s.testid('update-banner');
    await banner.waitFor();
    expect(await banner.getByTestId('update-headline').textContent()).toBe("The update to 9.9.9 didn't work");
    await banner.getByTestId('update-check').click();
    await s.waitForCall('update_check');
    await expect.poll(() => banner.getByTestId('update-check').isEnabled()).toBe(true);
    await banner.getByTestId('update-dismiss').click();
    await expect.poll(() => s.testid('update-banner').count()).toBe(0);
    // A new status shows again.
    await s.emit('update_status', { ...failed, version: '9.9.10' });
    await expect.poll(() => s.testid('update-headline').textContent()).toBe("The update to 9.9.10 didn't work");
    await s.close();
  });

  // A page whose last group gets no room to scroll up to the top, as in
  // WebKitGTK at a tall window (given that layout here): the groups above
  // it can't reach the top either, and a group picked is still the one lit.
  it('lights the group picked in the side navigation when the page ends before it reaches the top', async () => {
    const s = await openScreen(browser, { size: { width: 1920, height: 1080 }, hash: '#/settings' });
    await s.testid('settings-nav-general').waitFor();
    await s.page.addStyleTag({ content: '.settings-page section:last-child { min-height: 0 !important; }' });
    const body = s.page.locator('.settings-page .body');
    expect(await s.page.locator('[data-group=developer]').evaluate((el: HTMLElement) => el.offsetTop - el.parentElement!.offsetTop > el.parentElement!.scrollHeight - el.parentElement!.clientHeight)).toBe(true);
    // The body's scroll is still over two frames.
    const settled = () =>
      body.evaluate((b) => new Promise<boolean>((done) => {
        const at = b.scrollTop;
        requestAnimationFrame(() => requestAnimationFrame(() => done(b.scrollTop === at)));
      }));
    for (const g of ['developer', 'general', 'about', 'sync', 'storage']) {
      await s.testid(`settings-nav-${g}`).click();
      await expect.poll(settled, { message: g }).toBe(true);
      expect(await s.page.locator('.side [aria-current=true]').getAttribute('data-testid'), g).toBe(`settings-nav-${g}`);
    }
    // Scrolled by hand back to the top, the group there is the one lit.
    await body.evaluate((b) => b.scrollTo({ top: 0 }));
    await expect.poll(() => s.page.locator('.side [aria-current=true]').getAttribute('data-testid')).toBe('settings-nav-general');
    await s.close();
  });

  // The web view of the window holds no scroll anchor (given that here):
  // groups above the one picked that grow as their data comes in would push
  // it down, and the nav would light a group above it.
  it('keeps the group picked at the top and lit while the groups above it grow, until scrolled by hand', async () => {
    const s = await openScreen(browser, { size: { width: 1280, height: 800 }, hash: '#/settings' });
    await s.testid('settings-nav-general').waitFor();
    await s.page.addStyleTag({ content: '.settings-page .body, .settings-page .body * { overflow-anchor: none !important; }' });
    const topOf = (g: string) => s.page.locator(`[data-group=${g}]`).evaluate((el) => Math.round(el.getBoundingClientRect().top - el.parentElement!.getBoundingClientRect().top));
    const lit = () => s.page.locator('.side [aria-current=true]').getAttribute('data-testid');
    for (const [g, above] of [['developer', 'sync'], ['storage', 'general']]) {
      await s.testid(`settings-nav-${g}`).click();
      await expect.poll(() => topOf(g), { message: g }).toBeLessThan(8);
      await s.page.locator(`[data-group=${above}]`).evaluate((el) => {
        const grown = document.createElement('div');
        grown.style.height = '900px';
        el.append(grown);
      });
      await expect.poll(() => topOf(g), { message: g }).toBeLessThan(8);
      expect(await lit(), g).toBe(`settings-nav-${g}`);
    }
    // Scrolled by hand, the nav follows again.
    await s.page.locator('.settings-page .body').evaluate((b) => b.scrollTo({ top: 0 }));
    await expect.poll(lit).toBe('settings-nav-general');
    await s.close();
  });

  for (const size of SIZES)
    it(`moves between its groups from the side navigation at ${size.width}x${size.height}`, async () => {
      const s = await openScreen(browser, { size, hash: '#/settings', handlers: { settings_set: { value: { ...base, keepLauncherOpen: 'stay' } } } });
      await s.testid('settings-nav-general').waitFor();
      for (const g of ['java', 'gameDefaults', 'sync', 'downloads', 'privacy', 'developer', 'storage', 'about', 'general']) {
        await s.testid(`settings-nav-${g}`).click();
        await expect.poll(() => s.page.locator(`[data-group=${g}]`).evaluate((el) => Math.round(el.getBoundingClientRect().top - el.parentElement!.getBoundingClientRect().top)), { message: g }).toBeLessThan(8);
        await expect.poll(() => s.testid(`settings-nav-${g}`).getAttribute('aria-current')).toBe('true');
      }
      // Scrolled by hand, the group at the top is the one marked.
      for (const g of ['storage', 'sync', 'developer', 'about', 'java']) {
        await s.page.locator(`[data-group=${g}]`).evaluate((el) => {
          const body = el.parentElement!;
          body.scrollTop += el.getBoundingClientRect().top - body.getBoundingClientRect().top;
        });
        await expect.poll(() => s.page.locator('.side [aria-current=true]').getAttribute('data-testid'), { message: g }).toBe(`settings-nav-${g}`);
      }
      // What happens to the launcher while playing is one of three, not a switch.
      await s.testid('set-keepLauncherOpen').selectOption('stay');
      expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { keepLauncherOpen: 'stay' } });
      await s.expectNoHorizontalOverflow();
      await s.close();
    });
});

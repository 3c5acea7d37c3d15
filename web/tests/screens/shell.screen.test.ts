import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError, summary } from './fixtures';
import { axeFindings } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

describe('shell', () => {
  it('calls app_ready once, after the start-up reads went out, and then sends the tray words from the catalogue', async () => {
    const s = await openScreen(browser);
    await s.waitForCall('tray_words');
    const calls = await s.calls();
    expect(calls.filter((c) => c.cmd === 'app_ready')).toHaveLength(1);
    const ready = calls.findIndex((c) => c.cmd === 'app_ready');
    for (const name of ['settings_get', 'app_info', 'tasks_list', 'instance_list', 'accounts_list'])
      expect(calls.findIndex((c) => c.cmd === name), name).toBeLessThan(ready);
    expect(calls.find((c) => c.cmd === 'tray_words')!.args).toEqual({ open: 'Open Varu Launcher', quit: 'Quit Varu Launcher' });
    expect(calls.find((c) => c.cmd === 'app_language')!.args).toEqual({ language: 'en' });
    await s.close();
  });

  it('draws the shell with the screen it opens at, also one loaded apart', async () => {
    // Whether a frame was ever drawn with the title bar and without the screen.
    const init = () => {
      const seen = { alone: false, both: false };
      Object.defineProperty(window, '__seen', { value: seen });
      const frame = () => {
        if (document.querySelector('[data-testid=account-chip]')) {
          if (document.querySelector('[data-testid=instance-page], [data-testid=servers-page], [data-testid=library]')) seen.both = true;
          else if (!seen.both) seen.alone = true;
        }
        if (!seen.both) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
    const a = summary({ id: 'a', name: 'Alpha' });
    const servers = { value: [{ name: 'One', address: 'one.example.net', addedAt: '2026-12-01T10:00:00Z' }] };
    for (const hash of ['#/instance/a/overview', '#/servers', '#/library']) {
      const s = await openScreen(browser, { hash, init, handlers: { instance_list: { value: [a] }, instance_get: { value: a }, server_list: servers, server_time_list: { value: [] }, server_ping: { value: { address: 'one.example.net', online: false, error: 'Offline', errorCode: 'refused' } } } });
      await expect.poll(() => s.page.evaluate(() => (window as unknown as { __seen: { both: boolean } }).__seen.both), { message: hash }).toBe(true);
      expect(await s.page.evaluate(() => (window as unknown as { __seen: { alone: boolean } }).__seen.alone), hash).toBe(false);
      await s.close();
    }
  });

  it('still calls app_ready when start-up calls fail, and words each kind of failure', async () => {
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { error: commandError('io', 'A file couldn\'t be read or written.', { detail: 'reading /d/instances: Permission denied' }) },
        accounts_list: { refusal: 'Command accounts_list not allowed by ACL' },
      },
    });
    expect(await s.calls('app_ready')).toHaveLength(1);
    const texts = await s.testid('toast-text').allTextContents();
    expect(texts).toContain("A file couldn't be read or written.");
    expect(texts).toContain('Something went wrong inside the launcher.');
    // The command error keeps its details behind a button, with a copy.
    await s.testid('details-toggle').click();
    await expect.poll(() => s.testid('error-detail').textContent()).toBe('reading /d/instances: Permission denied');
    await s.set('copy_text', { value: null });
    await s.testid('details-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: 'reading /d/instances: Permission denied' });
    await s.close();
  });

  it('holds every part of a page without a dialog in a landmark, the title bar in its own', async () => {
    for (const hash of ['#/library', '#/settings', '#/accounts'] as const) {
      const s = await openScreen(browser, { hash });
      await s.page.locator('header.titlebar').waitFor();
      const axe = await axeFindings(s.page, ['region', 'aria-allowed-role']);
      expect(axe, hash).toEqual([]);
      await s.close();
    }
  });

  it('drags, maximises and closes the window from the title bar', async () => {
    const s = await openScreen(browser);
    const bar = s.page.locator('header.titlebar');
    const box = (await bar.boundingBox())!;
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.up();
    await s.waitForCall('plugin:window|start_dragging');
    await bar.dblclick({ position: { x: box.width / 2, y: box.height / 2 } });
    await s.waitForCall('plugin:window|toggle_maximize');
    // A press on a control doesn't start a drag.
    const drags = (await s.calls('plugin:window|start_dragging')).length;
    await s.page.locator('#minimize').click();
    await s.waitForCall('plugin:window|minimize');
    await s.page.locator('#close').click();
    await s.waitForCall('plugin:window|close');
    expect(await s.calls('plugin:window|start_dragging')).toHaveLength(drags);
    await s.close();
  });

  it('explains once where a close into the tray goes, and closes at once without a tray', async () => {
    // closeToTray on with a tray host: the first close says where the
    // launcher went, the next one closes straight away.
    const s = await openScreen(browser, {
      handlers: { settings_get: { value: { language: 'en', theme: 'dark', closeToTray: true } }, tray_status: { value: { shown: true } } },
    });
    await s.page.locator('#close').click();
    await s.testid('tray-notice').waitFor();
    expect(await s.calls('plugin:window|close')).toHaveLength(0);
    await s.testid('tray-notice-ok').click();
    await s.waitForCall('plugin:window|close');
    await s.page.locator('#close').click();
    await s.waitForCall('plugin:window|close', 2);
    expect(await s.testid('tray-notice').count()).toBe(0);
    await s.close();
    // No tray host: nothing to explain, the back end quits.
    const n = await openScreen(browser, {
      handlers: { settings_get: { value: { language: 'en', theme: 'dark', closeToTray: true } }, tray_status: { value: { shown: false } } },
    });
    await n.page.locator('#close').click();
    await n.waitForCall('plugin:window|close');
    expect(await n.testid('tray-notice').count()).toBe(0);
    await n.close();
  });

  it('says once, on a close while a game runs, that the launcher waits for the game and how the window comes back', async () => {
    const cases = [
      { closeToTray: false, tray: false, way: 'start Varu Launcher again.' },
      { closeToTray: false, tray: true, way: 'use its icon in the system tray or start Varu Launcher again.' },
      // Asked to close into the tray, but nothing shows one.
      { closeToTray: true, tray: false, way: 'start Varu Launcher again.' },
    ];
    for (const c of cases) {
      const s = await openScreen(browser, {
        handlers: {
          settings_get: { value: { language: 'en', theme: 'dark', closeToTray: c.closeToTray } },
          tray_status: { value: { shown: c.tray } },
          instance_list: { value: [summary({ id: 'a', name: 'Survival', state: 'running' })] },
        },
      });
      await s.page.locator('#close').click();
      const notice = s.testid('game-wait-notice');
      await notice.waitFor();
      expect(await notice.locator('p').textContent()).toContain(`the launcher keeps running until the game ends, then quits. To bring the window back before that, ${c.way}`);
      expect(await s.calls('plugin:window|close')).toHaveLength(0);
      await s.testid('game-wait-ok').click();
      await s.waitForCall('plugin:window|close');
      // Said once: the next close hides at once.
      await s.page.locator('#close').click();
      await s.waitForCall('plugin:window|close', 2);
      expect(await notice.count()).toBe(0);
      await s.close();
    }
  });

  it('quits from the window menu and with Ctrl+Q, asking first while a game runs', async () => {
    const s = await openScreen(browser, { handlers: { app_quit: { value: null } } });
    await s.testid('app-menu').click();
    await s.testid('app-quit').click();
    await s.waitForCall('app_quit');
    await s.close();
    const g = await openScreen(browser, {
      handlers: { app_quit: { value: null }, instance_list: { value: [summary({ id: 'a', name: 'Survival', state: 'running' })] } },
    });
    await g.testid('instance-card').first().waitFor().catch(() => {});
    await g.page.keyboard.press('Control+q');
    await g.testid('quit-ask').waitFor();
    expect(await g.calls('app_quit')).toHaveLength(0);
    await g.testid('quit-confirm').click();
    await g.waitForCall('app_quit');
    await g.close();
  });

  for (const size of SIZES)
    it(`holds its layout at ${size.width}x${size.height} in both themes`, async () => {
      for (const theme of ['dark', 'light']) {
        const s = await openScreen(browser, {
          size,
          handlers: {
            settings_get: { value: { language: 'en', theme } },
            instance_list: {
              value: Array.from({ length: 9 }, (_, i) =>
                summary({ id: `inst-${i}`, name: `A rather long instance name number ${i}`, group: i % 3 ? 'Modded' : undefined }),
              ),
            },
          },
        });
        await s.testid('instance-card').first().waitFor();
        await s.expectNoHorizontalOverflow();
        // The title bar's controls stay inside the window.
        const close = (await s.page.locator('#close').boundingBox())!;
        expect(close.x + close.width).toBeLessThanOrEqual(size.width);
        await s.screenshot(`library-${theme}`);
        await s.close();
      }
    });

  it('paints the window background colour before anything else', async () => {
    const s = await openScreen(browser, { handlers: { settings_get: { value: { theme: 'dark' } } } });
    const bg = await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg).toBe('rgb(8, 9, 12)');
    await s.close();
  });

  it('sends the page name on every route change', async () => {
    const s = await openScreen(browser, { hash: '#/home' });
    await s.testid('rail-library').click();
    await s.testid('rail-settings').click();
    await expect.poll(async () => (await s.calls('presence_page')).map((c) => c.args.page)).toEqual(['home', 'library', 'settings']);
    await s.close();
  });
});

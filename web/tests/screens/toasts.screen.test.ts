// Toasts over the rest of the page: above an open dialog and live under it
// (an error raised from the dialog can be read, copied from and dismissed),
// off the lower controls a page keeps clear (the dev settings' Save), and a
// link that can't be opened shown with its address to copy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import { commandError, devBench } from './fixtures';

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

// Whether any toast overlaps the element's box.
async function covers(s: Screen, testid: string): Promise<boolean> {
  const el = await s.testid(testid).boundingBox();
  const boxes = await s.page.locator('.toast').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  return boxes.some((b) => el !== null && b.left < el.x + el.width && b.right > el.x && b.top < el.y + el.height && b.bottom > el.y);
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
      for (const at of ['end', 'center'] as const) {
        await s.testid('dev-settings-save').evaluate((e, block) => e.scrollIntoView({ block }), at);
        await expect.poll(() => covers(s, 'dev-settings-save')).toBe(false);
        await s.testid('dev-settings-save').click({ trial: true });
      }
      await s.close();
    }
  });
});

// Every dialog, walked by keyboard: the focus starts inside (on the first
// field, else the first button), Tab and Shift+Tab stay inside, the page
// behind is inert, Escape closes, and the focus goes back to the opener.
// Each also passes axe and the contrast check in both themes while open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, type Screen } from './harness';
import { DIALOGS } from './catalogue';
import { axeFindings, lowContrast } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// Where the focus is: inside the dialog or not, and which element.
function focusAt(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const dialog = document.querySelector(`[data-testid="${id}"]`);
    const el = document.activeElement;
    return {
      inside: !!dialog && !!el && dialog.contains(el),
      testid: el?.getAttribute('data-testid') ?? '',
      tag: el?.tagName.toLowerCase() ?? '',
    };
  }, testid);
}

// The first field of the dialog (a text box, list or tick box that can be
// used), else its first button.
function firstControl(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const dialog = document.querySelector(`[data-testid="${id}"]`)!;
    const usable = (e: Element) => !(e as HTMLInputElement).disabled && (e as HTMLElement).offsetParent !== null;
    const field = [...dialog.querySelectorAll('input, select, textarea')].find(usable);
    const buttons = [...dialog.querySelectorAll('button, a[href]')].filter(usable);
    // The title's close button only when it is the one control.
    const button = buttons.find((b) => !b.hasAttribute('data-modal-close')) ?? buttons[0];
    const pick = field ?? button;
    return pick ? (pick.getAttribute('data-testid') ?? pick.tagName.toLowerCase()) : '';
  }, testid);
}

describe('dialogs by keyboard', () => {
  for (const d of DIALOGS)
    it(`walks the ${d.name} dialog`, async () => {
      const s = await openScreen(browser, { hash: d.hash, handlers: d.handlers });
      const { opener } = await d.open(s);
      await s.testid(d.testid).waitFor();
      await expect.poll(async () => (await focusAt(s, d.testid)).inside).toBe(true);
      const first = await firstControl(s, d.testid);
      const at = await focusAt(s, d.testid);
      expect(at.testid || at.tag).toBe(first);
      // A way out is always in sight, footer or not.
      expect(await s.testid(d.testid).getByTestId('modal-close').isVisible()).toBe(true);
      // The page behind takes neither the pointer nor the keyboard: every
      // control outside the dialog is in an inert part.
      const open = await s.page.evaluate((id) => {
        const dialog = document.querySelector(`[data-testid="${id}"]`)!;
        return [...document.querySelectorAll('button, input, select, textarea, a[href]')]
          .filter((e) => !dialog.contains(e) && !e.closest('[inert]'))
          .map((e) => e.getAttribute('data-testid') ?? e.outerHTML.slice(0, 60));
      }, d.testid);
      expect(open).toEqual([]);
      const stops = await s.page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)!.querySelectorAll('button, input, select, textarea, a[href]').length, d.testid);
      for (const key of ['Tab', 'Shift+Tab'])
        for (let i = 0; i < stops + 2; i++) {
          await s.page.keyboard.press(key);
          expect((await focusAt(s, d.testid)).inside, `${key} ${i + 1} stays inside`).toBe(true);
        }
      await s.page.keyboard.press('Escape');
      await expect.poll(() => s.testid(d.testid).count()).toBe(0);
      expect(await s.page.evaluate(() => !!document.querySelector('[inert]'))).toBe(false);
      if (opener) await expect.poll(async () => (await focusAt(s, d.testid)).testid).toBe(opener);
      await s.close();
    });
});

describe('dialogs look', () => {
  for (const theme of ['dark', 'light'] as const)
    for (const d of DIALOGS)
      it(`keeps the ${d.name} dialog at its contrast and passes axe in the ${theme} theme`, async () => {
        const s = await openScreen(browser, { hash: d.hash, handlers: { ...d.handlers, settings_get: { value: { language: 'en', theme } } } });
        await expect.poll(() => s.page.evaluate(() => document.documentElement.dataset.scheme)).toBe(theme);
        await d.open(s);
        await s.testid(d.testid).waitFor();
        expect(await lowContrast(s.page, `[data-testid="${d.testid}"]`)).toEqual([]);
        expect(await axeFindings(s.page)).toEqual([]);
        await s.close();
      });
});

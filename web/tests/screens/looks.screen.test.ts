// What every screen looks like: text contrast measured from the rendered
// styles and an axe pass (no serious or critical finding) in both themes, the
// colours of each button kind in each state, and a screenshot of every screen
// at both sizes, with nothing overflowing sideways.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen } from './harness';
import { version } from './fixtures';
import { cards, DIALOGS, SCREENS } from './catalogue';
import { axeFindings, buttonLook, hue, lowContrast } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const THEMES = ['dark', 'light'] as const;

describe('contrast', () => {
  for (const theme of THEMES)
    for (const c of SCREENS)
      it(`keeps every text of ${c.name} at its contrast and passes axe in the ${theme} theme`, async () => {
        const s = await openScreen(browser, {
          hash: c.hash,
          handlers: { ...c.handlers, settings_get: { value: { language: 'en', theme } } },
        });
        await expect.poll(() => s.page.evaluate(() => document.documentElement.dataset.scheme)).toBe(theme);
        await c.prepare?.(s);
        expect(await lowContrast(s.page)).toEqual([]);
        expect(await axeFindings(s.page)).toEqual([]);
        await s.close();
      });
});

describe('form fields', () => {
  // What is typed into a field reads in the text's colour, not in the dim
  // grey of the label around it; a field turned off reads off.
  for (const theme of THEMES)
    it(`draw typed text in the text's colour in the ${theme} theme`, async () => {
      const share = DIALOGS.find((d) => d.name === 'share')!;
      const s = await openScreen(browser, { hash: share.hash, handlers: { ...share.handlers, settings_get: { value: { language: 'en', theme } } } });
      await expect.poll(() => s.page.evaluate(() => document.documentElement.dataset.scheme)).toBe(theme);
      await share.open(s);
      await s.testid('share-server-address').fill('play.example.net');
      const seen = await s.page.evaluate(() => {
        const text = getComputedStyle(document.body).color;
        const fields = [...document.querySelectorAll<HTMLInputElement>('[data-testid=share-dialog] label.field input')];
        return {
          text,
          dim: getComputedStyle(fields[0].closest('label')!).color,
          fields: fields.map((f) => (f.disabled ? 'off' : getComputedStyle(f).color)),
        };
      });
      expect(seen.fields.length).toBeGreaterThan(2);
      expect(seen.dim).not.toBe(seen.text);
      expect(seen.fields).toEqual(seen.fields.map(() => seen.text));
      await s.close();
    });
});

describe('buttons', () => {
  for (const theme of THEMES)
    it(`keep their kind and contrast in every state in the ${theme} theme`, async () => {
      const s = await openScreen(browser, {
        hash: '#/library',
        handlers: {
          settings_get: { value: { language: 'en', theme } },
          instance_list: { value: [cards[0], cards[1]] },
          versions_list: { value: [version('1.21.4')] },
          loader_versions: { value: [{ version: '0.16.9', stable: true }] },
        },
      });
      await s.testid('instance-card').first().waitFor();
      const kinds = [
        { kind: 'primary', hue: 'green', at: s.page.locator('[data-id=ready] [data-testid=play]') },
        { kind: 'danger', hue: 'red', at: s.page.locator('[data-id=running] [data-testid=stop]') },
        { kind: 'plain', hue: 'neutral', at: s.page.locator('[data-id=ready] [data-testid=card-menu]') },
      ] as const;
      const problems: string[] = [];
      const look = async (kind: string, want: string, at: typeof kinds[number]['at']) => {
        // The pointer may still be over the button from a click before (the
        // pressed chip): rest is looked at with it elsewhere.
        await s.page.mouse.move(2, 300);
        const rest = await buttonLook(at, 'rest');
        await at.hover();
        const hover = await buttonLook(at, 'hover');
        await s.page.mouse.down();
        const active = await buttonLook(at, 'active');
        // Let go elsewhere, so nothing is clicked.
        await s.page.mouse.move(2, 300);
        await s.page.mouse.up();
        await at.focus();
        const focus = await buttonLook(at, 'focus');
        await at.evaluate((b) => b.blur());
        await at.evaluate((b) => ((b as HTMLButtonElement).disabled = true));
        await s.page.mouse.move(2, 300);
        const disabled = await buttonLook(at, 'disabled');
        await at.evaluate((b) => ((b as HTMLButtonElement).disabled = false));
        for (const l of [rest, hover, active, focus, disabled]) {
          if (l.ratio < 4.5) problems.push(`${kind} ${l.state}: ${l.fg} on ${l.bg} is ${l.ratio}:1`);
          if (hue(l.bg) !== want) problems.push(`${kind} ${l.state}: ${l.bg} is not ${want}`);
        }
        if (hover.bg === rest.bg) problems.push(`${kind}: hover looks like rest`);
        if (disabled.fg === rest.fg || disabled.bg === rest.bg) problems.push(`${kind}: disabled looks like rest (${disabled.fg} on ${disabled.bg})`);
      };
      for (const k of kinds) await look(k.kind, k.hue, k.at);

      // The loader chips of the New instance dialog: the pressed one is primary.
      await s.testid('new-instance').click();
      await s.testid('ni-loader-fabric').click();
      expect(await s.testid('ni-loader-fabric').getAttribute('aria-pressed')).toBe('true');
      expect(await s.testid('ni-loader-vanilla').getAttribute('aria-pressed')).toBe('false');
      await look('pressed chip', 'green', s.testid('ni-loader-fabric'));
      await look('chip', 'neutral', s.testid('ni-loader-quilt'));
      expect(problems).toEqual([]);
      await s.close();
    });
});

describe('screenshots', () => {
  for (const size of SIZES)
    for (const theme of THEMES)
      for (const c of SCREENS)
        it(`of ${c.name} at ${size.width}x${size.height} in the ${theme} theme`, async () => {
          const s = await openScreen(browser, { size, hash: c.hash, handlers: { ...c.handlers, settings_get: { value: { language: 'en', theme } } } });
          await c.prepare?.(s);
          await s.expectNoHorizontalOverflow();
          // Every search field leaves room to type.
          const narrow = await s.page.locator('input[type=search]').evaluateAll((els) =>
            els.filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().width < 160).map((e) => `${e.getAttribute('data-testid')}: ${Math.round(e.getBoundingClientRect().width)} px`),
          );
          expect(narrow).toEqual([]);
          await s.screenshot(`${c.name}-${theme}`);
          await s.close();
        });
});

describe('page margins', () => {
  // Each page's content starts the same distance from the main area's corner.
  const PAGES = ['home', 'library', 'browse', 'project', 'servers', 'discover', 'discover-server', 'instance-overview', 'accounts'];
  it('are the same on every page', async () => {
    const insets: Record<string, string> = {};
    for (const name of PAGES) {
      const c = SCREENS.find((x) => x.name === name)!;
      const s = await openScreen(browser, { hash: c.hash, handlers: c.handlers });
      await c.prepare?.(s);
      await s.page.locator('main .page h1').first().waitFor();
      insets[name] = await s.page.evaluate(() => {
        const main = document.querySelector('main')!.getBoundingClientRect();
        const first = document.querySelector('main .page > *')!.getBoundingClientRect();
        return `${Math.round(first.left - main.left)},${Math.round(first.top - main.top)}`;
      });
      await s.close();
    }
    expect(insets).toEqual(Object.fromEntries(PAGES.map((p) => [p, '24,20'])));
  });
});

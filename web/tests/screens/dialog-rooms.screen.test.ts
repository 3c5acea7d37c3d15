// Dialog bodies that scroll at the small window: what comes after the
// player's act lands in view, the focus an answer brings scrolls nothing
// away, the body says when it has more below, and every scrolled room can
// be reached from the keyboard.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import { commandError, summary } from './fixtures';
import type { OpenedShare, ShareDraft, ShareSent } from '../../src/lib/types';
import type { Handler } from './fake-bridge';
import { axeFindings } from './looks';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sky = summary({ id: 'sky', name: 'Sky', loader: { kind: 'fabric', version: '0.16.9' } });
const missing = Array.from({ length: 10 }, (_, i) => ({ kind: 'mod' as const, fileName: `homemade-tweaks-${i}.jar`, name: `Homemade Tweaks ${i}` }));

function draft(digest: string): ShareDraft {
  return {
    digest,
    summary: { name: 'Sky', minecraft: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, counts: { mods: 12, resourcePacks: 0, shaders: 0, datapacks: 0 }, missing, files: [] },
    sizeBytes: 1800,
  };
}

const sent: ShareSent = {
  code: 'AbC12345',
  url: 'https://varu.example/p/AbC12345',
  version: 1,
  digest: 'd1',
  options: { files: [], server: null, sharedBy: null },
  createdAt: '2026-12-01T10:00:00Z',
  updatedAt: '2026-12-20T10:00:00Z',
};

// An instance with a link whose draft differs from it (so Publish changes
// is on) and enough config files that the body scrolls at 960x600.
function sharedHandlers(more: Record<string, Handler | Handler[]> = {}): Record<string, Handler | Handler[]> {
  return {
    instance_list: { value: [sky] },
    instance_get: { value: sky },
    share_state: { value: { sent } },
    share_config_files: { value: Array.from({ length: 8 }, (_, i) => ({ path: `config/mod-${i}.toml`, size: 100 })) },
    share_draft: { value: draft('d2') },
    ...more,
  };
}

async function openShare(s: Screen) {
  await s.testid('instance-menu-button').click();
  await s.testid('menu-share').click();
  await s.testid('share-dialog').waitFor();
  await expect.poll(() => s.testid('share-draft').getAttribute('data-state')).toBe('ready');
}

// Where `css` stands against the view of the dialog body that holds it.
function placeIn(s: Screen, css: string) {
  return s.page.evaluate((sel) => {
    const el = document.querySelector(sel)!;
    const body = el.closest('.body')!;
    const r = el.getBoundingClientRect();
    const v = body.getBoundingClientRect();
    return { inView: r.top >= v.top - 0.5 && r.bottom <= v.top + body.clientHeight + 0.5, scrolls: body.scrollHeight > body.clientHeight };
  }, css);
}

const dialogTop = (s: Screen, id: string) => s.page.evaluate((t) => document.querySelector(`[data-testid=${t}]`)!.getBoundingClientRect().top, id);

describe('a dialog body that scrolls', () => {
  it('brings a failure that comes after Publish changes into view, the dialog\'s top staying put', async () => {
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/instance/sky/overview',
      handlers: sharedHandlers({ share_push: { error: commandError('network', 'HTTP 503', { params: { host: 'share.varu.example', status: 503 } }) } }),
    });
    await openShare(s);
    await s.testid('share-change').first().waitFor();
    const top = await dialogTop(s, 'share-dialog');
    await s.testid('share-push').click();
    await s.testid('share-error').waitFor();
    expect(await s.testid('share-error').textContent()).toContain('has a problem right now (error 503)');
    await expect.poll(() => placeIn(s, '[data-testid=share-error]')).toEqual({ inView: true, scrolls: true });
    expect(await dialogTop(s, 'share-dialog')).toBeCloseTo(top, 1);
    await s.close();
  });

  it('shows "More below" while content stands below the view, over the body, and not once scrolled to the end', async () => {
    const s = await openScreen(browser, { size: SIZES[0], hash: '#/instance/sky/overview', handlers: sharedHandlers() });
    await openShare(s);
    await s.testid('share-change').first().waitFor();
    const more = s.testid('modal-more');
    await expect.poll(() => more.isVisible()).toBe(true);
    expect(await more.textContent()).toContain('More below');
    // Laid over the body: it takes no room of its own.
    expect(await more.evaluate((el) => getComputedStyle(el).position)).toBe('absolute');
    const place = () => s.testid('share-shared-by').boundingBox();
    const before = await place();
    await s.page.evaluate(() => {
      const body = document.querySelector('[data-testid=share-dialog] .body')!;
      body.scrollTop = body.scrollHeight;
    });
    await expect.poll(() => more.isVisible()).toBe(false);
    // Scrolled back, the sign comes again and the field stands where it did.
    await s.page.evaluate(() => (document.querySelector('[data-testid=share-dialog] .body')!.scrollTop = 0));
    await expect.poll(() => more.isVisible()).toBe(true);
    expect(await place()).toEqual(before);
    await s.close();
  });

  it('shows no sign on a body that holds all it has', async () => {
    const s = await openScreen(browser, { size: SIZES[1], hash: '#/instance/sky/overview', handlers: sharedHandlers({ share_state: { value: {} }, share_config_files: { value: [] } }) });
    await openShare(s);
    expect(await placeIn(s, '[data-testid=share-draft]')).toEqual({ inView: true, scrolls: false });
    expect(await s.testid('modal-more').isVisible()).toBe(false);
    await s.close();
  });
});

function opened(over: Partial<OpenedShare> = {}): OpenedShare {
  return {
    code: 'AbC12345',
    url: 'https://varu.example/p/AbC12345',
    version: 2,
    summary: { name: 'Gift Pack', minecraft: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, counts: { mods: 30, resourcePacks: 0, shaders: 0, datapacks: 0 }, missing: [], files: ['options.txt'], sharedBy: 'Alex' },
    items: Array.from({ length: 30 }, (_, i) => ({ kind: 'mod' as const, name: `Mod ${i}`, enabled: true })),
    unavailable: [],
    ...over,
  };
}

async function deepLink(s: Screen) {
  await expect.poll(() => s.page.evaluate(() => (window as unknown as { __FAKE__: { listening(e: string): number } }).__FAKE__.listening('deep_link'))).toBeGreaterThan(0);
  await s.emit('deep_link', { url: 'varu://share/AbC12345', action: { kind: 'share', code: 'AbC12345' } });
  await s.testid('share-link-dialog').waitFor();
}

describe('the share link dialog at the small window', () => {
  it('focuses the name field below the view when the answer lands without scrolling the summary away', async () => {
    const s = await openScreen(browser, { size: SIZES[0], hash: '#/library', handlers: { share_open: { value: opened() }, share_check: { value: [] } } });
    await deepLink(s);
    await s.testid('share-link-check-ok').waitFor();
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('share-link-name');
    expect(await placeIn(s, '[data-testid=share-link-name]')).toEqual({ inView: false, scrolls: true });
    expect(await placeIn(s, '[data-testid=share-link-summary]')).toEqual({ inView: true, scrolls: true });
    await s.close();
  });
});

describe('scrolled rooms and the keyboard', () => {
  const scrollFaults = async (s: Screen) => (await axeFindings(s.page)).filter((f) => f.startsWith('scrollable-region-focusable'));

  it('lets the Tab reach the share draft\'s room of files not on Modrinth and the body of an installed link', async () => {
    const share = await openScreen(browser, { size: SIZES[0], hash: '#/instance/sky/overview', handlers: sharedHandlers() });
    await openShare(share);
    await share.testid('share-draft-missing').waitFor();
    const room = share.testid('share-draft');
    expect(await room.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await room.getAttribute('tabindex')).toBe('0');
    expect(await room.getAttribute('role')).toBe('region');
    expect(await room.getAttribute('aria-label')).toBe('What the link holds');
    expect(await scrollFaults(share)).toEqual([]);
    // The room is a stop of the Tab, not the dialog's first one.
    expect(await share.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).not.toBe('share-draft');
    await room.focus();
    await share.page.keyboard.press('End');
    await expect.poll(() => room.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await share.close();

    const made = summary({ id: 'gift', name: 'Gift Pack' });
    const link = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/library',
      handlers: { share_open: { value: opened({ existing: 'gift' }) }, share_check: { value: [] }, instance_list: { value: [made] }, instance_get: { value: made } },
    });
    await deepLink(link);
    await link.testid('share-link-existing').waitFor();
    const body = link.page.locator('[data-testid=share-link-dialog] .body');
    expect(await body.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await body.getAttribute('tabindex')).toBe('0');
    expect(await body.getAttribute('aria-label')).toBe('Shared instance: Gift Pack');
    expect(await scrollFaults(link)).toEqual([]);
    await link.close();
  });
});

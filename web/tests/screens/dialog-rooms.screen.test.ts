// Dialog bodies that scroll at the small window: what comes after the
// player's act lands in view and moves no control, the focus an answer
// brings scrolls nothing away, the body says when it has more below with a
// sign that covers nothing, and every scrolled room can be read to its end
// from the keyboard.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import { DIALOGS, type DialogCase } from './catalogue';
import { commandError, devBench, devLobby, planned, retargetPlan, summary, version } from './fixtures';
import type { CommandError, OpenedShare, ShareDraft, ShareSent } from '../../src/lib/types';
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
    // It stands below the body's view, over none of it.
    expect(await more.evaluate((el) => el.getBoundingClientRect().top >= el.previousElementSibling!.getBoundingClientRect().bottom - 0.5)).toBe(true);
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

describe('the share dialog from Create link on', () => {
  // The pointer rests on the footer: the link that comes takes the room
  // above the dialog, and what still doesn't fit scrolls under a sign.
  it('keeps its footer, shows all the link brings where there is room, and signs every room with more below', async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      const s = await openScreen(browser, { size, hash: '#/instance/sky/overview', handlers: sharedHandlers({ share_state: { value: {} }, share_draft: { value: draft('d1') }, share_create: { hold: true } }) });
      await openShare(s);
      await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
      const footer = () => s.testid('share-dialog').locator('.footer').evaluate((f) => f.getBoundingClientRect().bottom);
      const before = await footer();
      await s.testid('share-create').click();
      await s.testid('share-creating').waitFor();
      await s.release('share_create', { value: sent });
      await s.testid('share-changes').waitFor();
      expect(await s.testid('share-changes').textContent()).toContain('Nothing changed since version 1.');
      expect(await footer(), `the footer at ${at}`).toBeCloseTo(before, 1);
      await signRight(s, 'share-dialog', at);
      await expect.poll(() => innerSigns(s, 'share-dialog'), { message: `inner rooms at ${at}` }).toEqual([]);
      expect(await stackedSigns(s, 'share-dialog'), `signs on signs at ${at}`).toEqual([]);
      // The draft's room says its files not on Modrinth are below, or the
      // body's sign at its foot says it.
      const draftSign = await s.testid('share-draft').evaluate((el) => {
        const body = el.closest<HTMLElement>('.body')!;
        const foot = (e: Element) => e.getBoundingClientRect().top + e.clientTop + e.clientHeight;
        if (getComputedStyle(el, '::after').content.includes('More below')) return 'its own';
        return body.hasAttribute('data-more') && Math.abs(foot(el) - foot(body)) < 24 ? 'the body\'s' : 'none';
      });
      expect(draftSign, `the draft's sign at ${at}`).not.toBe('none');
      if (size === SIZES[1]) for (const css of ['[data-testid=share-link]', '[data-testid=share-draft-counts]', '[data-testid=share-changes]']) expect(await seen(s, css), `${css} at ${at}`).toBe('seen');
      await s.close();
    }
  });
});

describe('a dialog held by a press', () => {
  // A loader press holds New instance's room at 960x600; the window grown
  // to 1280x800 gives the room back: all of the body shows, with no sign.
  it('gives its room back when the window grows', async () => {
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/library',
      handlers: { versions_list: { value: [version('1.21.4'), version('1.21.3')] }, loader_versions: { value: [{ version: '0.16.9', stable: true }] } },
    });
    await s.testid('new-instance').click();
    await expect.poll(() => s.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
    await s.testid('ni-loader-quilt').click();
    await s.waitForCall('loader_versions');
    await s.page.setViewportSize(SIZES[1]);
    const body = () =>
      s.testid('new-instance-dialog').locator('.body').evaluate((b) => ({ hidden: Math.round(b.scrollHeight - b.clientHeight), sign: b.hasAttribute('data-more') }));
    await expect.poll(body).toEqual({ hidden: 0, sign: false });
    await signRight(s, 'new-instance-dialog', '1280x800');
    await s.close();
  });
});

async function deepLink(s: Screen) {
  await expect.poll(() => s.page.evaluate(() => (window as unknown as { __FAKE__: { listening(e: string): number } }).__FAKE__.listening('deep_link'))).toBeGreaterThan(0);
  await s.emit('deep_link', { url: 'varu://share/AbC12345', action: { kind: 'share', code: 'AbC12345' } });
  await s.testid('share-link-dialog').waitFor();
}

describe('the share link dialog', () => {
  it('focuses the name field in view with the summary as the answer lands, and the Tab back finds it whole in view', async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      const s = await openScreen(browser, { size, hash: '#/library', handlers: { share_open: { value: opened() }, share_check: { value: [] } } });
      await deepLink(s);
      await s.testid('share-link-check-ok').waitFor();
      const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
      await expect.poll(focused).toBe('share-link-name');
      for (const css of ['[data-testid=share-link-name]', '[data-testid=share-link-summary]']) expect(await seen(s, css), `${css} at ${at}`).toBe('seen');
      // Down the dialog to its end and back.
      await s.page.evaluate(() => {
        const body = document.querySelector('[data-testid=share-link-dialog] .body')!;
        body.scrollTop = body.scrollHeight;
      });
      await s.page.keyboard.press('Tab');
      await s.page.keyboard.press('Shift+Tab');
      await expect.poll(focused).toBe('share-link-name');
      await expect.poll(() => seen(s, '[data-testid=share-link-name]'), { message: `the Tab back at ${at}` }).toBe('seen');
      await s.close();
    }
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

// How the player sees the last element `css` names: 'seen' when its box
// stands wholly in the view of every scrolled room that holds it, up to the
// dialog, and clear of the body's sign of more below while that shows;
// else where it stood.
function seen(s: Screen, css: string): Promise<string> {
  return s.page.evaluate((sel) => {
    const el = [...document.querySelectorAll(sel)].at(-1);
    if (!el) return 'not shown';
    const r = el.getBoundingClientRect();
    const dialog = el.closest('[role=dialog]')!;
    for (let room = el.parentElement; room && room !== dialog; room = room.parentElement) {
      if (!/auto|scroll/.test(getComputedStyle(room).overflowY)) continue;
      const top = room.getBoundingClientRect().top + room.clientTop;
      const bottom = top + room.clientHeight;
      if (r.top < top - 0.5 || r.bottom > bottom + 0.5) return `outside the view of ${room.dataset.testid ?? room.className}: ${r.top}–${r.bottom} in ${top}–${bottom}`;
    }
    const sign = dialog.querySelector('[data-testid=modal-more]')!;
    const m = sign.getBoundingClientRect();
    if (sign.checkVisibility({ visibilityProperty: true }) && r.bottom > m.top + 0.5 && r.top < m.bottom - 0.5) return `under the sign: ${r.top}–${r.bottom}, the sign ${m.top}–${m.bottom}`;
    return 'seen';
  }, css);
}

// Whether the sign of more below shows just when the dialog's body has
// content (not its padding) below its view, and the controls it covers.
function signOf(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const dialog = document.querySelector(`[data-testid="${id}"]`)!;
    const body = dialog.querySelector('.body')!;
    const end = body.getBoundingClientRect().top + body.clientTop + body.clientHeight;
    const below = [...body.children].some((c) => c.getBoundingClientRect().bottom > end + 1);
    const sign = dialog.querySelector('[data-testid=modal-more]')!;
    const shows = sign.checkVisibility({ visibilityProperty: true });
    const m = sign.getBoundingClientRect();
    // What shows of a control: its box cut to the views of the rooms
    // that scroll it.
    const shown = (c: Element) => {
      const r = c.getBoundingClientRect();
      let [top, bottom] = [r.top, r.bottom];
      for (let room = c.parentElement; room && room !== dialog; room = room.parentElement) {
        if (!/auto|scroll/.test(getComputedStyle(room).overflowY)) continue;
        const t = room.getBoundingClientRect().top + room.clientTop;
        [top, bottom] = [Math.max(top, t), Math.min(bottom, t + room.clientHeight)];
      }
      return { top, bottom };
    };
    const under = shows
      ? [...dialog.querySelectorAll('button, input, select, textarea, a[href], summary')]
          .filter((c) => {
            const r = shown(c);
            return r.bottom > r.top && !c.closest('[inert]') && r.bottom > m.top + 0.5 && r.top < m.bottom - 0.5;
          })
          .map((c) => c.getAttribute('data-testid') ?? c.tagName.toLowerCase())
      : [];
    return { says: shows === below, under };
  }, testid);
}
// The scrolled rooms inside the body (not its text boxes) whose sign at the
// foot of their view is wrong: shown with nothing below, or missing with
// content below.
function innerSigns(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const body = document.querySelector<HTMLElement>(`[data-testid="${id}"] .body`)!;
    const bodyFoot = body.getBoundingClientRect().top + body.clientTop + body.clientHeight;
    return [...body.querySelectorAll<HTMLElement>('*')]
      .filter((room) => !room.matches('input, textarea, select, pre') && /auto|scroll/.test(getComputedStyle(room).overflowY) && room.clientHeight > 0)
      .filter((room) => {
        const end = room.getBoundingClientRect().top + room.clientTop + room.clientHeight;
        // The body's sign showing at the room's foot says it for both.
        const onBodySign = body.hasAttribute('data-more') && end > bodyFoot - 24 && end - 24 < bodyFoot;
        const below = [...room.children].some((c) => c.getBoundingClientRect().bottom > end + 1) && !onBodySign;
        return below !== getComputedStyle(room, '::after').content.includes('More below');
      })
      .map((room) => room.dataset.testid ?? room.className);
  }, testid);
}
// The inner rooms whose sign stands against the body's own (the foot of
// their view at the foot of the body's, both signs showing): two signs of
// more below one on the other.
function stackedSigns(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const body = document.querySelector<HTMLElement>(`[data-testid="${id}"] .body`)!;
    if (!body.hasAttribute('data-more')) return [];
    const foot = body.getBoundingClientRect().top + body.clientTop + body.clientHeight;
    return [...body.querySelectorAll<HTMLElement>('[data-more]')]
      .filter((room) => getComputedStyle(room, '::after').content.includes('More below'))
      .filter((room) => {
        const end = room.getBoundingClientRect().top + room.clientTop + room.clientHeight;
        return end > foot - 24 && end - 20 < foot;
      })
      .map((room) => room.dataset.testid ?? room.className);
  }, testid);
}
// The same at every step of the body scrolled down by 8 px: the step and
// the rooms whose sign stands on the body's.
async function stackedWhileScrolled(s: Screen, testid: string): Promise<string[]> {
  const out: string[] = [];
  const body = s.testid(testid).locator('.body');
  const max = await body.evaluate((b) => b.scrollHeight - b.clientHeight);
  for (let y = 0; y <= max; y += 8) {
    await body.evaluate((b, to) => (b.scrollTop = to), y);
    await s.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    for (const room of await stackedSigns(s, testid)) out.push(`${room} at ${y}`);
  }
  await body.evaluate((b) => (b.scrollTop = 0));
  return out;
}
// The sign follows the body within a frame of a change.
const signRight = (s: Screen, testid: string, at: string) => expect.poll(() => signOf(s, testid), { message: `the sign at ${at}` }).toEqual({ says: true, under: [] });

// Where each control of the dialog's head and body stands in its layout:
// inside scrolled rooms, as if none were scrolled (a scroll that brings a
// line into view moves no control; a line pushed in above them does). The
// footer of a dialog below the window's height goes down with what its body
// grows by.
function layout(s: Screen, testid: string) {
  return s.page.evaluate((id) => {
    const dialog = document.querySelector(`[data-testid="${id}"]`)!;
    const seenNames = new Map<string, number>();
    const out: Record<string, number[]> = {};
    for (const el of dialog.querySelectorAll('button, input, select, textarea, a[href], summary')) {
      const r = el.getBoundingClientRect();
      if (r.height === 0 || el.closest('[inert], .footer')) continue;
      let y = r.y;
      for (let room = el.parentElement; room && room !== dialog; room = room.parentElement) y += room.scrollTop;
      const name = el.getAttribute('data-testid') ?? `${el.tagName.toLowerCase()} ${el.textContent?.trim() ?? ''}`;
      const n = (seenNames.get(name) ?? 0) + 1;
      seenNames.set(name, n);
      out[`${name} #${n}`] = [r.x, y, r.width, r.height];
    }
    return out;
  }, testid);
}

const running = { ...devLobby, state: 'running' };
// The share service down, with the lines of its answer behind "Show details".
const shareDown = commandError('network', 'HTTP 503', { params: { host: 'share.varu.example', status: 503 }, detail: 'HTTP/1.1 503 Service Unavailable\nretry-after: 120\nserver: share-edge-7' });

interface Said {
  name: string;
  hash: string;
  handlers: Record<string, Handler | Handler[]>;
  testid: string;
  // Opens the dialog and brings it to the act.
  open: (s: Screen) => Promise<unknown>;
  act: (s: Screen) => Promise<unknown>;
  // The command the act calls, held until the dialog stands as the act
  // left it, then failing with `error`.
  command: string;
  error: CommandError;
  // What the dialog says after the act, each to be seen.
  said: string[];
  // The failure's details open in view too.
  details?: boolean;
  // The failure stands under its field and the fields below it go down by
  // its lines.
  pushes?: boolean;
}

const SAID: Said[] = [
  {
    name: 'new instance, a loader whose versions fail to load',
    hash: '#/library',
    handlers: { versions_list: { value: [version('1.21.4'), version('1.21.3'), version('1.21.1')] } },
    testid: 'new-instance-dialog',
    open: async (s) => {
      await s.testid('new-instance').click();
      await expect.poll(() => s.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
    },
    act: (s) => s.testid('ni-loader-quilt').click(),
    command: 'loader_versions',
    error: commandError('network', 'x', { params: { host: 'meta.quiltmc.org' } }),
    said: ['[data-testid=ni-loader-failed]', '[data-testid=ni-loader-retry]'],
    pushes: true,
  },
  {
    name: 'share, a failed Publish changes',
    hash: '#/instance/sky/overview',
    handlers: sharedHandlers(),
    testid: 'share-dialog',
    open: async (s) => {
      await openShare(s);
      await expect.poll(() => s.testid('share-push').isEnabled()).toBe(true);
    },
    act: (s) => s.testid('share-push').click(),
    command: 'share_push',
    error: shareDown,
    said: ['[data-testid=share-error]', '[data-testid=share-dialog] [data-testid=details-toggle]'],
    details: true,
  },
  {
    name: 'share, a failed Publish changes in a dialog with room to spare',
    hash: '#/instance/sky/overview',
    handlers: sharedHandlers({ share_config_files: { value: [{ path: 'options.txt', size: 100 }] }, share_draft: { value: { ...draft('d2'), summary: { ...draft('d2').summary, missing: [] } } } }),
    testid: 'share-dialog',
    open: async (s) => {
      await openShare(s);
      await expect.poll(() => s.testid('share-push').isEnabled()).toBe(true);
    },
    act: (s) => s.testid('share-push').click(),
    command: 'share_push',
    error: shareDown,
    said: ['[data-testid=share-error]', '[data-testid=share-dialog] [data-testid=details-toggle]'],
    details: true,
  },
  {
    name: 'share, a failed Create link',
    hash: '#/instance/sky/overview',
    handlers: sharedHandlers({ share_state: { value: {} } }),
    testid: 'share-dialog',
    open: async (s) => {
      await openShare(s);
      await expect.poll(() => s.testid('share-create').isEnabled()).toBe(true);
    },
    act: (s) => s.testid('share-create').click(),
    command: 'share_create',
    error: shareDown,
    said: ['[data-testid=share-error]', '[data-testid=share-dialog] [data-testid=details-toggle]'],
    details: true,
  },
  {
    name: 'export, a failed export',
    hash: '#/instance/sky/overview',
    handlers: { instance_list: { value: [sky] }, instance_get: { value: sky }, 'plugin:dialog|save': { value: '/home/player/Sky.mrpack' } },
    testid: 'export-dialog',
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-export').click();
      await s.testid('export-dialog').waitFor();
      await s.testid('export-summary').fill('A pack\nof a few lines\nfor the friends\nwho play on the server');
    },
    act: (s) => s.testid('export-go').click(),
    command: 'instance_export',
    error: commandError('io', "A file couldn't be read or written.", { detail: 'write /home/player/Sky.mrpack: No space left on device' }),
    said: ['[data-testid=export-error]', '[data-testid=export-dialog] [data-testid=details-toggle]'],
    details: true,
  },
  {
    name: 'feedback, a send that times out',
    hash: '#/settings/about',
    handlers: { instance_list: { value: [sky] } },
    testid: 'feedback-dialog',
    open: async (s) => {
      await s.testid('feedback-open').click();
      await s.testid('feedback-text').fill('The game froze when I opened the map.');
    },
    act: (s) => s.testid('feedback-send').click(),
    command: 'feedback_send',
    error: commandError('network_timed_out', 'x', { params: { host: 'feedback.varu.example' } }),
    said: ['[data-testid=feedback-error]'],
  },
  {
    name: 'start test clients, a spawn that fails',
    hash: '#/dev/clients',
    handlers: devBench({ dev_servers_list: { value: [running] } }),
    testid: 'spawn-dialog',
    open: async (s) => {
      await s.testid('clients-spawn').click();
      await s.page.locator('[data-testid=spawn-target] option[value=lobby]').waitFor({ state: 'attached' });
    },
    act: (s) => s.testid('spawn-go').click(),
    command: 'dev_clients_spawn',
    error: commandError('dev_budget', 'Not enough memory: 1.2 GiB free, 2.0 GiB needed, floor 4.0 GiB.', { detail: 'free 1228 MiB' }),
    said: ['[data-testid=spawn-error]'],
  },
  {
    name: 'new server, a version the host doesn\'t know',
    hash: '#/dev',
    handlers: devBench(),
    testid: 'dev-create',
    open: async (s) => {
      await s.testid('dev-new-server').click();
      await s.testid('dev-create-name').fill('Lobby');
      await s.testid('dev-create-version').fill('9.9.9');
    },
    act: (s) => s.testid('dev-create-go').click(),
    command: 'dev_server_create',
    error: commandError('dev_version_not_found', 'Paper has no version 9.9.9.'),
    said: ['[data-testid=dev-create-version-error]'],
  },
];

describe('what a dialog says after the player\'s act', () => {
  for (const c of SAID)
    it(`shows it in view and moves no control: ${c.name}`, async () => {
      for (const size of SIZES) {
        const at = `${size.width}x${size.height}`;
        const s = await openScreen(browser, { size, hash: c.hash, handlers: { ...c.handlers, [c.command]: { hold: true } } });
        await c.open(s);
        await c.act(s);
        await s.waitForCall(c.command);
        const before = await layout(s, c.testid);
        // The pointer may rest on the footer's button that acted.
        const footer = () => s.testid(c.testid).locator('.footer').evaluate((f) => f.getBoundingClientRect().top);
        const at0 = await footer();
        expect(await s.release(c.command, { error: c.error })).toBe(true);
        await s.page.locator(c.said[0]).first().waitFor();
        for (const css of c.said) await expect.poll(() => seen(s, css), { message: `${css} at ${at}` }).toBe('seen');
        const after = await layout(s, c.testid);
        const moved = Object.keys(before).filter((k) => after[k]?.some((v, i) => Math.abs(v - before[k][i]) > 0.5));
        if (!c.pushes) expect(moved.map((k) => `${k}: ${before[k].join(' ')} → ${after[k].join(' ')}`), `controls moved at ${at}`).toEqual([]);
        await signRight(s, c.testid, at);
        expect(await footer(), `the footer at ${at}`).toBeCloseTo(at0, 1);
        if (c.details) {
          // The toggle stays under the pointer, and no other control comes there.
          const toggle = s.testid(c.testid).getByTestId('details-toggle');
          const pressed = (await toggle.boundingBox())!;
          await toggle.click();
          await s.testid('error-detail').waitFor();
          const now = (await toggle.boundingBox())!;
          expect([now.x, now.y], `the toggle at ${at}`).toEqual([pressed.x, pressed.y]);
          const under = await s.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.dataset.testid, [pressed.x + pressed.width / 2, pressed.y + pressed.height / 2]);
          expect(under, `under the pointer at ${at}`).toBe('details-toggle');
          for (const css of ['[data-testid=error-detail]', '[data-testid=details-copy]']) await expect.poll(() => seen(s, css), { message: `${css} at ${at}` }).toBe('seen');
          expect(await footer(), `the footer with the details at ${at}`).toBeCloseTo(at0, 1);
        }
        await s.close();
      }
    });
});

// The dialogs of the catalogue as they open, and those with a long body:
// the plan of a version change with text after the last control, and the
// share dialog of a link with one change.
const longPlan = retargetPlan({
  gameVersion: '1.20.1',
  loader: 'fabric',
  changes: Array.from({ length: 5 }, (_, i) => planned({ projectId: `p${i}`, versionId: `v${i}`, title: `Mod number ${i}`, version: '2.0', from: '1.0' })),
  kept: ['a.jar', 'b.jar'],
  turnedOff: Array.from({ length: 4 }, (_, i) => ({ file: `off-${i}.jar`, title: `Old mod ${i}`, why: { code: 'notMadeFor', loader: 'fabric' } as const })),
  unchecked: [{ file: 'lib.jar', title: 'Some Library' }],
  leftOff: 2,
});
const fab = summary({ id: 'fab', name: 'Fabric World', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' } });
const LONG: DialogCase[] = [
  {
    name: 'change version with its plan',
    hash: '#/instance/fab/overview',
    handlers: { instance_list: { value: [fab] }, instance_get: { value: fab }, versions_list: { value: [version('1.21.4'), version('1.20.1')] }, loader_versions: { value: [] }, instance_retarget_plan: { value: longPlan } },
    testid: 'retarget-dialog',
    open: async (s) => {
      await s.testid('instance-menu-button').click();
      await s.testid('menu-retarget').click();
      await s.testid('retarget-version').selectOption('1.20.1');
      await s.testid('retarget-plan').waitFor();
      return {};
    },
  },
  {
    name: 'share with a link and one change',
    hash: '#/instance/sky/overview',
    handlers: sharedHandlers(),
    testid: 'share-dialog',
    open: async (s) => {
      await openShare(s);
      await s.testid('share-change').waitFor();
      return {};
    },
  },
];

// The scrolled rooms of the dialog (not its text boxes) whose content's end
// no key brings into view: the Tab walked through every stop, End pressed on
// each stop that is a room.
async function unread(s: Screen, testid: string): Promise<string[]> {
  const note = () =>
    s.page.evaluate((id) => {
      const dialog = document.querySelector(`[data-testid="${id}"]`)!;
      const w = window as unknown as { __rooms?: Map<Element, boolean> };
      w.__rooms ??= new Map();
      for (const room of dialog.querySelectorAll('*')) {
        if (room.matches('input, textarea, select') || !/auto|scroll/.test(getComputedStyle(room).overflowY) || room.scrollHeight <= room.clientHeight + 1) continue;
        const end = room.getBoundingClientRect().top + room.clientTop + room.clientHeight;
        const last = Math.max(...[...room.children].map((c) => c.getBoundingClientRect().bottom));
        w.__rooms.set(room, (w.__rooms.get(room) ?? false) || last <= end + 1);
      }
      // The stop the focus is on, when it is one of those rooms, and
      // whether it stands at its end.
      const at = document.activeElement!;
      const room = [...w.__rooms.keys()].includes(at) && dialog.contains(at);
      return { rooms: w.__rooms.size, room, end: room && at.scrollTop + at.clientHeight >= at.scrollHeight - 1 };
    }, testid);
  const stops = await s.page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)!.querySelectorAll('button, input, select, textarea, a[href], [tabindex]').length, testid);
  if (!(await note()).rooms) return [];
  for (let i = 0; i < stops + 2; i++) {
    await s.page.keyboard.press('Tab');
    if ((await note()).room) {
      // The key scrolls smoothly: its end is waited for.
      await s.page.keyboard.press('End');
      await expect.poll(async () => (await note()).end).toBe(true);
    }
  }
  return s.page.evaluate(() => {
    const rooms = (window as unknown as { __rooms: Map<Element, boolean> }).__rooms;
    return [...rooms].filter(([, read]) => !read).map(([room]) => (room as HTMLElement).dataset.testid ?? room.className);
  });
}

describe('every dialog\'s scrolled body', () => {
  for (const d of [...DIALOGS, ...LONG])
    it(`signs more below only over nothing and only when content is below, and reads to its end by key: ${d.name}`, async () => {
      for (const size of SIZES) {
        const at = `${size.width}x${size.height}`;
        const s = await openScreen(browser, { size, hash: d.hash, handlers: d.handlers });
        await d.open(s);
        await s.testid(d.testid).waitFor();
        await signRight(s, d.testid, at);
        expect(await innerSigns(s, d.testid), `rooms without their sign at ${at}`).toEqual([]);
        expect(await stackedSigns(s, d.testid), `signs on signs at ${at}`).toEqual([]);
        expect(await stackedWhileScrolled(s, d.testid), `signs on signs while scrolled at ${at}`).toEqual([]);
        expect(await unread(s, d.testid), `rooms no key reads to the end at ${at}`).toEqual([]);
        expect(await axeFindings(s.page, ['scrollable-region-focusable', 'nested-interactive']), `axe at ${at}`).toEqual([]);
        await s.close();
      }
    });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError, summary, taskRecord, version } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const a = summary({ id: 'alpha', name: 'Alpha', lastPlayedAt: '2026-12-20T10:00:00Z' });
const b = summary({ id: 'beta', name: 'Beta', group: 'Modded', loader: { kind: 'fabric', version: '0.16.9' } });

describe('library', () => {
  it('lists instance_list and replaces it with instances_changed without fetching again', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a, b] } } });
    await expect.poll(() => s.page.locator('[data-testid=instance-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['alpha', 'beta']);
    expect(await s.page.locator('[data-testid=group]').evaluateAll((els) => els.map((e) => e.getAttribute('data-group')))).toEqual(['', 'Modded']);
    await s.emit('instances_changed', [summary({ id: 'gamma', name: 'Gamma' }), a]);
    await expect.poll(() => s.page.locator('[data-testid=instance-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['gamma', 'alpha']);
    expect(await s.calls('instance_list')).toHaveLength(1);
    await s.close();
  });

  it('offers instances nobody has played yet on Home, and says there are none only when the list is empty', async () => {
    const s = await openScreen(browser, { hash: '#/home', handlers: { instance_list: { value: [summary({ id: 'a', name: 'Fresh' })] } } });
    await s.testid('home-unplayed').getByText('Fresh').waitFor();
    expect(await s.testid('home-none').count()).toBe(0);
    expect(await s.testid('home-library').getAttribute('href')).toBe('#/library');
    await s.emit('instances_changed', []);
    await s.testid('home-none').waitFor();
    await s.close();
  });

  it('keeps the "Last played" order while the page is open, and sorts afresh on the next visit', async () => {
    const c = summary({ id: 'gamma', name: 'Gamma' });
    const s = await openScreen(browser, { hash: '#/library', handlers: { instance_list: { value: [a, c] }, modrinth_search: { value: { hits: [], total: 0, offset: 0, limit: 20 } }, versions_list: { value: [] } } });
    const ids = () => s.page.locator('[data-testid=instance-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
    await expect.poll(ids).toEqual(['alpha', 'gamma']);
    // Gamma was just played: the back end lists it first, the cards stay put.
    const played = { ...c, lastPlayedAt: '2026-12-28T10:00:00Z', state: 'running' as const };
    await s.emit('instances_changed', [played, a]);
    await expect.poll(() => s.page.locator('[data-id=gamma]').getByTestId('card-played').textContent()).toContain('Played');
    expect(await ids()).toEqual(['alpha', 'gamma']);
    await s.page.evaluate(() => (location.hash = '#/browse/mod'));
    await s.testid('browse').waitFor();
    await s.page.evaluate(() => (location.hash = '#/library'));
    await expect.poll(ids).toEqual(['gamma', 'alpha']);
    await s.close();
  });

  it('keeps a thousand instances to the cards in view, scrolls to the right ones and moves the focus by key', async () => {
    // 990 ungrouped, then 10 in "Modded".
    const many = Array.from({ length: 1000 }, (_, i) => summary({ id: `i${i}`, name: `Instance ${i}`, ...(i >= 990 ? { group: 'Modded' } : {}) }));
    const s = await openScreen(browser, { handlers: { instance_list: { value: many }, instance_get: { value: many[0] } } });
    const grid = s.testid('library-grid');
    const ids = () => grid.locator('[data-testid=instance-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
    const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-id') ?? null);
    await grid.locator('[data-id=i0]').waitFor();
    // 1280 px wide: five columns; the rows in view and one more.
    const top = await ids();
    expect(top.length).toBeGreaterThanOrEqual(20);
    expect(top.length).toBeLessThanOrEqual(45);
    expect(top).toEqual(many.slice(0, top.length).map((i) => i.id));

    // Scrolled to the end: the last cards, in order, under their heading.
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(async () => (await ids()).at(-1)).toBe('i999');
    const end = await ids();
    expect(end.length).toBeLessThanOrEqual(45);
    expect(end).toEqual(many.slice(1000 - end.length).map((i) => i.id));
    expect(await grid.locator('[data-testid=group]').allTextContents()).toContain('Modded');
    const last = await grid.locator('[data-id=i999]').boundingBox();
    const view = await grid.boundingBox();
    expect(last!.y + last!.height).toBeLessThanOrEqual(view!.y + view!.height + 1);

    // The focus moves by key, and the grid brings the card it lands on in.
    await grid.locator('[data-id=i999]').focus();
    const steps: [string, string][] = [
      ['Home', 'i0'],
      ['ArrowRight', 'i1'],
      ['ArrowDown', 'i6'],
      ['ArrowLeft', 'i5'],
      ['ArrowUp', 'i0'],
      ['End', 'i999'],
      ['ArrowUp', 'i994'],
      // Across the heading, to the last ungrouped row (i985 to i989).
      ['ArrowUp', 'i989'],
      ['ArrowDown', 'i994'],
    ];
    for (const [key, want] of steps) {
      await s.page.keyboard.press(key);
      await expect.poll(focused, { message: key }).toBe(want);
      const card = await grid.locator(`[data-id=${want}]`).boundingBox();
      const box = await grid.boundingBox();
      expect(card!.y >= box!.y - 1 && card!.y + card!.height <= box!.y + box!.height + 1, `${want} in view`).toBe(true);
    }

    // A focused card scrolled far away keeps the focus; Enter still opens it.
    await s.page.keyboard.press('Home');
    await expect.poll(focused).toBe('i0');
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(async () => (await ids()).includes('i999')).toBe(true);
    expect(await focused()).toBe('i0');
    expect((await ids()).length).toBeLessThanOrEqual(50);
    await s.page.keyboard.press('Enter');
    await s.testid('instance-page').waitFor();
    expect((await s.calls('instance_get'))[0].args).toEqual({ instanceId: 'i0' });
    await s.close();
  });

  it('draws the first screen of a thousand cards over a few passes, the rows in view first, and the view a jump brings in one', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => summary({ id: `i${i}`, name: `Instance ${i}` }));
    // The cards each pass of the page's drawing added: the observer hears of
    // the changes once a pass.
    const init = () => {
      const passes: string[][] = [];
      Object.defineProperty(window, '__passes', { value: passes });
      new MutationObserver((records) => {
        const ids: string[] = [];
        for (const r of records)
          for (const node of r.addedNodes)
            if (node instanceof HTMLElement)
              for (const card of node.matches('[data-testid=instance-card]') ? [node] : node.querySelectorAll('[data-testid=instance-card]')) ids.push(card.getAttribute('data-id')!);
        if (ids.length) passes.push(ids);
      }).observe(document, { childList: true, subtree: true });
    };
    const s = await openScreen(browser, { handlers: { instance_list: { value: many } }, init });
    const grid = s.testid('library-grid');
    const drawn = () => grid.locator('[data-testid=instance-card]').count();
    await grid.locator('[data-id=i0]').waitFor();
    // The rows in view, more than one pass can take.
    await expect.poll(drawn).toBeGreaterThanOrEqual(20);
    const passes = await s.page.evaluate(() => (window as unknown as { __passes: string[][] }).__passes);
    expect(passes.length).toBeGreaterThan(1);
    for (const p of passes) expect(p.length).toBeLessThanOrEqual(15);
    // Five columns: the first rows at the top come first, in order.
    expect(passes[0]).toEqual(many.slice(0, passes[0].length).map((i) => i.id));

    // A jump far down draws every card it brings into view in the pass the
    // scroll makes, more than a pass of the first screen takes.
    await expect.poll(drawn).toBeGreaterThanOrEqual(25);
    const before = await s.page.evaluate(() => (window as unknown as { __passes: string[][] }).__passes.length);
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    const inView = () =>
      grid.evaluate((el) => {
        const v = el.getBoundingClientRect();
        return [...el.querySelectorAll('[data-testid=instance-card]')]
          .filter((c) => {
            const r = c.getBoundingClientRect();
            return r.bottom > v.top && r.top < v.bottom;
          })
          .map((c) => c.getAttribute('data-id')!);
      });
    await expect.poll(async () => (await inView()).some((id) => Number(id.slice(1)) > 400)).toBe(true);
    const jump = (await s.page.evaluate(() => (window as unknown as { __passes: string[][] }).__passes)).slice(before);
    const shown = await inView();
    expect(shown.length).toBeGreaterThan(15);
    expect(jump[0]).toEqual(expect.arrayContaining(shown));
    await s.close();
  });

  it('leaves a turn to the tasks queued meanwhile before each pass of the first cards, the first pass after the task that brought the list', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => summary({ id: `i${i}`, name: `Instance ${i}` }));
    // Each change the observer hears of (the list's tools, or a pass of
    // cards) posts a message; the next pass should come after it has run.
    const init = () => {
      const log: string[] = [];
      Object.defineProperty(window, '__log', { value: log });
      const turn = new MessageChannel();
      turn.port1.onmessage = () => log.push('turn');
      new MutationObserver((records) => {
        let cards = 0;
        let tools = false;
        for (const r of records)
          for (const node of r.addedNodes)
            if (node instanceof HTMLElement) {
              cards += node.matches('[data-testid=instance-card]') ? 1 : node.querySelectorAll('[data-testid=instance-card]').length;
              tools ||= node.matches('[data-testid=library-tools]') || !!node.querySelector('[data-testid=library-tools]');
            }
        if (tools) log.push('tools');
        if (cards) log.push('cards');
        if (tools || cards) turn.port2.postMessage(null);
      }).observe(document, { childList: true, subtree: true });
    };
    const s = await openScreen(browser, { handlers: { instance_list: { value: many } }, init });
    const grid = s.testid('library-grid');
    await expect.poll(() => grid.locator('[data-testid=instance-card]').count()).toBeGreaterThanOrEqual(20);
    const log = await s.page.evaluate(() => (window as unknown as { __log: string[] }).__log);
    const passes = log.filter((e) => e === 'cards').length;
    expect(passes).toBeGreaterThan(1);
    expect(log.indexOf('tools')).toBeGreaterThanOrEqual(0);
    expect(log.indexOf('tools')).toBeLessThan(log.indexOf('cards'));
    // Each change is followed by its turn before the next pass of cards.
    log.forEach((e, i) => e !== 'turn' && expect(log.slice(i + 1).find((n) => n !== 'tools') ?? 'turn', log.join(' ')).toBe('turn'));
    await s.close();
  });

  it('fills the first row, each group\'s partial last row and the next group, at five columns and again at three', async () => {
    const list = [
      ...Array.from({ length: 23 }, (_, i) => summary({ id: `i${i}`, name: `Instance ${i}` })),
      ...Array.from({ length: 4 }, (_, i) => summary({ id: `m${i}`, name: `Modded ${i}`, group: 'Modded' })),
    ];
    const s = await openScreen(browser, { handlers: { instance_list: { value: list } } });
    const grid = s.testid('library-grid');
    // The drawn rows of cards, top to bottom, each by its cards' ids.
    const rows = () =>
      grid.evaluate((el) =>
        [...el.querySelectorAll<HTMLElement>('[data-kind=items]')]
          .sort((a, b) => a.offsetTop - b.offsetTop)
          .map((r) => [...r.querySelectorAll('[data-testid=instance-card]')].map((c) => c.getAttribute('data-id')).join(' ')),
      );
    const ids = (prefix: string, from: number, to: number) => Array.from({ length: to - from }, (_, n) => `${prefix}${from + n}`).join(' ');
    const atEnd = async (n: number) => {
      await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
      return (await rows()).slice(-n);
    };
    // 1280 px wide: five columns; 23 ungrouped make four full rows and one
    // of three, then "Modded"'s heading and its row of four.
    await expect.poll(async () => (await rows())[0]).toBe(ids('i', 0, 5));
    await expect.poll(() => atEnd(2)).toEqual([ids('i', 20, 23), ids('m', 0, 4)]);
    expect(await grid.getAttribute('data-count')).toBe('8');
    // 960 px: three columns, the rows made afresh from the same items.
    await s.page.setViewportSize({ width: 960, height: 600 });
    await expect.poll(() => atEnd(3)).toEqual([ids('i', 21, 23), ids('m', 0, 3), ids('m', 3, 4)]);
    expect(await grid.getAttribute('data-count')).toBe('12');
    await grid.evaluate((el) => (el.scrollTop = 0));
    await expect.poll(async () => (await rows())[0]).toBe(ids('i', 0, 3));
    expect(await grid.locator('[data-testid=group]').first().getAttribute('data-group')).toBe('');
    await s.close();
  });

  it('places the rows by their drawn heights, also after the window is resized', async () => {
    // A card with a failed install is taller than the others.
    const list = Array.from({ length: 40 }, (_, i) => summary({ id: `i${i}`, name: `Instance ${i}`, ...(i % 7 === 0 ? { installed: false } : {}) }));
    const failed = list.filter((_, i) => i % 7 === 0).map((i, n) => taskRecord({ id: String(n + 1), kind: 'install', state: 'failed', instanceId: i.id }));
    const s = await openScreen(browser, { handlers: { instance_list: { value: list }, tasks_list: { value: failed } } });
    const grid = s.testid('library-grid');
    // Each drawn row starts where the one before it ends.
    const gaps = () =>
      grid.evaluate((el) => {
        const rows = [...el.querySelectorAll<HTMLElement>('[data-key]')].sort((a, b) => a.offsetTop - b.offsetTop);
        return rows.slice(1).map((r, n) => r.offsetTop - (rows[n].offsetTop + rows[n].offsetHeight));
      });
    await grid.locator('[data-id=i0] [data-testid=install-problem]').waitFor();
    await expect.poll(async () => (await gaps()).every((g) => g === 0)).toBe(true);
    expect((await gaps()).length).toBeGreaterThanOrEqual(4);
    await s.page.setViewportSize({ width: 960, height: 600 });
    await expect.poll(() => grid.locator('[data-kind=items]').first().evaluate((r) => r.querySelectorAll('[data-testid=instance-card]').length)).toBe(3);
    await expect.poll(async () => (await gaps()).every((g) => g === 0)).toBe(true);
    await s.close();
  });

  it('never scrolls sideways from 800 px wide, with long group names cut in their headings', async () => {
    const long = 'A group name that goes on and on past any window width you could give it, 世界 and more';
    const list = [
      summary({ id: 'a', name: 'Alpha' }),
      summary({ id: 'b', name: 'Beta', group: long }),
      summary({ id: 'c', name: 'Gamma', group: `${long}${long}` }),
      summary({ id: 'd', name: 'A very long instance name that keeps going and going until it has to be cut', group: 'Modded' }),
    ];
    for (const width of [800, 960, 1100, 1280]) {
      const s = await openScreen(browser, { size: { width, height: 700 }, handlers: { instance_list: { value: list } } });
      await s.testid('instance-card').first().waitFor();
      await s.expectNoHorizontalOverflow();
      const heads = await s.testid('group').evaluateAll((els) => els.map((e) => ({ over: e.scrollWidth > e.clientWidth, right: e.getBoundingClientRect().right })));
      const grid = (await s.testid('library-grid').boundingBox())!;
      for (const h of heads) expect(h.right, `${width}: heading inside the list`).toBeLessThanOrEqual(grid.x + grid.width + 1);
      expect(heads.some((h) => h.over), `${width}: the long heading is cut`).toBe(true);
      await s.close();
    }
  });

  it('follows instance_state on the badge and the play button', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a] } } });
    const card = s.page.locator('[data-id=alpha]');
    const cases: [string, string, string][] = [
      ['launching', 'Starting', 'stop'],
      ['running', 'Running', 'stop'],
      ['stopping', 'Stopping', 'stop'],
      ['crashed', 'Crashed', 'play'],
      ['installing', 'Installing', 'play'],
      ['idle', 'Ready', 'play'],
    ];
    for (const [state, badge, button] of cases) {
      await s.emit('instance_state', { instanceId: 'alpha', state, pid: 4242, startedAt: '2026-12-26T20:00:00Z' });
      await expect.poll(() => card.getByTestId('state-badge').textContent()).toBe(badge);
      expect(await card.getByTestId(button).count(), `${state} shows ${button}`).toBe(1);
    }
    await s.close();
  });

  it('says on the card that the files of an interrupted modpack update are being put back, with play held', async () => {
    const recovery = taskRecord({ id: '7', kind: 'modpack_recover', title: { code: 'modpackRecover', params: { name: 'Alpha' } }, instanceId: 'alpha' });
    const s = await openScreen(browser, { handlers: { instance_list: { value: [{ ...a, state: 'installing' }] }, tasks_list: { value: [recovery] } } });
    const card = s.page.locator('[data-id=alpha]');
    await expect.poll(() => card.getByTestId('card-recovering').textContent()).toBe('Putting back the files of Alpha');
    expect(await card.getByTestId('card-played').count()).toBe(0);
    expect(await card.getByTestId('play').isDisabled()).toBe(true);
    await s.emit('task', { ...recovery, state: 'done' });
    await s.emit('instance_state', { instanceId: 'alpha', state: 'idle' });
    await expect.poll(() => card.getByTestId('card-recovering').count()).toBe(0);
    expect(await card.getByTestId('card-played').count()).toBe(1);
    await expect.poll(() => card.getByTestId('play').isDisabled()).toBe(false);
    await s.close();
  });

  it('shows when each instance was last played and for how long, whenever it is known', async () => {
    const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
    const cases = [
      { id: 'short', lastPlayedAt: hourAgo, playtimeSeconds: 0, want: 'Played 1 h ago' },
      { id: 'long', lastPlayedAt: hourAgo, playtimeSeconds: 5400, want: 'Played 1 h ago · 1 h 30 min played' },
      { id: 'never', playtimeSeconds: 0, want: 'Never played' },
    ];
    const s = await openScreen(browser, { handlers: { instance_list: { value: cases.map(({ want: _, ...c }) => summary(c)) } } });
    for (const c of cases) await expect.poll(() => s.page.locator(`[data-id=${c.id}]`).getByTestId('card-played').textContent()).toBe(c.want);
    await s.close();
  });

  it('searches, filters by loader and group, and sorts the cards', async () => {
    const list = [
      summary({ id: 'z', name: 'Zeta', gameVersion: '1.20.1', loader: { kind: 'fabric', version: '0.16.9' } }),
      summary({ id: 'a', name: 'Alpha', gameVersion: '1.21.4', group: 'Modded' }),
      summary({ id: 'm', name: 'Mid 世界', gameVersion: '1.21.10', group: 'Modded', loader: { kind: 'fabric', version: '0.16.9' } }),
    ];
    const s = await openScreen(browser, { handlers: { instance_list: { value: list } } });
    const cards = () => s.page.locator('[data-testid=instance-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
    await expect.poll(cards).toEqual(['z', 'a', 'm']);
    await s.testid('library-search').fill('世界');
    await expect.poll(cards).toEqual(['m']);
    await s.testid('library-search').fill('nothing like it');
    await s.testid('library-none-match').waitFor();
    await s.testid('library-none-match').getByRole('button').click();
    await expect.poll(cards).toEqual(['z', 'a', 'm']);
    await s.testid('library-loader').selectOption('fabric');
    await expect.poll(cards).toEqual(['z', 'm']);
    await s.testid('library-group').selectOption('Modded');
    await expect.poll(cards).toEqual(['m']);
    await s.testid('library-loader').selectOption('');
    await s.testid('library-sort').selectOption('name');
    await expect.poll(cards).toEqual(['a', 'm']);
    // Sorted inside each group: 1.21.10 is newer than 1.21.4.
    await s.testid('library-sort').selectOption('version');
    await expect.poll(cards).toEqual(['m', 'a']);
    await s.close();
  });

  it('picks a built-in icon in New instance and from the card menu, and back to the one from the name', async () => {
    const created = summary({ id: 'new', name: 'New', state: 'installing', icon: 'diamond' });
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a] },
        versions_list: { value: [version('1.21.4')] },
        instance_create: { value: created },
        instance_get: { value: created },
        instance_update: [{ value: { ...a, icon: 'gold' } }, { value: a }],
      },
    });
    await s.page.locator('[data-id=alpha]').getByTestId('card-menu').click();
    await s.testid('menu-icon').click();
    await s.testid('icon-dialog').locator('[data-icon=gold]').click();
    await s.testid('icon-save').click();
    expect((await s.waitForCall('instance_update'))[0].args).toEqual({ instanceId: 'alpha', patch: { icon: 'gold' } });
    await s.testid('icon-dialog').waitFor({ state: 'detached' });
    await s.page.locator('[data-id=alpha]').getByTestId('card-menu').click();
    await s.testid('menu-icon').click();
    expect(await s.testid('icon-dialog').locator('[data-icon=gold]').getAttribute('aria-pressed')).toBe('true');
    await s.testid('icon-dialog').locator('[data-icon=""]').click();
    await s.testid('icon-save').click();
    await s.waitForCall('instance_update', 2);
    expect((await s.calls('instance_update'))[1].args).toEqual({ instanceId: 'alpha', patch: { icon: null } });

    await s.testid('new-instance').click();
    await expect.poll(() => s.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
    await s.testid('new-instance-dialog').locator('[data-icon=diamond]').click();
    await s.testid('ni-create').click();
    expect((await s.waitForCall('instance_create'))[0].args).toEqual({ spec: { name: '1.21.4', gameVersion: '1.21.4', icon: 'diamond' } });
    await s.close();
  });

  it('opens an instance by Enter on its card with the focus on the page, not on the body', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a] }, instance_get: { value: a } } });
    await s.page.locator('[data-testid=instance-card][data-id=alpha]').focus();
    await s.page.keyboard.press('Enter');
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/instance/alpha/overview');
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName)).toBe('instance-name');
    // Tab goes on from there into the page.
    await s.page.keyboard.press('Tab');
    expect(await s.page.evaluate(() => !!document.activeElement?.closest('main'))).toBe(true);
    await s.close();
  });

  it('plays with options {} and stops by id, one call at a time', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a] }, launch: { hold: true }, stop: { value: null } } });
    const card = s.page.locator('[data-id=alpha]');
    await card.getByTestId('play').click();
    // While launch runs, the button can't send a second one.
    await expect.poll(() => card.getByTestId('play').isDisabled()).toBe(true);
    await card.getByTestId('play').click({ force: true });
    expect((await s.calls('launch')).map((c) => c.args)).toEqual([{ instanceId: 'alpha', options: {} }]);
    await s.release('launch', { value: null });
    await s.emit('instance_state', { instanceId: 'alpha', state: 'running' });
    await card.getByTestId('stop').click();
    expect((await s.waitForCall('stop'))[0].args).toEqual({ instanceId: 'alpha' });
    await s.close();
  });

  it('says what a start refused to write while the game runs, until it is read', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a] }, launch: { value: null } } });
    await s.page.locator('[data-id=alpha]').getByTestId('play').click();
    await s.waitForCall('launch');
    await s.emit('instance_state', { instanceId: 'alpha', state: 'running' });
    const notice = commandError('launch_options_link_to_nothing', 'options.txt is a link to /mnt/disk/options.txt', {
      params: { file: 'options.txt', target: '/mnt/disk/options.txt' },
    });
    await s.emit('launch_notice', { instanceId: 'alpha', notice });
    const toast = s.page.locator('[data-testid=toast]');
    await expect.poll(() => toast.getByTestId('toast-text').textContent()).toBe(
      'Your options.txt is a link to /mnt/disk/options.txt, where no file is: is its disk mounted? The launcher wrote nothing there, so the game starts with its own settings and may save a new options.txt there.',
    );
    await s.close();
  });

  it('re-sends a refused launch with ignoreHealth and the same quickPlay', async () => {
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a] },
        launch: [{ error: commandError('instance_broken', "This instance's mods don't load together.") }, { value: null }],
      },
    });
    await s.page.locator('[data-id=alpha]').getByTestId('play').click();
    await s.waitForCall('launch');
    await s.emit('launch_refused', {
      instanceId: 'alpha',
      problems: [{ code: 'needs', mod: { name: 'Sodium Extra', version: '0.6' }, dependency: 'Sodium', range: { op: 'atLeast', version: '0.6' } }],
      quickPlay: { kind: 'singleplayer', world: 'New World' },
    });
    await s.testid('launch-refused').waitFor();
    expect(await s.testid('problem').allTextContents()).toEqual(["Sodium Extra 0.6 needs Sodium 0.6 or newer, which isn't installed."]);
    // The refusal's error has its dialog: no toast on top of it.
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('play-anyway').click();
    const calls = await s.waitForCall('launch', 2);
    expect(calls[1].args).toEqual({ instanceId: 'alpha', options: { quickPlay: { kind: 'singleplayer', world: 'New World' }, ignoreHealth: true } });
    await s.close();
  });

  it('names what a refused launch misses by its title, and leads to the Content tab', async () => {
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a] },
        instance_get: { value: a },
        modrinth_project: { value: { id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API' } },
      },
    });
    await s.testid('instance-card').first().waitFor();
    await s.emit('launch_refused', {
      instanceId: 'alpha',
      problems: [{ code: 'needs', mod: { name: 'Sodium', version: '0.6' }, dependency: 'fabric-api', range: { op: 'atLeast', version: '0.100' } }],
      quickPlay: null,
    });
    await expect.poll(() => s.testid('problem').allTextContents()).toEqual(["Sodium 0.6 needs Fabric API 0.100 or newer, which isn't installed."]);
    await s.testid('refused-content').click();
    await s.testid('content-tab').waitFor();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/instance/alpha/content/mod');
    expect(await s.testid('launch-refused').count()).toBe(0);
    await s.close();
  });

  it('shows a blocked launch with its message and opens its link through open_url', async () => {
    const s = await openScreen(browser, { handlers: { instance_list: { value: [a] }, open_url: { value: null } } });
    await s.emit('launch_blocked', {
      instanceId: 'alpha',
      error: commandError('security_blocked', 'Blocked.', { params: { rule: 'r1', link: 'https://example.org/why', message: 'A mod of this instance is known to be malicious.', mods: 'evil.jar' } }),
    });
    await s.testid('launch-blocked').waitFor();
    expect(await s.testid('launch-blocked').textContent()).toContain('A mod of this instance is known to be malicious.');
    await s.testid('blocked-link').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://example.org/why' });
    await s.close();
  });

  it('words the launch errors that need the user: no account, already running', async () => {
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a] },
        launch: [
          { error: commandError('auth_no_account', 'Add an account to play.') },
          { error: commandError('already_running', 'This instance is already running.') },
          { error: commandError('cancelled', 'Cancelled.') },
        ],
      },
    });
    const play = s.page.locator('[data-id=alpha]').getByTestId('play');
    await play.click();
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['Add an account to play.']);
    expect(await s.page.getByRole('link', { name: 'Add an account' }).count()).toBe(1);
    await play.click();
    await expect.poll(() => s.testid('toast-text').allTextContents()).toContain('This instance is already running.');
    await play.click();
    await s.waitForCall('launch', 3);
    await s.page.waitForTimeout(100);
    expect(await s.testid('toast').count()).toBe(2);
    await s.close();
  });

  it('deletes through the trash, and shows instance_running when the game runs', async () => {
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a, b] },
        instance_delete: [{ error: commandError('instance_running', 'Close the game before deleting this instance.') }, { value: null }],
      },
    });
    const card = s.page.locator('[data-id=alpha]');
    await card.getByTestId('card-menu').click();
    await s.testid('menu-delete').click();
    expect(await s.testid('delete-dialog').textContent()).toContain('goes to the trash');
    await s.testid('delete-confirm').click();
    await expect.poll(() => s.testid('delete-error').textContent()).toBe('Close the game before deleting this instance.');
    await s.testid('delete-confirm').click();
    await expect.poll(() => s.testid('instance-card').count()).toBe(1);
    expect((await s.calls('instance_delete')).map((c) => c.args)).toEqual([{ instanceId: 'alpha' }, { instanceId: 'alpha' }]);
    await s.close();
  });

  it('duplicates under a new name, with name errors inline', async () => {
    const copy = summary({ id: 'alpha-2', name: 'Alpha copy', state: 'installing' });
    const s = await openScreen(browser, {
      handlers: {
        instance_list: { value: [a] },
        instance_duplicate: [{ error: commandError('instance_name_empty', 'Give the instance a name.') }, { value: copy }],
      },
    });
    await s.page.locator('[data-id=alpha]').getByTestId('card-menu').click();
    await s.testid('menu-duplicate').click();
    await s.testid('dup-name').fill('');
    await s.testid('dup-confirm').click();
    await expect.poll(() => s.testid('dup-error').textContent()).toBe('Give the instance a name.');
    await s.testid('dup-name').fill('Alpha copy');
    await s.testid('dup-confirm').click();
    await s.page.locator('[data-id="alpha-2"]').waitFor();
    expect((await s.calls('instance_duplicate'))[1].args).toEqual({ instanceId: 'alpha', name: 'Alpha copy' });
    await s.close();
  });

  it('renames from the menu or a double-click on the name, with the create rules, and moves an instance between groups', async () => {
    const alpha = summary({ id: 'alpha', name: 'Alpha', group: 'Modded' });
    const beta = summary({ id: 'beta', name: 'My First World' });
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/overview',
      handlers: {
        instance_list: { value: [alpha, beta] },
        instance_get: { value: alpha },
        instance_update: [
          { error: commandError('instance_name_too_long', 'Instance names are at most 64 characters.', { params: { max: 64 } }) },
          { value: { ...alpha, name: 'My First World' } },
          { value: { ...alpha, name: 'My First World', group: 'Vanilla' } },
          { value: { ...alpha, name: 'My First World' } },
        ],
      },
    });
    await s.testid('instance-name').dblclick();
    await s.testid('rename-dialog').waitFor();
    expect(await s.testid('rename-name').inputValue()).toBe('Alpha');
    // Checked as typed: blank and too long keep Rename off; a name another
    // instance has is a warning only.
    for (const c of [
      { text: '  ', off: true, error: null, same: null },
      { text: 'x'.repeat(65), off: true, error: 'Instance names are at most 64 characters.', same: null },
      { text: ' my first world ', off: false, error: null, same: 'You already have an instance named My First World.' },
    ]) {
      await s.testid('rename-name').fill(c.text);
      expect(await s.testid('rename-save').isDisabled(), c.text).toBe(c.off);
      expect(await s.testid('rename-error').count() ? await s.testid('rename-error').textContent() : null, c.text).toBe(c.error);
      expect(await s.testid('rename-same').count() ? await s.testid('rename-same').textContent() : null, c.text).toBe(c.same);
    }
    // A refusal stays in the dialog beside the name, and goes as it is edited.
    await s.testid('rename-save').click();
    await s.testid('rename-error').waitFor();
    expect(await s.testid('rename-error').textContent()).toBe('Instance names are at most 64 characters.');
    await s.testid('rename-name').fill('My First World');
    expect(await s.testid('rename-error').count()).toBe(0);
    await s.testid('rename-name').press('Enter');
    await s.testid('rename-dialog').waitFor({ state: 'detached' });
    await expect.poll(() => s.testid('instance-name').textContent()).toBe('My First World');

    // The group picker offers the groups there are; a new one can be typed, and none clears it.
    await s.testid('instance-menu-button').click();
    await s.testid('menu-group').click();
    await s.testid('group-dialog').waitFor();
    expect(await s.testid('group-name').inputValue()).toBe('Modded');
    expect(await s.testid('group-pick').allTextContents()).toEqual(['No group', 'Modded']);
    await s.testid('group-name').fill('g'.repeat(65));
    expect(await s.testid('group-save').isDisabled()).toBe(true);
    await s.testid('group-name').fill(' Vanilla ');
    await s.testid('group-save').click();
    await s.testid('group-dialog').waitFor({ state: 'detached' });
    await s.testid('instance-menu-button').click();
    await s.testid('menu-group').click();
    await s.testid('group-pick').first().click();
    await s.testid('group-save').click();
    await s.testid('group-dialog').waitFor({ state: 'detached' });
    expect((await s.calls('instance_update')).map((c) => c.args)).toEqual([
      { instanceId: 'alpha', patch: { name: 'my first world' } },
      { instanceId: 'alpha', patch: { name: 'My First World' } },
      { instanceId: 'alpha', patch: { group: 'Vanilla' } },
      { instanceId: 'alpha', patch: { group: '' } },
    ]);
    await s.close();
  });
});

describe('new instance', () => {
  const versions = [version('1.21.4'), version('25w02a', 'snapshot'), version('1.21.3'), version('b1.7.3', 'old_beta')];

  async function openDialog(handlers: Record<string, unknown>) {
    const s = await openScreen(browser, { handlers: { versions_list: { value: versions }, ...handlers } as never });
    await s.testid('new-instance').click();
    await s.testid('new-instance-dialog').waitFor();
    return s;
  }

  const optionsOf = (s: Awaited<ReturnType<typeof openDialog>>, id: string) =>
    s.testid(id).locator('option').evaluateAll((els) => els.map((e) => (e as HTMLOptionElement).value));
  const versionsOf = (s: Awaited<ReturnType<typeof openDialog>>) =>
    s.testid('ni-version').locator('[role=option]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
  const pick = (s: Awaited<ReturnType<typeof openDialog>>, id: string) => s.testid('ni-version').locator(`[role=option][data-id="${id}"]`).click();

  // Pressing a loader and its list's answer (versions, none, a failure)
  // move no control: not the loaders under the pointer, nor the footer, and
  // scroll nothing, at both sizes.
  it('moves no control when a loader is pressed and when its versions answer', async () => {
    const boxes = (s: Awaited<ReturnType<typeof openDialog>>) =>
      s.page.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll('[data-testid=new-instance-dialog] :is(button, input, select)')]
            .filter((e) => e.getAttribute('data-testid'))
            .map((e) => [e.getAttribute('data-testid'), [e.getBoundingClientRect().x, e.getBoundingClientRect().y]]),
        ),
      );
    const moved = (before: Record<string, number[]>, after: Record<string, number[]>) =>
      Object.keys(before)
        .filter((k) => after[k] && after[k].some((v, i) => Math.abs(v - before[k][i]) > 0.5))
        .map((k) => `${k}: ${before[k].join(' ')} → ${after[k].join(' ')}`);
    const answers: [string, object, string][] = [
      ['versions', { value: [{ version: '0.27', stable: true }] }, '[data-testid=ni-loader-version]:not([disabled])'],
      ['none', { value: [] }, '[data-testid=ni-no-loader]'],
      ['a failure', { error: commandError('network_timed_out', 'x', { params: { host: 'meta.quiltmc.org' } }) }, '[data-testid=ni-loader-failed]'],
    ];
    // A failure is said whole, in its room: nothing of it cut or hidden,
    // nor over the fields below.
    const cut = (s: Awaited<ReturnType<typeof openDialog>>) =>
      s.testid('ni-loader-failed').evaluate((el) => {
        const r = el.getBoundingClientRect();
        const next = el.closest('.field')!.nextElementSibling!.getBoundingClientRect();
        return { cut: el.scrollHeight > el.clientHeight + 1, over: r.bottom > next.top + 0.5, text: el.textContent };
      });
    for (const size of SIZES)
      for (const [name, answer, shows] of answers) {
        const at = `${name} at ${size.width}x${size.height}`;
        const s = await openScreen(browser, { size, handlers: { versions_list: { value: versions }, loader_versions: { hold: true } } as never });
        await s.testid('new-instance').click();
        await s.testid('new-instance-dialog').locator('[role=option][aria-selected=true]').waitFor();
        const opened = await boxes(s);
        await s.testid('ni-loader-quilt').click();
        await s.waitForCall('loader_versions');
        await s.testid('ni-loader-version').waitFor();
        expect(moved(opened, await boxes(s)), `pressed, ${at}`).toEqual([]);
        expect(await s.release('loader_versions', answer)).toBe(true);
        await s.page.locator(shows).waitFor();
        expect(moved(opened, await boxes(s)), `answered, ${at}`).toEqual([]);
        if (name === 'a failure')
          expect(await cut(s), at).toEqual({ cut: false, over: false, text: "The versions of Quilt couldn't be loaded: meta.quiltmc.org took too long to answer. Try again later." });
        await s.close();
      }
  });

  // Varu Optimized stands among the loaders: pressing it and the pack's
  // answer move neither it nor the footer, at both sizes.
  it('moves neither the pressed Varu Optimized nor the footer when the pack answers', async () => {
    const mods = Array.from({ length: 3 }, (_, i) => ({ projectId: `p${i}`, slug: `m${i}`, title: `Mod ${i}` }));
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      const s = await openScreen(browser, { size, handlers: { versions_list: { value: versions }, pack_optimized: { hold: true } } as never });
      await s.testid('new-instance').click();
      await s.testid('new-instance-dialog').locator('[role=option][aria-selected=true]').waitFor();
      const places = () => s.page.evaluate(() => ['[data-testid=ni-optimized]', '[data-testid=new-instance-dialog] .footer'].map((c) => document.querySelector(c)!.getBoundingClientRect().top));
      const before = await places();
      await s.testid('ni-optimized').click();
      await s.waitForCall('pack_optimized');
      expect(await s.release('pack_optimized', { value: { name: 'Varu Optimized', revision: 3, supported: true, mods } })).toBe(true);
      await s.testid('ni-pack-mods').waitFor();
      expect(await places(), at).toEqual(before);
      await s.close();
    }
  });

  it('hides snapshots unless showSnapshots is on, and old versions until asked', async () => {
    for (const [show, want] of [
      [false, ['1.21.4', '1.21.3']],
      [true, ['1.21.4', '25w02a', '1.21.3']],
    ] as const) {
      const s = await openDialog({ settings_get: { value: { language: 'en', showSnapshots: show } } });
      await expect.poll(() => versionsOf(s)).toEqual(want);
      await s.testid('ni-kind-old').click();
      await expect.poll(() => versionsOf(s)).toEqual([...want, 'b1.7.3']);
      await s.close();
    }
  });

  it('lists versions newest first with the latest release on top, searches them, and names the instance after the pick', async () => {
    const dated = [
      { id: '25w02a', type: 'snapshot', releaseTime: '2026-01-08T10:00:00Z' },
      { id: '1.21.4', type: 'release', releaseTime: '2025-12-03T10:00:00Z' },
      { id: '1.21.3', type: 'release', releaseTime: '2025-10-23T10:00:00Z' },
      { id: '1.20.1', type: 'release', releaseTime: '2023-06-12T10:00:00Z' },
    ];
    const s = await openDialog({
      versions_list: { value: dated },
      settings_get: { value: { language: 'en', showSnapshots: true } },
      loader_versions: { value: [{ version: '0.16.9', stable: true }] },
    });
    await expect.poll(() => versionsOf(s)).toEqual(['1.21.4', '25w02a', '1.21.3', '1.20.1']);
    const first = s.testid('ni-version').locator('[role=option]').first();
    expect(await first.getAttribute('aria-selected')).toBe('true');
    expect(await first.textContent()).toContain('latest release');
    expect(await first.locator('.date').textContent()).toMatch(/2025/);
    expect(await s.testid('ni-name').inputValue()).toBe('1.21.4');
    await s.testid('ni-version-search').fill('1.2');
    await expect.poll(() => versionsOf(s)).toEqual(['1.21.4', '1.21.3', '1.20.1']);
    await pick(s, '1.20.1');
    await expect.poll(() => s.testid('ni-name').inputValue()).toBe('1.20.1');
    await s.testid('ni-loader-fabric').click();
    await expect.poll(() => s.testid('ni-name').inputValue()).toBe('Fabric 1.20.1');
    // Once the user types a name, it stays.
    await s.testid('ni-name').fill('My world');
    await pick(s, '1.21.3');
    expect(await s.testid('ni-name').inputValue()).toBe('My world');
    await s.testid('ni-version-search').fill('nothing');
    await s.testid('ni-no-versions').waitFor();
    expect(await s.testid('ni-create').isDisabled()).toBe(true);
    await s.close();
  });

  it('checks the name and group as they are typed: an error goes with its edit, and Create waits for a name that fits', async () => {
    const s = await openDialog({
      instance_list: { value: [summary({ id: 'w', name: 'My First World' })] },
      instance_create: [{ error: commandError('instance_name_empty', 'Give the instance a name.') }, { value: summary({ id: 'n', name: 'my first world' }) }],
      instance_get: { value: summary({ id: 'n', name: 'my first world' }) },
    });
    await expect.poll(() => s.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
    const create = s.testid('ni-create');
    // Too long: said at once, and Create is off until it fits.
    await s.testid('ni-name').fill('x'.repeat(65));
    expect(await s.testid('ni-name-error').textContent()).toBe('Instance names are at most 64 characters.');
    expect(await create.isDisabled()).toBe(true);
    await s.testid('ni-name').fill('x'.repeat(64));
    expect(await s.testid('ni-name-error').count()).toBe(0);
    expect(await create.isDisabled()).toBe(false);
    await s.testid('ni-group').fill('g'.repeat(65));
    expect(await s.testid('ni-group-error').textContent()).toBe('Group names are at most 64 characters.');
    expect(await create.isDisabled()).toBe(true);
    await s.testid('ni-group').fill('');
    // A refusal of the back end goes as soon as the name changes.
    await create.click();
    await s.testid('ni-name-error').waitFor();
    await s.testid('ni-name').fill(' my first world ');
    expect(await s.testid('ni-name-error').count()).toBe(0);
    // Another instance of that name: a warning, and the player may go on.
    expect(await s.testid('ni-name-same').textContent()).toBe('You already have an instance named My First World.');
    expect(await create.isDisabled()).toBe(false);
    await create.click();
    await s.testid('instance-page').waitFor();
    expect(await s.calls('instance_create')).toHaveLength(2);
    await s.close();
  });

  it('sends vanilla without a loader, and reloads loader versions when the game version changes', async () => {
    const created = summary({ id: 'new', name: 'New', state: 'installing' });
    const s = await openDialog({
      loader_versions: [
        { value: [{ version: '0.16.9', stable: true }, { version: '0.16.10-beta', stable: false }] },
        { value: [{ version: '0.15.0', stable: true, recommended: true }, { version: '0.16.0', stable: true }] },
      ],
      instance_create: { value: created },
      instance_get: { value: created },
    });
    await s.testid('ni-loader-fabric').click();
    await expect.poll(() => s.testid('ni-loader-version').inputValue()).toBe('0.16.9');
    await pick(s, '1.21.3');
    await expect.poll(() => s.testid('ni-loader-version').inputValue()).toBe('0.15.0');
    expect((await s.calls('loader_versions')).map((c) => c.args)).toEqual([
      { loader: 'fabric', gameVersion: '1.21.4' },
      { loader: 'fabric', gameVersion: '1.21.3' },
    ]);
    await s.testid('ni-loader-vanilla').click();
    await s.testid('ni-name').fill('New');
    await s.testid('ni-create').click();
    expect((await s.waitForCall('instance_create'))[0].args).toEqual({ spec: { name: 'New', gameVersion: '1.21.3' } });
    // The new instance opens, with its install showing.
    await s.testid('instance-page').waitFor();
    await s.close();
  });

  it('offers Varu Optimized: the pack\'s mods for the version, unsupported versions refused, created through its own command', async () => {
    const mods = [
      { projectId: 'AANobbMI', slug: 'sodium', title: 'Sodium' },
      { projectId: 'gvQqBUqZ', slug: 'lithium', title: 'Lithium' },
    ];
    const made = summary({ id: 'opt', name: 'Fast 1.21.4', state: 'installing', source: { kind: 'varu-optimized', version: 0 } });
    const setUp = taskRecord({ id: '90', kind: 'pack_install', title: { code: 'packInstall', params: { name: 'Fast 1.21.4' } }, instanceId: 'opt' });
    const s = await openDialog({
      pack_optimized: {
        byArg: 'gameVersion',
        values: { '1.21.4': { name: 'Varu Optimized', revision: 3, supported: true, mods } },
        value: { name: 'Varu Optimized', revision: 3, supported: false, mods },
      },
      instance_create_optimized: [
        { error: commandError('loader_unavailable', "Fabric isn't available for Minecraft 1.21.4.", { params: { loader: 'Fabric', minecraft: '1.21.4' } }) },
        { value: { instance: made, task: setUp } },
      ],
      instance_get: { value: made },
    });
    await s.testid('ni-optimized').click();
    await s.testid('ni-pack-supported').waitFor();
    expect(await s.testid('ni-pack-supported').textContent()).toBe('Varu Optimized supports Minecraft 1.21.4.');
    expect(await s.testid('ni-pack-mods').locator('li').allTextContents()).toEqual(['Sodium', 'Lithium']);
    expect(await s.testid('ni-name').inputValue()).toBe('Varu Optimized 1.21.4');
    expect(await s.testid('ni-loader-version').count()).toBe(0);
    // A version no set covers: said in words, nothing to create.
    await pick(s, '1.21.3');
    await s.testid('ni-pack-unsupported').waitFor();
    expect(await s.testid('ni-pack-unsupported').textContent()).toBe("Varu Optimized isn't available for Minecraft 1.21.3.");
    expect(await s.testid('ni-pack-mods').count()).toBe(0);
    expect(await s.testid('ni-create').isDisabled()).toBe(true);
    await pick(s, '1.21.4');
    await s.testid('ni-pack-supported').waitFor();
    expect((await s.calls('pack_optimized')).map((c) => c.args)).toEqual([{ gameVersion: '1.21.4' }, { gameVersion: '1.21.3' }, { gameVersion: '1.21.4' }]);
    expect(await s.calls('loader_versions')).toHaveLength(0);
    // A refusal stays in the dialog, under the version.
    await s.testid('ni-create').click();
    await s.testid('ni-version-error').waitFor();
    expect(await s.testid('ni-version-error').textContent()).toBe("Fabric isn't available for Minecraft 1.21.4.");
    await s.testid('ni-name').fill('Fast 1.21.4');
    await s.testid('ni-create').click();
    await s.waitForCall('instance_create_optimized', 2);
    expect((await s.calls('instance_create_optimized'))[1].args).toEqual({ spec: { gameVersion: '1.21.4', name: 'Fast 1.21.4', icon: null } });
    // The new instance opens with its set-up showing.
    await s.testid('instance-page').waitFor();
    await expect.poll(() => s.testid('instance-page').textContent()).toContain('Setting up Fast 1.21.4');
    await s.close();
  });

  it('shows name errors by code, with the length from params', async () => {
    const s = await openDialog({
      instance_create: [
        { error: commandError('instance_name_too_long', 'Instance names are at most 64 characters.', { params: { max: 64 } }) },
        { error: commandError('instance_name_empty', 'Give the instance a name.') },
        { error: commandError('invalid_input', '"." isn\'t a valid version.') },
      ],
    });
    // Too long is said as it is typed, and the name isn't sent.
    await s.testid('ni-name').fill('x'.repeat(65));
    expect(await s.testid('ni-name-error').textContent()).toBe('Instance names are at most 64 characters.');
    expect(await s.testid('ni-create').isDisabled()).toBe(true);
    // What the back end says by code, with its params.
    const cases: [string, string, string][] = [
      ['x'.repeat(64), 'ni-name-error', 'Instance names are at most 64 characters.'],
      ['   ', 'ni-name-error', 'Give the instance a name.'],
      ['Fine', 'ni-version-error', '"." isn\'t a valid version.'],
    ];
    for (const [name, where, text] of cases) {
      await s.testid('ni-name').fill(name);
      await s.testid('ni-create').click();
      await expect.poll(() => s.testid(where).textContent()).toBe(text);
    }
    expect(await s.testid('toast').count()).toBe(0);
    await s.screenshot('new-instance');
    await s.close();
  });

  it('says when a list failed to load, not that it is empty, and loads it again', async () => {
    const refused = commandError('network', 'x', { params: { host: 'meta.fabricmc.net', status: 404 } });
    const s = await openDialog({
      loader_versions: [{ error: refused }, { value: [{ version: '0.16.9', stable: true }] }],
    });
    await s.testid('ni-loader-fabric').click();
    await expect.poll(() => s.testid('ni-loader-failed').textContent()).toBe(
      "The versions of Fabric couldn't be loaded: meta.fabricmc.net doesn't have this file (error 404).",
    );
    expect(await s.testid('ni-no-loader').count()).toBe(0);
    expect(await s.testid('ni-create').isDisabled()).toBe(true);
    await s.testid('ni-loader-retry').click();
    await expect.poll(() => s.testid('ni-loader-version').inputValue()).toBe('0.16.9');
    expect(await s.testid('ni-loader-failed').count()).toBe(0);
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();

    const v = await openScreen(browser, {
      handlers: { versions_list: [{ error: commandError('network', 'x', { params: { host: 'piston-meta.example' } }) }, { value: [version('1.21.4')] }] },
    });
    await v.testid('new-instance').click();
    await expect.poll(() => v.testid('ni-versions-failed').textContent()).toBe(
      "The Minecraft versions couldn't be loaded: Couldn't reach piston-meta.example. Check your internet connection and try again.",
    );
    await v.testid('ni-versions-retry').click();
    await expect.poll(() => v.testid('ni-version').getAttribute('data-value')).toBe('1.21.4');
    await v.close();
  });

  it('says when a loader has no version for the game version, and won\'t create', async () => {
    const s = await openDialog({ loader_versions: { value: [] } });
    await s.testid('ni-loader-neoforge').click();
    await s.testid('ni-no-loader').waitFor();
    expect(await s.testid('ni-create').isDisabled()).toBe(true);
    await s.close();
  });
});

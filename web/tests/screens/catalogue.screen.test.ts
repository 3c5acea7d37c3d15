// Games, news and store: empty states, hidden news and games, hostile news
// bodies and plain-http pictures, playing a game (and its refusal), and a
// play link from any route, over an open dialog.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { commandError, newsItem, storeItem, summary, varuGame } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sky = varuGame({ id: 'skywars', name: 'SkyWars', tagline: 'Islands in the sky', address: 'sky.example.org', artUrl: 'https://127.0.0.1:9/sky.png' });
const build = varuGame({ id: 'build', name: 'Build Battle', artUrl: 'http://127.0.0.1:9/plain.png' });
const soon = varuGame({ id: 'soon', name: 'Soon', comingSoon: true });
const base = { language: 'en', theme: 'dark' };

describe('games, news and store', () => {
  it('says so when each list is empty', async () => {
    const s = await openScreen(browser, { hash: '#/home' });
    await s.testid('news-empty').waitFor();
    await s.testid('games-empty').waitFor();
    await s.page.evaluate(() => (location.hash = '#/games'));
    await s.testid('store-empty').waitFor();
    expect(await s.testid('games-page').locator('[data-testid=games-empty]').count()).toBe(1);
    await s.close();
  });

  it('says the service can\'t be reached where its lists would be, and Refresh says what came of it', async () => {
    const down = { available: true, apiDown: true, signedIn: false, recovery: false, profile: null };
    const s = await openScreen(browser, {
      hash: '#/home',
      handlers: { varu_account_get: { value: down }, varu_account_refresh: [{ value: down }, { value: { ...down, apiDown: false } }], varu_games: [{ value: [] }, { value: [] }, { value: [] }, { value: [sky] }] },
    });
    await s.testid('news-down').waitFor();
    await s.testid('games-down').waitFor();
    expect(await s.testid('news-empty').count()).toBe(0);
    await s.page.evaluate(() => (location.hash = '#/games'));
    await s.testid('store-down').waitFor();
    await s.testid('games-refresh').click();
    await expect.poll(() => s.testid('games-refresh-note').textContent()).toBe("The Varu servers can't be reached right now.");
    await s.testid('games-refresh').click();
    await expect.poll(() => s.testid('games-refresh-note').textContent()).toBe('Up to date: 1 game.');
    expect(await s.testid('store-down').count()).toBe(0);
    await s.testid('store-empty').waitFor();
    await s.close();
  });

  it('turns Read more into Show less while a news item is open', async () => {
    const s = await openScreen(browser, { hash: '#/home', handlers: { varu_news: { value: [newsItem({ id: 'n1', title: 'A', body: 'Long **body**' })] } } });
    await s.testid('news-more').click();
    await s.testid('news-body').waitFor();
    expect(await s.testid('news-more').textContent()).toBe('Show less');
    await s.testid('news-more').click();
    expect(await s.testid('news-more').textContent()).toBe('Read more');
    await s.close();
  });

  it('hides muted news, mutes another, and hides games when they are turned off', async () => {
    const muted = { ...base, mutedNews: ['n1'], showVaruGames: false };
    const s = await openScreen(browser, {
      hash: '#/home',
      handlers: {
        settings_get: { value: muted },
        varu_news: { value: [newsItem({ id: 'n1', title: 'Old' }), newsItem({ id: 'n2', title: 'New' }), newsItem({ id: 'n3', title: 'Third' })] },
        settings_set: { value: { ...muted, mutedNews: ['n1', 'n2'] } },
      },
    });
    await expect.poll(() => s.testid('news-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['n2', 'n3']);
    expect(await s.testid('home-games').count()).toBe(0);
    expect(await s.testid('rail-games').count()).toBe(0);
    expect(await s.calls('varu_games')).toEqual([]);
    await s.page.locator('[data-testid=news-item][data-id=n2] [data-testid=news-mute]').click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { mutedNews: ['n1', 'n2'] } });
    await expect.poll(() => s.testid('news-item').count()).toBe(1);
    await s.close();
  });

  it('renders a hostile news body inert, and plain-http pictures as placeholders', async () => {
    const body = [
      '<script>window.__pwned = 1</script>',
      '<iframe src="https://127.0.0.1:9/frame"></iframe>',
      '<img src="x" onerror="window.__pwned = 2">',
      '[bad](javascript:window.__pwned=3) [good](https://example.org/page)',
    ].join('\n\n');
    const s = await openScreen(browser, {
      hash: '#/home',
      size: SIZES[0],
      handlers: {
        varu_news: { value: [newsItem({ id: 'evil', title: '\u202E' + 'W'.repeat(3000), summary: '<b>bold</b>', body, imageUrl: 'http://127.0.0.1:9/plain.png' })] },
        varu_games: { value: [build] },
      },
    });
    await s.testid('news-item').waitFor();
    expect(await s.testid('news-image-placeholder').count()).toBe(1);
    expect(await s.testid('news-image').count()).toBe(0);
    expect(await s.testid('game-art-placeholder').count()).toBe(1);
    expect(await s.testid('news-item').locator('b').count()).toBe(0);
    await s.testid('news-more').click();
    const b = s.testid('news-body');
    await expect.poll(() => b.locator('a').count()).toBe(2);
    expect(await b.locator('script, iframe, [onerror]').count()).toBe(0);
    expect(await b.locator('a').evaluateAll((els) => els.map((e) => e.getAttribute('href')))).toEqual([null, 'https://example.org/page']);
    await b.getByText('bad').click();
    expect(await s.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await s.expectNoHorizontalOverflow();
    await s.screenshot('home-news-hostile');
    await s.close();
  });

  it('warms a game up on hover, refreshes with a wait, plays and shows it joined', async () => {
    const s = await openScreen(browser, {
      hash: '#/games',
      handlers: {
        varu_games: [{ value: [sky, soon] }, { value: [sky, soon, build] }],
        varu_joined: [{ value: {} }, { value: { skywars: new Date().toISOString() } }],
        varu_prepare: { value: summary({ id: 'opt-1.21.4' }) },
        varu_play: { value: summary({ id: 'opt-1.21.4' }) },
        varu_store: { value: [storeItem({ id: 's1', title: 'Rank' })] },
        open_url: { value: null },
      },
    });
    await expect.poll(() => s.testid('game').count()).toBe(2);
    expect((await s.calls('varu_games'))[0].args).toEqual({});
    expect(await s.page.locator('[data-testid=game][data-id=soon] [data-testid=game-play]').count()).toBe(0);
    const card = s.page.locator('[data-testid=game][data-id=skywars]');
    await card.hover();
    await card.locator('[data-testid=game-title]').or(card.locator('strong')).hover();
    expect((await s.waitForCall('varu_prepare'))[0].args).toEqual({ gameId: 'skywars' });
    await card.locator('[data-testid=game-play]').click();
    expect((await s.waitForCall('varu_play'))[0].args).toEqual({ gameId: 'skywars', src: 'games' });
    await card.locator('[data-testid=game-joined]').waitFor();
    expect(await s.calls('varu_prepare')).toHaveLength(1);

    await s.testid('games-refresh').click();
    expect((await s.waitForCall('varu_games', 2))[1].args).toEqual({ wait: true });
    await expect.poll(() => s.testid('game').count()).toBe(3);
    await s.testid('store-open').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://store.example.org/s1' });
    await s.close();
  });

  it('opens the landed dialog when a play is refused for the instance\'s health', async () => {
    const s = await openScreen(browser, {
      hash: '#/home',
      handlers: {
        varu_games: { value: [sky] },
        varu_prepare: { value: summary({ id: 'opt' }) },
        varu_play: { hold: true },
      },
    });
    await s.testid('game-play').click();
    await s.waitForCall('varu_play');
    await s.emit('launch_refused', { instanceId: 'opt', problems: [{ code: 'missingDependency', params: { mod: 'Sodium', dependency: 'Fabric API' } }], quickPlay: { kind: 'multiplayer', address: 'sky.example.org' } });
    await s.release('varu_play', { error: commandError('instance_broken', 'The instance has problems.') });
    await s.testid('launch-refused').waitFor();
    expect(await s.page.locator('[data-testid=toast]').count()).toBe(0);
    await s.close();
  });

  it('opens the Games confirm for a play link from any route and over an open dialog', async () => {
    const s = await openScreen(browser, {
      hash: '#/library',
      handlers: {
        varu_games: { value: [sky] },
        varu_prepare: { value: summary({ id: 'opt' }) },
        varu_play: { value: summary({ id: 'opt' }) },
      },
    });
    await s.testid('new-instance').click();
    await s.testid('new-instance-dialog').waitFor();
    await s.emit('deep_link', { url: 'varu://play/skywars', action: { kind: 'play', game: 'skywars' } });
    await expect.poll(() => s.testid('game-confirm').textContent()).toContain('sky.example.org');
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/games');
    await s.testid('game-confirm-play').click();
    expect((await s.waitForCall('varu_play'))[0].args).toEqual({ gameId: 'skywars', src: 'link' });
    await expect.poll(() => s.testid('game-confirm').count()).toBe(0);
    await s.close();
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES, type Screen } from './harness';
import { checkAnswer, checkOption, commandError, contentItem, planned, projectView, searchHit, searchPage, summary, taskRecord, version, versionView } from './fixtures';
import type { Handler } from './fake-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const fabric = summary({ id: 'fab', name: 'Fabric World', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' } });
const quilt = summary({ id: 'qu', name: 'Quilt World', gameVersion: '1.21.4', loader: { kind: 'quilt', version: '0.27' } });
const old = summary({ id: 'old', name: 'Old Forge', gameVersion: '1.12.2', loader: { kind: 'forge', version: '14.23' } });
const plain = summary({ id: 'van', name: 'Plain', gameVersion: '1.21.4' });
// Loopback, refused at once: the pictures fail and show their placeholder.
const icon = (n: number) => `https://127.0.0.1:9/icon-${n}.png`;
const hits = Array.from({ length: 20 }, (_, i) => searchHit({ id: `p${i}`, title: `Project ${i}`, iconUrl: icon(i), downloads: 1_234_567 }));
const sodium = projectView({ id: 'AANobbMI', slug: 'sodium', title: 'Sodium', loaders: ['fabric', 'quilt'], gameVersions: ['1.21.4', '1.21.1'] });

function handlers(over: Record<string, Handler | Handler[]> = {}): Record<string, Handler | Handler[]> {
  return {
    instance_list: { value: [old, plain, fabric, quilt] },
    versions_list: { value: [version('1.21.4'), version('1.21.1'), version('1.20.1')] },
    modrinth_search: { value: searchPage(hits, { total: 45 }) },
    modrinth_project: { value: sodium },
    modrinth_versions: { value: [versionView({ id: 'v2', projectId: 'AANobbMI', name: 'Sodium 0.7.0', versionNumber: '0.7.0' })] },
    ...over,
  };
}

async function lastQuery(s: Screen, count: number) {
  const calls = await s.waitForCall('modrinth_search', count);
  return calls[count - 1].args.query;
}

describe('browse', () => {
  it('searches by text, sort, filters and pages, pre-filled for an instance', async () => {
    const s = await openScreen(browser, { hash: '#/browse/mod?for=fab', handlers: handlers() });
    await s.testid('browse').waitFor();
    expect(await lastQuery(s, 1)).toEqual({ projectType: 'mod', sort: 'relevance', offset: 0, limit: 20, gameVersion: '1.21.4', loader: 'fabric' });
    expect((await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'mods' });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(20);
    expect(await s.testid('browse-target').textContent()).toBe('For Fabric World');
    // Loaders by their names, not Modrinth's ids, and counts with their
    // digits grouped (by whatever mark the machine's language groups with).
    expect(await s.testid('browse-hit').first().locator('.meta').textContent()).toMatch(/· 1\D234\D567 downloads · Fabric$/);

    await s.testid('browse-text').fill('  sodium  ');
    expect(await lastQuery(s, 2)).toMatchObject({ query: 'sodium', offset: 0 });
    await s.testid('browse-sort').selectOption('downloads');
    await s.testid('browse-loader').selectOption('');
    await s.page.locator('[data-testid=browse-category][data-category=optimization]').click();
    await s.testid('browse-environment').selectOption('client');
    await s.testid('browse-open-source').check();
    await expect.poll(async () => (await s.calls('modrinth_search')).at(-1)?.args.query).toEqual({
      projectType: 'mod',
      query: 'sodium',
      sort: 'downloads',
      offset: 0,
      limit: 20,
      gameVersion: '1.21.4',
      categories: ['optimization'],
      environment: 'client',
      openSource: true,
    });
    expect(await s.testid('browse-page').textContent()).toBe('Page 1 of 3');
    await s.testid('browse-next').click();
    await expect.poll(async () => ((await s.calls("modrinth_search")).at(-1)?.args.query as { offset?: number })?.offset).toBe(20);
    await s.close();
  });

  it('keeps "shader" as the type, with its presence page; no loader filter for packs', async () => {
    const s = await openScreen(browser, { hash: '#/browse/mod', handlers: handlers() });
    await s.testid('browse').waitFor();
    await s.testid('browse-type-shader').click();
    await expect.poll(async () => ((await s.calls("modrinth_search")).at(-1)?.args.query as { projectType?: string })?.projectType).toBe('shader');
    await expect.poll(async () => (await s.calls('presence_page')).at(-1)?.args).toEqual({ page: 'shaders' });
    expect(await s.testid('browse-loader').count()).toBe(0);
    await s.close();
  });

  it('sends the search it opens with once, however the start-up reads land', async () => {
    for (const [hash, count] of [['#/browse/mod', 20], ['#/browse/mod?for=fab', 20], ['#/browse/mod/sodium', 0]] as const) {
      const s = await openScreen(browser, { hash, handlers: handlers(), clock: true });
      await s.waitForCall('app_language');
      await expect.poll(() => s.testid('browse-hit').count()).toBe(count);
      // A search a later change of the page would send is on a timer: moved
      // past it, it would be sent now.
      await s.page.clock.fastForward(1_000);
      expect((await s.calls('modrinth_search')).length, hash).toBe(count ? 1 : 0);
      await s.close();
    }
  });

  it('says rate limits with a retry, keeps the last results through a network failure of the same search, and keeps the outdated banner', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/mod',
      handlers: handlers({
        modrinth_search: [
          { value: searchPage(hits.slice(0, 3), { total: 45 }) },
          { error: commandError('network', "Couldn't reach api.example.", { params: { host: 'api.example' } }) },
          { error: commandError('network_timed_out', 'api.example took too long to answer. Try again later.', { params: { host: 'api.example' } }) },
          { error: commandError('modrinth_rate_limited', 'Modrinth is rate limiting us, try again in a minute.') },
          { value: searchPage(hits.slice(3, 5)) },
          { error: commandError('modrinth_outdated', 'Modrinth support needs a launcher update.') },
        ],
      }),
    });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(3);
    // The next page of the same search fails: its last results stay.
    await s.testid('browse-next').click();
    await s.testid('browse-banner').waitFor();
    expect(await s.testid('browse-banner').getAttribute('data-kind')).toBe('network');
    expect(await s.testid('browse-banner').textContent()).toContain('Showing the last results.');
    expect(await s.testid('browse-hit').count()).toBe(3);
    // A new search that fails shows no results of the one before.
    await s.testid('browse-text').fill('x');
    await expect.poll(() => s.testid('browse-banner').textContent()).toContain('took too long');
    expect(await s.testid('browse-banner').getAttribute('data-kind')).toBe('network');
    expect(await s.testid('browse-banner').textContent()).not.toContain('Showing the last results.');
    expect(await s.testid('browse-hit').count()).toBe(0);
    await s.testid('browse-text').fill('xy');
    await expect.poll(() => s.testid('browse-banner').getAttribute('data-kind')).toBe('rate');
    expect(await s.testid('browse-banner').textContent()).toContain('Try again in a minute');
    await s.testid('browse-retry').click();
    await expect.poll(() => s.testid('browse-hit').count()).toBe(2);
    expect(await s.testid('browse-banner').count()).toBe(0);
    await s.testid('browse-text').fill('xyz');
    await s.testid('browse-outdated').waitFor();
    // Lasting: another tab still says it.
    await s.testid('browse-type-resourcepack').click();
    await s.testid('browse-outdated').waitFor();
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('clears the results and the banner of the search before at once when a new search waits on Modrinth', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/mod',
      handlers: handlers({
        modrinth_search: [
          { value: searchPage(hits, { total: 45 }) },
          { error: commandError('network_timed_out', 'api.example took too long to answer. Try again later.', { params: { host: 'api.example' } }) },
          { hold: true },
        ],
      }),
    });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(20);
    await s.testid('browse-next').click();
    await s.testid('browse-banner').waitFor();
    expect(await s.testid('browse-hit').count()).toBe(20);
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await s.testid('browse-text').fill('sodium');
    await s.page.clock.fastForward(200);
    await s.waitForCall('modrinth_search', 3);
    // At once, with the page's clock held: nothing of the search before, and
    // word that this one is under way.
    expect(await s.testid('browse-hit').count()).toBe(0);
    expect(await s.testid('browse-banner').count()).toBe(0);
    expect(await s.testid('browse-pager').count()).toBe(0);
    expect(await s.testid('browse-waiting').count()).toBe(1);
    expect(await s.testid('browse-results').getAttribute('aria-busy')).toBe('true');
    await s.close();
  });

  it('dims the old results while a page of the same search is slow, says so after ten seconds, and can give it up', async () => {
    const s = await openScreen(browser, { hash: '#/browse/mod', handlers: handlers({ modrinth_search: [{ value: searchPage(hits, { total: 45 }) }, { hold: true }] }) });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(20);
    // The page's clock moves only when the test moves it.
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await s.testid('browse-next').click();
    await s.page.clock.fastForward(200);
    await s.waitForCall('modrinth_search', 2);
    const results = s.testid('browse-results');
    expect(await results.getAttribute('class')).not.toContain('stale');
    await s.page.clock.fastForward(300);
    await expect.poll(() => results.getAttribute('class')).toContain('stale');
    expect(await s.testid('browse-waiting').count()).toBe(1);
    expect(await s.testid('browse-slow').count()).toBe(0);
    await s.page.clock.fastForward(10_000);
    await expect.poll(() => s.testid('browse-slow').textContent()).toBe('Modrinth is taking longer than usual…');
    // Given up: the old results are back as they were.
    await s.testid('browse-give-up').click();
    expect(await s.testid('browse-waiting').count()).toBe(0);
    expect(await results.getAttribute('class')).not.toContain('stale');
    expect(await s.testid('browse-hit').count()).toBe(20);
    await s.close();
  });

  it('says a new search given up was stopped, with Try again, and not a blank page', async () => {
    const s = await openScreen(browser, { hash: '#/browse/mod', handlers: handlers({ modrinth_search: [{ value: searchPage(hits, { total: 45 }) }, { hold: true }, { value: searchPage(hits.slice(0, 3)) }] }) });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(20);
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await s.testid('browse-text').fill('sodium');
    await s.page.clock.fastForward(200);
    await s.waitForCall('modrinth_search', 2);
    await s.page.clock.fastForward(10_000);
    // Nothing above the wait moves when its banner comes, and no control
    // comes where Cancel was.
    const cancel = (await s.testid('browse-give-up').boundingBox())!;
    const chipsAt = (await s.testid('browse-category').first().boundingBox())!.y;
    await s.testid('browse-give-up').click();
    expect(await s.testid('browse-hit').count()).toBe(0);
    expect(await s.testid('browse-banner').textContent()).toContain('The search was stopped.');
    expect((await s.testid('browse-category').first().boundingBox())!.y).toBe(chipsAt);
    const under = await s.page.evaluate(([x, y]) => {
      const hit = document.elementFromPoint(x, y)?.closest('button, a[href], input, select, label');
      return hit ? (hit as HTMLElement).dataset.testid ?? hit.tagName : null;
    }, [cancel.x + cancel.width / 2, cancel.y + cancel.height / 2]);
    expect(under).toBeNull();
    await s.testid('browse-retry').click();
    await expect.poll(() => s.testid('browse-hit').count()).toBe(3);
    expect((await s.calls('modrinth_search'))[2].args).toEqual((await s.calls('modrinth_search'))[1].args);
    expect(await s.testid('browse-banner').count()).toBe(0);
    await s.close();
  });

  it("draws a long page of results a page's worth at a time, in their order, and starts again for the next", async () => {
    const many = (n: number, from = 0) => Array.from({ length: n }, (_, i) => searchHit({ id: `m${from + i}`, title: `Many ${from + i}` }));
    const first = many(100);
    const second = many(45, 200).reverse();
    const s = await openScreen(browser, {
      hash: '#/browse/mod',
      handlers: handlers({ modrinth_search: [{ value: searchPage(first, { limit: 100 }) }, { value: searchPage(second, { limit: 100 }) }] }),
      // Each time the page's cards change, how many there are.
      init: () => {
        const counts: number[] = [];
        (window as unknown as { __COUNTS__: number[] }).__COUNTS__ = counts;
        new MutationObserver(() => {
          const n = document.querySelectorAll('[data-testid=browse-hit]').length;
          if (n !== counts.at(-1)) counts.push(n);
        }).observe(document, { childList: true, subtree: true });
      },
    });
    const ids = () => s.testid('browse-hit').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
    const counts = () => s.page.evaluate(() => (window as unknown as { __COUNTS__: number[] }).__COUNTS__.splice(0));
    await expect.poll(() => s.testid('browse-hit').count()).toBe(100);
    expect(await ids()).toEqual(first.map((h) => h.id));
    // A page as the screen asks for one first, then the rest at most a page
    // more at a time, never all at once.
    const seen = (await counts()).filter((n) => n > 0);
    expect(seen[0]).toBe(20);
    expect(seen.at(-1)).toBe(100);
    for (let i = 1; i < seen.length; i++) expect(seen[i] - seen[i - 1], `${seen}`).toBeGreaterThan(0);
    for (let i = 1; i < seen.length; i++) expect(seen[i] - seen[i - 1], `${seen}`).toBeLessThanOrEqual(20);

    await s.testid('browse-text').fill('again');
    await expect.poll(() => ids()).toEqual(second.map((h) => h.id));
    expect((await counts()).filter((n) => n > 0)[0]).toBe(20);
    await s.close();
  });

  it('holds hostile search hits at 960×600, with placeholders for icons that fail', async () => {
    const hostile = searchHit({ id: 'evil', title: '\u202E' + 'X'.repeat(10_000), description: '<b>bold</b><img src=x onerror=alert(1)>', author: '<i>me</i>', iconUrl: 'http://127.0.0.1:9/plain.png' });
    const s = await openScreen(browser, { hash: '#/browse/mod', size: SIZES[0], handlers: handlers({ modrinth_search: { value: searchPage([hostile, ...hits.slice(0, 4)]) } }) });
    await expect.poll(() => s.testid('browse-hit').count()).toBe(5);
    await s.expectNoHorizontalOverflow();
    expect(await s.page.locator('[data-testid=browse-results] b, [data-testid=browse-results] i').count()).toBe(0);
    // A plain-http icon is never requested: the placeholder shows at once.
    expect(await s.page.locator('[data-id=evil] img').count()).toBe(0);
    await expect.poll(() => s.page.locator('[data-testid=browse-hit] img').count()).toBe(0);
    const box = await s.page.locator('[data-id=evil]').boundingBox();
    expect(box!.height).toBeLessThan(100);
    await s.screenshot('browse-hostile');
    await s.close();
  });
});

describe('project page', () => {
  it('renders a hostile Markdown body inert', async () => {
    const body = [
      '# Title',
      '<script>window.__pwned = 1</script>',
      '<iframe src="https://127.0.0.1:9/frame"></iframe>',
      '<img src="x" onerror="window.__pwned = 2">',
      '<img src="https://127.0.0.1:9/ok.png" alt="shot">',
      '<img src="http://127.0.0.1:9/plain.png" alt="plain">',
      '<style>body { display: none }</style>',
      '<p style="position:fixed;inset:0" onclick="window.__pwned = 3">covering</p>',
      '[bad](javascript:window.__pwned=4) [good](https://example.org/page) [mail](mailto:a@b.c)',
      '<a href="https://example.org/x" target="_self" onmouseover="window.__pwned=5">raw</a>',
      '<form action="https://127.0.0.1:9/f"><input name="q"></form>',
    ].join('\n\n');
    const s = await openScreen(browser, { hash: '#/browse/mod/sodium', handlers: handlers({ modrinth_project: { value: { ...sodium, body } } }) });
    await s.testid('project-body').waitFor();
    const b = s.page.getByTestId('project-body');
    await expect.poll(() => b.locator('h1').textContent()).toBe('Title');
    expect(await b.locator('script, iframe, style, form, input').count()).toBe(0);
    expect(await b.locator('[onerror], [onclick], [onmouseover], [style]').count()).toBe(0);
    expect(await b.locator('img').evaluateAll((els) => els.map((e) => e.getAttribute('src')))).toEqual(['https://127.0.0.1:9/ok.png']);
    const links = await b.locator('a').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('href'), e.getAttribute('target')]));
    expect(links).toEqual([
      ['bad', null, null],
      ['good', 'https://example.org/page', '_blank'],
      ['mail', null, null],
      ['raw', 'https://example.org/x', '_blank'],
    ]);
    await b.getByText('covering').click();
    await b.locator('img').first().dispatchEvent('error');
    expect(await s.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await s.screenshot('project-hostile');
    await s.close();
  });

  it('keeps markup that reads differently once written out inert, and the text around it', async () => {
    // Each case: markup whose parts could come back as an element or an
    // attribute if the body were written out and read again naively.
    const body = [
      '<svg><style><img src="x" onerror="window.__pwned = 1"></style></svg>',
      '<math><mtext><table><mglyph><style><img src="x" onerror="window.__pwned = 2"></style></mglyph></table></mtext></math>',
      '<noscript><p title="</noscript><img src=x onerror=window.__pwned=3>">n</p></noscript>',
      '<template><img src="x" onerror="window.__pwned = 4"></template>',
      '<!-- <img src="x" onerror="window.__pwned = 5"> -->',
      '<p title="&lt;/p&gt;&lt;img src=x&gt;" id="clobber" class="modal" data-x="1">quoted</p>',
      '<textarea><img src="x" onerror="window.__pwned = 7"></textarea>',
      '<custom-tag>kept <b>words</b></custom-tag> <font color="red">font</font>',
      '<a href=" javascript:window.__pwned=8">spaced</a> <a href="HTTPS://example.org/up">upper</a> <a href="data:text/html,x">data</a>',
      '<img src="data:image/png;base64,AAAA" alt="inline"> <img src="https://127.0.0.1:9/a.png" srcset="http://127.0.0.1:9/b.png 2x" width="20" alt="set">',
      '<details open><summary>More</summary>inside</details>',
      '| a | b |\n|---|:-:|\n| 1 | 2 |',
    ].join('\n\n');
    const s = await openScreen(browser, { hash: '#/browse/mod/sodium', handlers: handlers({ modrinth_project: { value: { ...sodium, body } } }) });
    const b = s.page.getByTestId('project-body');
    await expect.poll(() => b.locator('table td').count()).toBe(2);
    expect(await b.locator('svg, math, style, noscript, template, textarea, custom-tag, font').count()).toBe(0);
    expect(await b.locator('[onerror], [id], [class], [data-x], [srcset]').count()).toBe(0);
    expect(await b.locator('img').evaluateAll((els) => els.map((e) => [e.getAttribute('src'), e.getAttribute('width'), e.getAttribute('loading')]))).toEqual([
      ['https://127.0.0.1:9/a.png', '20', 'lazy'],
    ]);
    expect(await b.locator('a').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('href')]))).toEqual([
      ['spaced', null],
      ['upper', 'HTTPS://example.org/up'],
      ['data', null],
    ]);
    expect(await b.getByText('quoted').getAttribute('title')).toBe('</p><img src=x>');
    expect(await b.locator('b').textContent()).toBe('words');
    expect(await b.textContent()).toContain('kept words font');
    expect(await b.locator('details[open] summary').textContent()).toBe('More');
    expect(await b.locator('th').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('align')]))).toEqual([
      ['a', null],
      ['b', 'center'],
    ]);
    await b.locator('img').first().dispatchEvent('error');
    expect(await s.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await s.close();
  });

  it('says a project Modrinth no longer has, with Back', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/mod',
      handlers: handlers({ modrinth_project: { error: commandError('not_found', 'The Modrinth project "gone" wasn\'t found.') } }),
    });
    await s.testid('browse-hit').first().waitFor();
    await s.page.evaluate(() => (location.hash = '#/browse/mod/gone'));
    await s.testid('project-gone').waitFor();
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('project-gone').getByRole('button').click();
    await s.testid('browse').waitFor();
    await s.close();
  });

  it('lists the versions for the target instance, each changelog on demand', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/mod/sodium?for=qu',
      handlers: handlers({
        modrinth_versions: { value: [versionView({ id: 'v2', projectId: 'AANobbMI', name: 'Sodium 0.7.0' }), versionView({ id: 'v1', projectId: 'AANobbMI', name: 'Sodium 0.6.0', type: 'beta' })] },
        modrinth_version: { value: versionView({ id: 'v1', projectId: 'AANobbMI', changelog: '* fixed <script>window.__pwned=1</script> **things**' }) },
      }),
    });
    await expect.poll(() => s.testid('project-version').count()).toBe(2);
    expect((await s.calls('modrinth_versions'))[0].args).toEqual({ projectId: 'AANobbMI', gameVersion: '1.21.4', loader: 'quilt' });
    expect(await s.calls('modrinth_version')).toHaveLength(0);
    await s.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-changelog]').click();
    await expect.poll(() => s.testid('version-changelog-text').textContent()).toContain('fixed');
    expect(await s.testid('version-changelog-text').locator('strong').textContent()).toBe('things');
    expect(await s.testid('version-changelog-text').locator('script').count()).toBe(0);
    expect((await s.calls('modrinth_version'))[0].args).toEqual({ versionId: 'v1' });
    await s.close();
  });

  it('shows followers, categories, sides and dates, version dates, sizes and needs, and filters versions without an instance', async () => {
    const project = projectView({
      id: 'AANobbMI', slug: 'sodium', title: 'Sodium', loaders: ['fabric', 'quilt'], gameVersions: ['1.21.1', '1.21.4'],
      follows: 12345, categories: ['optimization', 'game-mechanics'], clientSide: 'required', serverSide: 'unsupported',
      published: '2021-01-03T10:00:00Z', updated: '2026-12-01T10:00:00Z',
    });
    const v = versionView({
      id: 'v2', projectId: 'AANobbMI', name: 'Sodium 0.7.0', versionNumber: '0.7.0', gameVersions: ['1.21.4'], loaders: ['fabric'], datePublished: '2026-11-30T10:00:00Z',
      files: [{ filename: 's.jar', url: 'https://cdn.example/s.jar', size: 1_500_000, primary: true, sha1: 'a'.repeat(40) }],
      dependencies: [{ projectId: 'P7dR8mSH', kind: 'required' }, { projectId: 'x', kind: 'optional' }],
    });
    const s = await openScreen(browser, { hash: '#/browse/mod/sodium', handlers: handlers({ modrinth_project: { value: project }, modrinth_versions: { value: [v] } }) });
    await s.testid('project-facts').waitFor();
    expect(await s.testid('project-page').locator('.meta').textContent()).toContain('12,345 followers');
    expect(await s.testid('project-categories').textContent()).toBe('Optimization, Game mechanics');
    expect(await s.testid('project-sides').textContent()).toBe('Client: required · Server: not used');
    expect(await s.testid('project-dates').textContent()).toMatch(/^Published .*2021 · updated .*2026$/);
    await expect.poll(() => s.testid('version-meta').textContent()).toMatch(/^0\.7\.0 · 1\.21\.4 · Fabric · .*2026 · 1\.5 MB · needs 1 more$/);
    expect((await s.calls('modrinth_versions'))[0].args).toEqual({ projectId: 'AANobbMI', gameVersion: null, loader: null });
    await s.testid('versions-game').selectOption('1.21.4');
    await s.testid('versions-loader').selectOption('quilt');
    await expect.poll(async () => (await s.calls('modrinth_versions')).at(-1)?.args).toEqual({ projectId: 'AANobbMI', gameVersion: '1.21.4', loader: 'quilt' });
    await s.close();
  });

  it('installs into a picked instance, those it fits first, through the check dialog', async () => {
    const installTask = taskRecord({ id: '50', kind: 'content_install', instanceId: 'qu', projectId: 'AANobbMI', title: { code: 'install', params: { name: 'Sodium' } } });
    const s = await openScreen(browser, {
      hash: '#/browse/mod/sodium',
      handlers: handlers({ content_check: { value: checkAnswer() }, content_install: { value: installTask } }),
    });
    await s.testid('project-install').click();
    await s.testid('install-dialog').waitFor();
    expect(await s.page.locator('[data-testid=install-instance]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-id')}:${e.getAttribute('data-fits')}`))).toEqual([
      'fab:true',
      'qu:true',
      'old:false',
      'van:false',
    ]);
    await s.page.locator('[data-testid=install-instance][data-id=qu] input').check();
    await s.testid('install-next').click();
    const [install] = await s.waitForCall('content_install');
    expect((await s.calls('content_check'))[0].args).toEqual({ instanceId: 'qu', kind: 'mod', request: { kind: 'install', projectId: 'AANobbMI', versionId: null } });
    expect(install.args).toEqual({ instanceId: 'qu', projectId: 'AANobbMI', versionId: null });
    await expect.poll(() => s.testid('toast').textContent()).toContain('Installing Sodium into Quilt World.');
    await s.close();
  });

  it('marks what the instance has, installs a result with one click, and answers a second install of a version', async () => {
    const has = (projectId: string, versionId: string, version: string, update?: { versionId: string; versionNumber: string } | null) =>
      contentItem({ file: `${projectId}.jar`, name: projectId, version, modrinth: { projectId, versionId }, update });
    const installTask = taskRecord({ id: '60', kind: 'content_install', instanceId: 'fab', projectId: 'p0', title: { code: 'install', params: { name: 'Project 0' } } });
    const s = await openScreen(browser, {
      hash: '#/browse/mod?for=fab',
      handlers: handlers({
        content_list: { value: [has('p1', 'a1', '1.0', null), has('p2', 'b1', '1.0', { versionId: 'b2', versionNumber: '1.1' })] },
        content_check: { value: checkAnswer() },
        content_install: { value: installTask },
      }),
    });
    await expect.poll(() => s.testid('hit-installed').count()).toBe(2);
    const row = (id: string) => s.page.locator(`.hit-row:has([data-id=${id}])`);
    expect(await row('p1').getByTestId('hit-installed').textContent()).toBe('Installed');
    expect(await row('p2').getByTestId('hit-installed').textContent()).toBe('Update to 1.1');
    expect(await row('p1').getByTestId('hit-install').count()).toBe(0);
    expect((await s.calls('content_list'))[0].args).toEqual({ instanceId: 'fab', kind: 'mod' });
    // One click: the check for this instance, no picking.
    await row('p0').getByTestId('hit-install').click();
    const [install] = await s.waitForCall('content_install');
    expect(install.args).toEqual({ instanceId: 'fab', projectId: 'p0', versionId: null });
    expect(await s.testid('install-dialog').count()).toBe(0);
    // Its end marks the result as installed.
    await s.set('content_list', { value: [has('p0', 'c1', '2.0', null), has('p1', 'a1', '1.0', null)] });
    await s.emit('task', { ...installTask, state: 'done' });
    await expect.poll(() => row('p0').getByTestId('hit-installed').count()).toBe(1);
    await s.close();

    const p = await openScreen(browser, {
      hash: '#/browse/mod/sodium?for=fab',
      handlers: handlers({
        content_list: { value: [has('AANobbMI', 'v2', '0.7.0', null)] },
        modrinth_versions: { value: [versionView({ id: 'v2', projectId: 'AANobbMI', name: 'Sodium 0.7.0', versionNumber: '0.7.0' }), versionView({ id: 'v1', projectId: 'AANobbMI', name: 'Sodium 0.6.0' })] },
      }),
    });
    await p.testid('project-installed').waitFor();
    expect(await p.testid('project-installed').textContent()).toBe('Installed · 0.7.0');
    await expect.poll(() => p.page.locator('[data-testid=project-version][data-id=v2] [data-testid=version-installed]').count()).toBe(1);
    expect(await p.page.locator('[data-testid=project-version][data-id=v1] [data-testid=version-installed]').count()).toBe(0);
    await p.page.locator('[data-testid=project-version][data-id=v2] [data-testid=version-install]').click();
    // A chosen version is named with its number.
    expect(await p.testid('install-dialog').getByRole('heading').textContent()).toBe('Install Sodium 0.7.0');
    await p.testid('install-next').click();
    await p.testid('install-already').waitFor();
    expect(await p.testid('install-already').textContent()).toBe('Already installed.');
    expect(await p.calls('content_check')).toEqual([]);
    await p.page.keyboard.press('Escape');
    // The back end's word for an install that found its version there.
    await p.emit('task', taskRecord({ id: '61', kind: 'content_install', instanceId: 'fab', state: 'done', stage: { code: 'alreadyInstalled', params: { name: 'Sodium' } }, title: { code: 'install', params: { name: 'Sodium' } } }));
    await p.testid('tasks-button').click();
    expect(await p.testid('tasks-popover').getByTestId('task-outcome').textContent()).toBe('Already installed.');
    await p.close();
  });

  // An install into an instance marked "other version or loader" that
  // Modrinth has no version for fails in its task: the page it was asked
  // from says why and the way on, and the failure, said there, leaves the
  // task count.
  it('says on the page why an install into an instance of another version or loader failed, with the way on', async () => {
    const pack = projectView({ id: 'RP1', slug: 'faithful', title: 'Faithful', projectType: 'resourcepack', loaders: ['minecraft'], gameVersions: ['1.21.4'] });
    const task = taskRecord({ id: '70', kind: 'content_install', instanceId: 'old', projectId: 'RP1', title: { code: 'install', params: { name: 'Faithful' } } });
    const s = await openScreen(browser, {
      hash: '#/browse/resourcepack/faithful',
      handlers: handlers({
        modrinth_project: { value: pack },
        content_check: { value: checkAnswer({ checked: false, ok: false }) },
        content_install: { value: task },
        instance_get: { value: old },
        content_list: { value: [] },
      }),
    });
    await s.testid('project-install').click();
    expect(await s.page.locator('[data-testid=install-instance][data-id=old]').getAttribute('data-fits')).toBe('false');
    await s.page.locator('[data-testid=install-instance][data-id=old] input').check();
    await s.testid('install-next').click();
    expect((await s.waitForCall('content_install'))[0].args).toEqual({ instanceId: 'old', projectId: 'RP1', versionId: null });
    await s.testid('install-dialog').waitFor({ state: 'detached' });
    const error = commandError('content_no_compatible_version', 'Faithful has no version for Minecraft 1.12.2 with Forge yet.', { params: { mod: 'Faithful', minecraft: '1.12.2', loader: 'forge' } });
    await s.emit('task', { ...task, state: 'failed', error });
    const failed = s.page.locator('.toast.error');
    await expect.poll(() => failed.getByTestId('toast-text').textContent()).toBe(
      "Faithful wasn't installed into Old Forge: Faithful has no version for this instance yet. Faithful is for another version or loader than Old Forge: install it into an instance it fits, or open Old Forge's content and choose Change version in its ⋯ menu.",
    );
    // It takes the place of the start's word.
    expect(await s.page.locator('.toast').count()).toBe(1);
    const way = failed.getByRole('link', { name: "Open Old Forge's content" });
    expect(await way.getAttribute('href')).toBe('#/instance/old/content/resourcepack');
    await expect.poll(() => s.testid('tasks-button').locator('.count.failed').count()).toBe(0);
    // It stays until dismissed.
    await failed.getByRole('button', { name: 'Dismiss' }).click();
    await failed.waitFor({ state: 'detached' });
    // The way on leads to a page whose ⋯ menu has the item the words name.
    await s.page.evaluate(() => (location.hash = '#/instance/old/content/resourcepack'));
    await s.testid('instance-menu-button').click();
    expect(await s.testid('menu-retarget').textContent()).toContain('Change version');
    await s.close();
  });

  it('carries out a chosen option of a version install, and a shader goes to its own folder', async () => {
    const s = await openScreen(browser, {
      hash: '#/browse/mod/sodium?for=fab',
      handlers: handlers({
        content_check: {
          value: checkAnswer({
            ok: false,
            problems: [{ code: 'needs', mod: { name: 'Sodium', version: '0.7.0' }, dependency: 'Fabric API' }],
            options: [checkOption({ kind: 'withOthers', installs: [planned({ projectId: 'AANobbMI', versionId: 'v2', title: 'Sodium', version: '0.7.0' }), planned({ projectId: 'P7dR8mSH', versionId: 'f1', title: 'Fabric API', version: '0.110', dependency: true })] })],
          }),
        },
        content_install_versions: { value: taskRecord({ id: '51', kind: 'content_install', instanceId: 'fab', title: { code: 'install', params: { name: 'Sodium' } } }) },
      }),
    });
    await s.page.locator('[data-testid=project-version][data-id=v2] [data-testid=version-install]').click();
    // The named instance is picked already.
    expect(await s.page.locator('[data-testid=install-instance][data-id=fab] input').isChecked()).toBe(true);
    await s.testid('install-next').click();
    await s.testid('check-options').waitFor();
    expect((await s.calls('content_check'))[0].args.request).toEqual({ kind: 'install', projectId: 'AANobbMI', versionId: 'v2' });
    expect(await s.testid('check-problem').textContent()).toBe("Sodium 0.7.0 needs Fabric API, which isn't installed.");
    expect(await s.testid('option-install').allTextContents()).toEqual(['Installs Sodium 0.7.0', 'Installs Fabric API 0.110, which it needs']);
    await s.testid('check-choose').click();
    const [iv] = await s.waitForCall('content_install_versions');
    expect(iv.args).toEqual({ instanceId: 'fab', versionIds: ['v2', 'f1'], update: false, projectId: 'AANobbMI', enable: null, disable: null });
    await s.close();

    const shader = projectView({ id: 'YL57xq9U', slug: 'complementary', title: 'Complementary', projectType: 'shader', loaders: ['iris'] });
    const sh = await openScreen(browser, {
      hash: '#/browse/shader/complementary?for=fab',
      handlers: handlers({ modrinth_project: { value: shader }, content_check: { value: checkAnswer({ checked: false, ok: false }) }, content_install: { value: taskRecord({ id: '52', kind: 'content_install', instanceId: 'fab' }) } }),
    });
    await sh.testid('project-install').click();
    await sh.testid('install-next').click();
    await sh.waitForCall('content_install');
    expect((await sh.calls('content_check'))[0].args.kind).toBe('shaderpack');
    expect((await sh.calls('modrinth_versions'))[0].args).toEqual({ projectId: 'YL57xq9U', gameVersion: '1.21.4', loader: null });
    await sh.close();
  });
});

// The live console and the log files: long lines wrap (or scroll sideways
// when wrapping is off) and copy whole; search, the level filter, copy all
// and the pause that scrolling up makes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, type Screen } from './harness';
import { gameExit, logFile, logLines, summary } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const inst = summary({ id: 'alpha', name: 'Alpha', state: 'running' });
const base = { instance_list: { value: [inst] }, instance_get: { value: inst }, copy_text: { value: null } };
const long = 'Caused by: java.lang.IllegalStateException: ' + 'a-very-long-class-path-segment/'.repeat(60) + 'END';

// The box of the row holding `text`, and the view's scrolling sizes.
function layout(s: Screen, view: string, text: string) {
  return s.page.evaluate(
    ([v, t]) => {
      const viewport = document.querySelector(`[data-testid=${v}]`)!;
      const rows = [...viewport.querySelectorAll('.row')];
      const at = rows.findIndex((r) => r.textContent!.includes(t));
      const box = rows[at].getBoundingClientRect();
      const next = rows[at + 1]?.getBoundingClientRect();
      return { height: box.height, bottom: box.bottom, nextTop: next?.top ?? Infinity, sideways: viewport.scrollWidth > viewport.clientWidth };
    },
    [view, text] as const,
  );
}

describe('logs', () => {
  const views = [
    {
      name: 'the live console',
      view: 'console',
      handlers: base,
      fill: async (s: Screen) => {
        await s.testid('console-empty').waitFor();
        await s.emit('game_log', { instanceId: 'alpha', lines: [...logLines(3), { t: 1, level: 'error', thread: 'main', text: long }, ...logLines(3, 3)] });
      },
    },
    {
      name: 'a log file',
      view: 'log-text',
      handlers: { ...base, instance_logs: { value: [logFile('latest.log')] }, instance_log_read: { value: `first\n${long}\nlast\n` } },
      fill: async (s: Screen) => {
        await s.testid('log-file').click();
      },
    },
  ];

  for (const v of views)
    it(`wraps long lines in ${v.name}, or scrolls sideways, and copies them whole`, async () => {
      const s = await openScreen(browser, { hash: '#/instance/alpha/logs', handlers: v.handlers });
      await v.fill(s);
      await expect.poll(() => s.testid(v.view).textContent()).toContain('END');
      const wrapped = await layout(s, v.view, 'END');
      expect(wrapped.height).toBeGreaterThan(18 * 5);
      expect(wrapped.sideways).toBe(false);
      // The next row starts below the wrapped one, not over it.
      expect(wrapped.nextTop).toBeGreaterThanOrEqual(wrapped.bottom - 0.5);

      // A selection of the row holds the whole line.
      const selected = await s.page.evaluate((view) => {
        const row = [...document.querySelectorAll(`[data-testid=${view}] .row`)].find((r) => r.textContent!.includes('END'))!;
        const range = document.createRange();
        range.selectNodeContents(row);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
        return getSelection()!.toString();
      }, v.view);
      expect(selected).toContain(long);

      await s.testid('log-wrap').click();
      expect(await s.testid('log-wrap').getAttribute('aria-pressed')).toBe('false');
      await expect.poll(async () => (await layout(s, v.view, 'END')).height).toBe(18);
      expect((await layout(s, v.view, 'END')).sideways).toBe(true);
      await s.testid('log-wrap').click();

      await s.testid('log-copy-all').click();
      const copied = String((await s.waitForCall('copy_text'))[0].args.text);
      expect(copied).toContain(long);
      expect(copied.split('\n').length).toBeGreaterThanOrEqual(3);
      await s.close();
    });

  it('searches with a match count, next and previous, and filters by level', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/logs', handlers: base });
    await s.testid('console-empty').waitFor();
    const lines = logLines(3000).map((l, i) => (i % 1000 === 7 ? { ...l, level: 'warn' as const, text: `Missing texture ${i}` } : l));
    lines.push({ t: 5, level: 'error', thread: 'main', text: 'Missing model, giving up' });
    await s.emit('game_log', { instanceId: 'alpha', lines: lines.slice(0, 200) });
    for (let i = 200; i < lines.length; i += 200) await s.emit('game_log', { instanceId: 'alpha', lines: lines.slice(i, i + 200) });
    await expect.poll(() => s.testid('console').getAttribute('data-count')).toBe('3001');

    await s.testid('log-search').fill('missing');
    await expect.poll(() => s.testid('log-matches').textContent()).toBe('1 of 4');
    await s.testid('log-next').click();
    await expect.poll(() => s.testid('log-matches').textContent()).toBe('2 of 4');
    // The match is scrolled into view and marked, far from the end.
    await expect.poll(() => s.testid('console').locator('.hit').textContent()).toContain('Missing texture 1007');
    await s.testid('log-prev').click();
    await s.testid('log-prev').click();
    await expect.poll(() => s.testid('log-matches').textContent()).toBe('4 of 4');

    await s.testid('log-search').fill('');
    await s.testid('log-level').selectOption('error');
    await expect.poll(() => s.testid('console').getAttribute('data-count')).toBe('1');
    expect(await s.testid('console').textContent()).toContain('giving up');
    await s.testid('log-level').selectOption('warn');
    await expect.poll(() => s.testid('console').getAttribute('data-count')).toBe('4');
    await s.close();
  });

  it('pauses when scrolled up, shows it, and follows again on request', async () => {
    const s = await openScreen(browser, { hash: '#/instance/alpha/logs', handlers: base });
    await s.testid('console-empty').waitFor();
    await s.emit('game_log', { instanceId: 'alpha', lines: logLines(200) });
    await expect.poll(() => s.testid('console').textContent()).toContain('line 199');
    expect(await s.testid('console-paused').count()).toBe(0);
    await s.testid('console').evaluate((el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event('scroll'));
    });
    await s.testid('console-paused').waitFor();
    await s.emit('game_log', { instanceId: 'alpha', lines: logLines(200, 200) });
    await expect.poll(() => s.testid('console').getAttribute('data-count')).toBe('400');
    // New lines don't pull the view down while paused.
    expect(await s.testid('console').evaluate((el) => el.scrollTop)).toBe(0);
    await s.testid('console-paused').click();
    await expect.poll(() => s.testid('console').textContent()).toContain('line 399');
    expect(await s.testid('console-paused').count()).toBe(0);
    await s.close();
  });

  it('reads the list of log files again when the game exits', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/logs',
      handlers: { ...base, instance_logs: [{ value: [] }, { value: [logFile('latest.log')] }] },
    });
    await s.waitForCall('instance_logs');
    await s.emit('game_exit', gameExit({ instanceId: 'alpha' }));
    await s.testid('log-file').waitFor();
    expect(await s.calls('instance_logs')).toHaveLength(2);
    await s.close();
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { accountsView, commandError, gameExit, logFile, logLines, summary, taskRecord } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const inst = summary({ id: 'alpha', name: 'Alpha', playtimeSeconds: 7260 });
const base = { instance_list: { value: [inst] }, instance_get: { value: inst } };

describe('instance page', () => {
  it('offers the pack update while the recorded revision is below the definition\'s, and starts it', async () => {
    const pack = { name: 'Varu Optimized', revision: 3, supported: true, mods: [] };
    const opt = (version: number, over: Record<string, unknown> = {}) =>
      summary({ id: 'opt', name: 'Fast', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'varu-optimized', version }, ...over });
    for (const c of [
      { name: 'never applied', inst: opt(0), pack, offered: true },
      { name: 'an older revision', inst: opt(2), pack, offered: true },
      { name: 'up to date', inst: opt(3), pack, offered: false },
      { name: 'a version no set covers', inst: opt(1), pack: { ...pack, supported: false }, offered: false },
      { name: 'a plain instance', inst: summary({ id: 'opt', name: 'Fast' }), pack, offered: false },
    ]) {
      const s = await openScreen(browser, {
        hash: '#/instance/opt/overview',
        handlers: { instance_list: { value: [c.inst] }, instance_get: { value: c.inst }, pack_optimized: { value: c.pack } },
      });
      await s.testid('instance-name').waitFor();
      if (c.offered) await s.testid('pack-update').waitFor();
      else await new Promise((r) => setTimeout(r, 200));
      expect(await s.testid('pack-update').count(), c.name).toBe(c.offered ? 1 : 0);
      expect(await s.calls('pack_optimized'), c.name).toHaveLength(c.inst.source ? 1 : 0);
      await s.close();
    }

    const update = taskRecord({ id: '77', kind: 'pack_update', title: { code: 'update', params: { name: 'Varu Optimized' } }, instanceId: 'opt' });
    const s = await openScreen(browser, {
      hash: '#/instance/opt/overview',
      handlers: {
        instance_list: { value: [opt(2)] },
        instance_get: { value: opt(2) },
        pack_optimized: { value: pack },
        instance_pack_update: [{ error: commandError('pack_not_managed', "This instance isn't a Varu Optimized instance.") }, { value: update }],
      },
    });
    await s.testid('pack-update').waitFor();
    expect(await s.testid('pack-update').textContent()).toContain('Update available');
    expect((await s.calls('pack_optimized'))[0].args).toEqual({ gameVersion: '1.21.4' });
    // A refusal is said in words; the offer stays.
    await s.testid('pack-update-button').click();
    await expect.poll(() => s.page.textContent('body')).toContain("This instance isn't a Varu Optimized instance.");
    await s.testid('pack-update-button').click();
    await s.waitForCall('instance_pack_update', 2);
    expect((await s.calls('instance_pack_update')).map((c) => c.args)).toEqual([{ instanceId: 'opt' }, { instanceId: 'opt' }]);
    // The running update takes the offer's place; once the record says 3, it is gone.
    await expect.poll(() => s.testid('instance-page').textContent()).toContain('Updating Varu Optimized');
    await s.emit('task', { ...update, state: 'done' });
    await s.emit('instances_changed', [opt(3)]);
    await expect.poll(() => s.testid('pack-update').count()).toBe(0);
    await s.close();
  });

  it('says what the pack left out on the page, in the task popover and in Content, with each reason', async () => {
    const opt = summary({ id: 'opt', name: 'Fast', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'varu-optimized', version: 3 } });
    const summaryPhrase = { code: 'packResult', params: { installed: 9, total: 11, minecraft: '1.21.4', leftOut: 'Sodium', more: 1, reason: 'noVersion' } };
    const outcome = {
      gameVersion: '1.21.4',
      installed: 9,
      total: 11,
      leftOut: [
        { title: 'Sodium', why: { code: 'noVersion', mod: 'Sodium', minecraft: '1.21.4', loader: 'fabric' } },
        { title: 'Iris', why: { code: 'doesntFit' } },
      ],
      summary: summaryPhrase,
    };
    const setup = taskRecord({ id: '81', kind: 'pack_install', title: { code: 'update', params: { name: 'Varu Optimized' } }, instanceId: 'opt' });
    const s = await openScreen(browser, {
      hash: '#/instance/opt/overview',
      handlers: {
        tasks_list: { value: [setup] },
        instance_list: { value: [opt] },
        instance_get: { value: opt },
        pack_optimized: { value: { name: 'Varu Optimized', revision: 3, supported: true, mods: [] } },
        instance_pack_report: [{ value: null }, { value: outcome }],
      },
    });
    await s.waitForCall('instance_pack_report');
    expect(await s.testid('pack-outcome').count()).toBe(0);
    // The task ends saying how it went; the page reads the outcome again.
    await s.emit('task', { ...setup, state: 'done', stage: summaryPhrase });
    await s.testid('pack-outcome').waitFor();
    const sentence = '9 of 11 mods installed; Sodium and 1 more have no 1.21.4 version yet.';
    expect(await s.testid('pack-outcome').textContent()).toContain(sentence);
    await s.testid('tasks-button').click();
    expect(await s.testid('tasks-popover').getByTestId('task-outcome').textContent()).toBe(sentence);
    await s.page.keyboard.press('Escape');
    // Content lists each mod left out with its reason.
    await s.testid('pack-outcome').getByRole('button').click();
    await s.testid('pack-left-out').waitFor();
    expect(await s.testid('pack-left-out-mod').allTextContents()).toEqual([
      'Sodium: Sodium has no version for Minecraft 1.21.4 with Fabric yet.',
      "Iris: It doesn't fit the rest of your mods.",
    ]);
    expect((await s.calls('instance_pack_report')).map((c) => c.args)).toEqual([{ instanceId: 'opt' }, { instanceId: 'opt' }]);
    await s.close();
  });

  it("waits for the record a pack task wrote before offering the update again", async () => {
    const pack = { name: 'Varu Optimized', revision: 3, supported: true, mods: [] };
    const opt = (version: number) =>
      summary({ id: 'opt', name: 'Fast', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'varu-optimized', version } });
    for (const c of [
      { name: 'set-up ends', kind: 'pack_install', before: opt(0), after: opt(3), end: 'done', offered: false },
      { name: 'update ends', kind: 'pack_update', before: opt(2), after: opt(3), end: 'done', offered: false },
      { name: 'update fails', kind: 'pack_update', before: opt(2), after: opt(2), end: 'failed', offered: true },
      { name: 'record still older', kind: 'pack_update', before: opt(1), after: opt(2), end: 'done', offered: true },
    ]) {
      const running = taskRecord({ id: '80', kind: c.kind, title: { code: 'update', params: { name: 'Varu Optimized' } }, instanceId: 'opt' });
      const s = await openScreen(browser, {
        hash: '#/instance/opt/overview',
        handlers: {
          tasks_list: { value: [running] },
          instance_list: { value: [c.before] },
          instance_get: [{ value: c.before }, { hold: true }],
          pack_optimized: { value: pack },
        },
      });
      await s.waitForCall('pack_optimized');
      await expect.poll(() => s.testid('instance-page').textContent()).toContain('Updating Varu Optimized');
      // Every moment the offer is on the page is noted, however short.
      await s.page.evaluate(() => {
        const w = window as unknown as { __offered: boolean };
        w.__offered = false;
        const look = () => {
          if (document.querySelector('[data-testid="pack-update"]')) w.__offered = true;
        };
        new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
        look();
      });
      const offered = () => s.page.evaluate(() => (window as unknown as { __offered: boolean }).__offered);
      // The task's end comes first; the record it wrote only with the second read.
      await s.emit('task', { ...running, state: c.end, ...(c.end === 'failed' ? { error: commandError('download_failed', 'The download failed.') } : {}) });
      await new Promise((r) => setTimeout(r, 200));
      expect(await offered(), c.name).toBe(false);
      await s.waitForCall('instance_get', 2);
      expect(await s.release('instance_get', { value: c.after }), c.name).toBe(true);
      if (c.offered) await s.testid('pack-update').waitFor();
      else await new Promise((r) => setTimeout(r, 200));
      expect(await offered(), c.name).toBe(c.offered);
      expect(await s.testid('pack-update').count(), c.name).toBe(c.offered ? 1 : 0);
      expect(await s.calls('instance_get'), c.name).toHaveLength(2);
      await s.close();
    }
  });

  it('keeps the settings\' Save bar down to the window\'s edge, with no text showing below it', async () => {
    const s = await openScreen(browser, { size: SIZES[0], hash: '#/instance/alpha/settings', handlers: base });
    await s.testid('res-width').fill('1000');
    await s.page.mouse.move(500, 300);
    await s.page.mouse.wheel(0, 250);
    const gap = () =>
      s.page.evaluate(() => {
        const bar = document.querySelector('[data-testid=settings-save]')!.parentElement!.getBoundingClientRect();
        const page = document.querySelector('[data-testid=instance-page]')!.getBoundingClientRect();
        return Math.round(page.bottom - bar.bottom);
      });
    await expect.poll(gap).toBe(0);
    await s.close();
  });

  // The tabs but the overview and content are a chunk of their own: a page
  // opened at one of them asks for it beside the entry, before the entry
  // has run (one request, its styles after the entry's); one opened at the
  // content or the overview asks for none of it, and the first switch to
  // another tab says it is loading while the chunk comes.
  it.each([
    ['#/instance/alpha/logs', 'logs-tab', true],
    ['#/instance/alpha/logs:latest.log', 'logs-tab', true],
    ['#/instance/alpha/settings', 'instance-settings', true],
    ['#/instance/alpha/content/mod', 'content-tab', false],
    ['#/instance/alpha/overview', 'instance-name', false],
    ['#/instance/alpha', 'instance-name', false],
  ])('opened at %s, asks for the other tabs beside the entry: %s', async (hash, shown, early) => {
    const s = await openScreen(browser, { hash, handlers: { ...base, instance_logs: { value: [] }, instance_log_read: { value: '' }, content_list: { value: [] } } });
    await s.testid(shown).waitFor();
    const head = await s.page.evaluate(() => {
      const entry = document.querySelector('script[type=module]')!;
      return [...document.head.querySelectorAll('link')]
        .filter((l) => l.compareDocumentPosition(entry) & Node.DOCUMENT_POSITION_FOLLOWING)
        .map((l) => `${l.rel} ${new URL(l.href).pathname.replace(/-[\w-]+\./, '.')}`);
    });
    const asked = () =>
      s.page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => new URL(e.name).pathname.replace(/-[\w-]+\./, '.'))
          .filter((p) => p.startsWith('/assets/InstanceTabs.'))
          .sort(),
      );
    if (early) {
      expect(head).toEqual(expect.arrayContaining(['modulepreload /assets/InstancePage.js', 'modulepreload /assets/InstanceTabs.js']));
      expect(await asked()).toEqual(['/assets/InstanceTabs.js']);
    } else {
      expect(head).toEqual(expect.arrayContaining(['modulepreload /assets/InstancePage.js']));
      expect(head.filter((l) => l.includes('InstanceTabs'))).toEqual([]);
      expect(await asked()).toEqual([]);
      // The chunk is held until the tab has said it is loading.
      let release!: () => void;
      const held = new Promise<void>((r) => (release = r));
      await s.page.route(/\/assets\/InstanceTabs-[\w-]+\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      await s.testid('tab-logs').click();
      await expect.poll(async () => (await s.page.locator('.tab-body').textContent())?.trim()).toBe('Loading…');
      release();
      await s.testid('logs-tab').waitFor();
    }
    await s.close();
  });

  it('watches on open and unwatches on leave, balanced over tab switches', async () => {
    const other = summary({ id: 'beta', name: 'Beta' });
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/overview',
      handlers: { instance_list: { value: [inst, other] }, instance_get: { value: inst } },
    });
    await s.testid('instance-name').waitFor();
    for (let i = 0; i < 3; i++) {
      await s.testid('tab-logs').click();
      await s.testid('logs-tab').waitFor();
      await s.testid('tab-overview').click();
    }
    await s.page.evaluate(() => (location.hash = '#/instance/beta/logs'));
    await s.testid('logs-tab').waitFor();
    await s.testid('rail-library').click();
    await s.testid('library').waitFor();
    await expect.poll(async () => (await s.calls()).filter((c) => c.cmd.startsWith('instance_') && c.cmd.endsWith('watch')).map((c) => `${c.cmd} ${c.args.instanceId}`)).toEqual([
      'instance_watch alpha',
      'instance_unwatch alpha',
      'instance_watch beta',
      'instance_unwatch beta',
    ]);
    await s.close();
  });

  it('shows the header with state, play time and the running install', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/overview',
      handlers: { ...base, tasks_list: { value: [taskRecord({ id: '5', instanceId: 'alpha', stage: { code: 'downloadingGame' }, progress: { done: 2_500_000, total: 10_000_000, unit: 'bytes' } })] } },
    });
    await s.testid('instance-name').waitFor();
    expect(await s.page.locator('.meta').textContent()).toContain('2 h 1 min played');
    expect(await s.testid('task-stage').textContent()).toBe('Downloading game files');
    expect(await s.testid('task-progress').textContent()).toBe('2.5 MB / 10 MB');
    await s.emit('instance_state', { instanceId: 'alpha', state: 'running', pid: 1 });
    await s.testid('stop').waitFor();
    await s.close();
  });

  it('plays with the active account, or with the one picked beside Play', async () => {
    // One account: nothing to pick.
    const one = await openScreen(browser, { hash: '#/instance/alpha/overview', handlers: { ...base, launch: { value: null } } });
    await one.testid('play').waitFor();
    expect(await one.testid('play-account').count()).toBe(0);
    await one.testid('play').click();
    expect((await one.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: {} });
    await one.close();

    const view = accountsView(['Steve', 'Alex']);
    const s = await openScreen(browser, { hash: '#/instance/alpha/overview', handlers: { ...base, accounts_list: { value: view }, launch: { value: null } } });
    await s.testid('play-account').waitFor();
    expect(await s.testid('play-account').locator('option').allTextContents()).toEqual(['Steve (active)', 'Alex · Offline account']);
    await s.testid('play-account').selectOption('u1');
    await s.testid('play').click();
    expect((await s.waitForCall('launch'))[0].args).toEqual({ instanceId: 'alpha', options: { accountId: 'u1' } });
    // The picked account becomes the active one elsewhere: the pick goes back to the active one.
    await s.emit('accounts_changed', { ...view, activeId: 'u1' });
    await expect.poll(() => s.testid('play-account').inputValue()).toBe('');
    await s.testid('play').click();
    await s.waitForCall('launch', 2);
    expect((await s.calls('launch'))[1].args).toEqual({ instanceId: 'alpha', options: {} });
    await s.close();
  });

  it('says when the instance is gone', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/ghost/overview',
      handlers: { instance_get: { error: commandError('instance_not_found', "This instance doesn't exist any more.") } },
    });
    await s.testid('instance-missing').waitFor();
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('opens the crash panel from game_exit, with its fix and report', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/overview',
      handlers: {
        ...base,
        instance_repair: { value: taskRecord({ id: '9', kind: 'install', title: { code: 'repair', params: { name: 'alpha' } }, instanceId: 'alpha' }) },
        instance_logs: { value: [logFile('crash-reports/crash-2026-12-26_20.00.00-client.txt')] },
        instance_log_read: { value: '---- Minecraft Crash Report ----\nDescription: Rendering overlay\n' },
      },
    });
    await s.testid('instance-name').waitFor();
    await s.emit('game_exit', gameExit({ instanceId: 'alpha', code: 1, crashed: false }));
    await s.page.waitForTimeout(50);
    expect(await s.testid('crash-panel').count()).toBe(0);
    await s.emit(
      'game_exit',
      gameExit({
        instanceId: 'alpha',
        code: 1,
        crashed: true,
        crashReportPath: '/home/player/.local/share/varu/instances/alpha/minecraft/crash-reports/crash-2026-12-26_20.00.00-client.txt',
        crashCause: { code: 'filesMissing' },
        crashFix: 'repair',
      }),
    );
    await s.testid('crash-panel').waitFor();
    expect(await s.testid('crash-cause').textContent()).toBe('Some game files are missing. Use Repair on this instance.');
    await s.screenshot('crash-panel');
    await s.testid('crash-fix').click();
    expect((await s.waitForCall('instance_repair'))[0].args).toEqual({ instanceId: 'alpha' });
    await s.testid('crash-report').click();
    expect((await s.waitForCall('instance_log_read'))[0].args).toEqual({ instanceId: 'alpha', file: 'crash-reports/crash-2026-12-26_20.00.00-client.txt' });
    await expect.poll(() => s.testid('log-text').textContent()).toContain('Description: Rendering overlay');
    await s.close();
  });

  it('crash fixes by kind', async () => {
    const cases: [string, string, string][] = [
      ['memory', 'Change the memory', 'settings'],
      ['mods', 'Check the mods', 'content/mod'],
      ['java', 'Choose another Java', 'settings'],
    ];
    for (const [fix, label, tab] of cases) {
      const s = await openScreen(browser, { hash: '#/instance/alpha/overview', handlers: base });
      await s.testid('instance-name').waitFor();
      await s.emit('game_exit', gameExit({ instanceId: 'alpha', code: 1, crashed: true, crashCause: { code: 'outOfMemory' }, crashFix: fix as never }));
      expect(await s.testid('crash-fix').textContent()).toBe(label);
      await s.testid('crash-fix').click();
      await expect.poll(() => s.page.evaluate(() => location.hash)).toBe(`#/instance/alpha/${tab}`);
      await s.close();
    }
  });

  it('lists log files and reads the last MiB of one', async () => {
    const s = await openScreen(browser, {
      hash: '#/instance/alpha/logs',
      handlers: {
        ...base,
        instance_logs: { value: [logFile('varu-console.log', 2048), logFile('logs/latest.log', 4_200_000)] },
        instance_log_read: { value: '[… earlier lines not shown …]\n[20:00:00] [Render thread/INFO]: Hello\n' },
      },
    });
    await s.testid('log-file').first().waitFor();
    expect(await s.page.locator('[data-testid=log-file] .fname').allTextContents()).toEqual(['varu-console.log', 'logs/latest.log']);
    await s.page.locator('[data-file="logs/latest.log"]').click();
    expect((await s.waitForCall('instance_log_read'))[0].args).toEqual({ instanceId: 'alpha', file: 'logs/latest.log' });
    await expect.poll(() => s.testid('log-text').textContent()).toContain('[Render thread/INFO]: Hello');
    await s.close();
  });

  for (const size of SIZES)
    it(`keeps up with 50 bursts of 200 console lines at ${size.width}x${size.height}`, async () => {
      const s = await openScreen(browser, { size, hash: '#/instance/alpha/logs', handlers: base });
      await s.testid('console-empty').waitFor();
      await s.page.evaluate(
        ([bursts]) => {
          const fake = (window as unknown as { __FAKE__: { emit(e: string, p: unknown): void } }).__FAKE__;
          for (let b = 0; b < (bursts as number); b++) {
            const lines = Array.from({ length: 200 }, (_, i) => ({ t: 1_800_000_000_000 + b * 200 + i, level: 'info', text: `line ${b * 200 + i}` }));
            fake.emit('game_log', { instanceId: 'alpha', lines });
          }
          // A game of another instance doesn't reach this console.
          fake.emit('game_log', { instanceId: 'beta', lines: [{ t: 1, text: 'other game' }] });
        },
        [50],
      );
      const view = s.testid('console');
      await expect.poll(() => view.getAttribute('data-count')).toBe('10000');
      // Following the end: the newest line is on screen, and only a screenful
      // of rows is in the page.
      await expect.poll(() => view.textContent()).toContain('line 9999');
      const rows = await view.locator('.row').count();
      expect(rows).toBeLessThan(120);
      expect(await view.textContent()).not.toContain('other game');
      await s.screenshot('console');
      await s.close();
    });
});

describe('tasks popover', () => {
  const install = taskRecord({ id: '11', instanceId: 'alpha', title: { code: 'install', params: { name: 'alpha' } }, stage: { code: 'downloadingGame' }, progress: { done: 0, total: 100, unit: 'items' } });

  it('merges events and answers in either order and keeps final records', async () => {
    const s = await openScreen(browser, { handlers: { ...base, instance_repair: { hold: true } } });
    await s.testid('tasks-button').click();
    await s.testid('tasks-popover').waitFor();
    // Event before the answer: the answer's older snapshot doesn't win.
    await s.page.locator('[data-id=alpha]').getByTestId('card-menu').click();
    await s.testid('menu-repair').click();
    await s.waitForCall('instance_repair');
    await s.emit('task', { ...install, progress: { done: 40, total: 100, unit: 'items' } });
    await s.release('instance_repair', { value: { ...install, progress: { done: 10, total: 100, unit: 'items' } } });
    await s.page.waitForTimeout(50);
    expect(await s.testid('task-progress').textContent()).toBe('40 / 100');
    // A final record, then a duplicate final record and a stale running one.
    await s.emit('task', { ...install, state: 'failed', error: { code: 'network', message: 'x', detail: 'GET https://example.org: timed out' } });
    await s.emit('task', { ...install, state: 'done' });
    await s.emit('task', install);
    await expect.poll(() => s.testid('task').getAttribute('data-state')).toBe('failed');
    expect(await s.testid('task-error').textContent()).toBe("The launcher couldn't reach the internet. Check your connection and try again.");
    await s.close();
  });

  it('shows bytes, items and indeterminate progress, and cancels by the string id', async () => {
    const s = await openScreen(browser, {
      handlers: {
        ...base,
        task_cancel: { value: null },
        tasks_list: {
          value: [
            taskRecord({ id: '21', progress: { done: 1_000_000, total: 4_000_000, unit: 'bytes' } }),
            taskRecord({ id: '22', title: { code: 'installMods', params: { count: 3 } }, progress: { done: 1, total: 3, unit: 'items' } }),
            taskRecord({ id: '23', title: { code: 'copy', params: { name: 'Alpha copy' } }, stage: { code: 'copyingFiles' }, progress: { done: 5, unit: 'items' } }),
            taskRecord({ id: '1000000007', title: { code: 'someDevThing' } }),
          ],
        },
      },
    });
    await s.testid('tasks-button').click();
    const row = (id: string) => s.page.locator(`[data-task-id="${id}"]`);
    expect(await row('21').getByTestId('task-progress').textContent()).toBe('1.0 MB / 4.0 MB');
    expect(await row('22').getByTestId('task-progress').textContent()).toBe('1 / 3');
    expect(await row('22').locator('.title').textContent()).toBe('Installing 3 mods');
    expect(await row('23').getByTestId('task-bar').getAttribute('class')).toContain('indeterminate');
    expect(await row('21').getByTestId('task-bar').getAttribute('class')).not.toContain('indeterminate');
    // A dev-host task has no cancel; an unknown title code still reads well.
    expect(await row('1000000007').getByTestId('task-cancel').count()).toBe(0);
    expect(await row('1000000007').locator('.title').textContent()).toBe('Some dev thing');
    await row('22').getByTestId('task-cancel').click();
    expect((await s.waitForCall('task_cancel'))[0].args).toEqual({ taskId: '22' });
    await s.screenshot('tasks');
    await s.close();
  });

  it('shows the speed and the time left of a download as it moves, and its stage in words', async () => {
    const s = await openScreen(browser, { handlers: base });
    // The page's clock moves only when the test moves it, so a loaded
    // machine can't stretch the time between the two events.
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 60_000);
    const task = (done: number) => taskRecord({ id: '31', instanceId: 'alpha', stage: { code: 'downloadingGame' }, progress: { done, total: 40_000_000, unit: 'bytes' } });
    await s.emit('task', task(0));
    await s.testid('tasks-button').click();
    const row = s.page.locator('[data-task-id="31"]');
    await row.waitFor();
    expect(await row.getByTestId('task-stage').textContent()).toBe('Downloading game files');
    // No speed from one sample.
    expect(await row.getByTestId('task-speed').count()).toBe(0);
    // 10 MB half a second later: 20 MB/s, and 30 MB left at that speed.
    await s.page.clock.fastForward(500);
    await s.emit('task', task(10_000_000));
    await expect.poll(async () => Number((await row.getByTestId('task-speed').textContent())?.replace(' MB/s', ''))).toBeCloseTo(20, 0);
    expect(await row.getByTestId('task-left').textContent()).toMatch(/^\d+ s left$/);
    await s.close();
  });

  it('lets the speed of a stalled download fall, and says it waits for the server after five seconds without bytes', async () => {
    const s = await openScreen(browser, { handlers: base });
    // The page's clock moves only when the test moves it.
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 60_000);
    const task = (done: number) => taskRecord({ id: '32', instanceId: 'alpha', stage: { code: 'downloadingGame' }, progress: { done, total: 100_000_000, unit: 'bytes' } });
    await s.emit('task', task(0));
    await s.testid('tasks-button').click();
    const row = s.page.locator('[data-task-id="32"]');
    await row.waitFor();
    const speed = async () => Number((await row.getByTestId('task-speed').textContent())!.replace(' MB/s', ''));
    await s.page.clock.fastForward(1000);
    await s.emit('task', task(10_000_000));
    await expect.poll(speed).toBeCloseTo(10, 0);
    // Two seconds without progress: 10 MB over three seconds.
    await s.page.clock.fastForward(2000);
    await expect.poll(speed).toBeCloseTo(3.3, 0);
    expect(await row.getByTestId('task-waiting').count()).toBe(0);
    // Five seconds since the last bytes: no speed and no time left, a wait.
    await s.page.clock.fastForward(3000);
    await expect.poll(() => row.getByTestId('task-waiting').textContent()).toBe('Waiting for the server…');
    expect(await row.getByTestId('task-speed').count()).toBe(0);
    expect(await row.getByTestId('task-left').count()).toBe(0);
    // Bytes again: the speed is back.
    await s.page.clock.fastForward(1000);
    await s.emit('task', task(14_000_000));
    await expect.poll(() => row.getByTestId('task-waiting').count()).toBe(0);
    expect(await row.getByTestId('task-speed').textContent()).toMatch(/^[1-9][\d.]* [KM]B\/s$/);
    expect(await row.getByTestId('task-again').count()).toBe(0);
    // A cut transfer's bytes dropped to fetch it again: the fall is said
    // beside the count, until the count is back where it was.
    for (const [done, again, shown] of [
      [7_300, true, '7.3 KB / 100 MB'],
      [9_000_000, true, '9.0 MB / 100 MB'],
      [14_000_000, false, '14 MB / 100 MB'],
      [15_000_000, false, '15 MB / 100 MB'],
    ] as const) {
      await s.page.clock.fastForward(1000);
      await s.emit('task', task(done));
      await expect.poll(() => row.getByTestId('task-progress').textContent(), { message: String(done) }).toBe(shown);
      expect(await row.getByTestId('task-again').count(), String(done)).toBe(again ? 1 : 0);
      if (again) expect(await row.getByTestId('task-again').textContent()).toBe('A cut download starts again:');
    }
    await s.close();
  });
});

// The MCP, test-client and bot-test pages: the MCP record and its feed,
// client rows following their events, the spawn dialog's errors and a
// partial spawn, a live view that acks only drawn frames and unwatches on
// leave, a bot test followed from its start to its report, and hostile
// texts kept inert and in their boxes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { SIZES, launchBrowser, openScreen } from './harness';
import {
  TINY_PNG,
  clientInfo,
  commandError,
  devBench,
  devLobby,
  mcpInfo,
  namedError,
  runSummary,
  scenarioEntry,
  screenshotResult,
  serverStats,
  spawnResult,
  targetInfo,
  taskRecord,
  testReport,
  testStatus,
} from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const running = { ...devLobby, state: 'running' };
const HOSTILE = `\u202Eevil\u202C ${'x'.repeat(10_000)}`;
const scenarios = [scenarioEntry({ name: 'smoke' }), scenarioEntry({ name: 'broken', error: 'bots: must be at least 1\nbehaviors[0]: unknown behavior "fly"' }), scenarioEntry({ name: HOSTILE })];

describe('MCP page', () => {
  it('starts the MCP, shows its record with the token masked, copies the commands, stops', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/mcp',
      handlers: devBench({
        dev_mcp_start: [{ error: commandError('dev_mcp_failed', 'The Dev MCP couldn\'t listen.', { detail: 'port 25790: address in use' }) }, { value: mcpInfo() }],
        dev_mcp_stop: { value: null },
        copy_text: { value: null },
        dev_targets_list: { value: [targetInfo({ id: 'lobby', state: 'running', tools: 31, version: '1.21.4' }), targetInfo({ id: 'c1', kind: 'test_client', error: 'Steward doesn\'t answer' })] },
      }),
    });
    await s.testid('mcp-off').waitFor();
    await s.testid('mcp-start').click();
    await expect.poll(() => s.testid('mcp-failed').textContent()).toContain('couldn\'t listen');
    await s.testid('mcp-start').click();
    await expect.poll(() => s.testid('mcp-url').textContent()).toBe('http://127.0.0.1:25790/mcp');
    // The token is nowhere on the page, the Claude Code line included.
    expect(await s.page.content()).not.toContain('mcp-secret-1');
    expect(await s.testid('mcp-claude').textContent()).toContain('--header "Authorization: Bearer ••••');
    await s.testid('mcp-token-reveal').click();
    expect(await s.testid('mcp-token').textContent()).toBe('mcp-secret-1');
    expect(await s.testid('mcp-claude').textContent()).not.toContain('mcp-secret-1');
    // Only Copy takes the secret.
    await s.testid('mcp-copy-claude').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: mcpInfo().claudeCommand });
    // Each Copy says when it copied.
    await expect.poll(() => s.testid('mcp-copy-claude').textContent()).toBe('Copied');
    expect(await s.testid('mcp-copy-stdio').textContent()).toBe('Copy');
    await s.testid('mcp-copy-stdio').click();
    expect((await s.waitForCall('copy_text', 2))[1].args).toEqual({ text: '/home/player/.local/bin/varu dev mcp' });
    await expect.poll(() => s.testid('mcp-copy-stdio').textContent()).toBe('Copied');
    expect(await s.testid('mcp-copy-claude').textContent()).toBe('Copy');
    expect(await s.testid('mcp-target').count()).toBe(2);
    expect(await s.page.locator('[data-testid=mcp-target][data-id=c1] [data-testid=mcp-target-error]').textContent()).toBe('Steward doesn\'t answer');
    await s.testid('mcp-targets-refresh').click();
    await s.waitForCall('dev_targets_list', 2);
    await s.testid('mcp-stop').click();
    await s.testid('mcp-off').waitFor();
    expect(await s.testid('mcp-token').count()).toBe(0);
    expect((await s.calls('presence_page')).at(-1)!.args).toEqual({ page: 'dev' });
    await s.close();
  });

  it('keeps the feed for the session: calls made while the page is left are there on return', async () => {
    const s = await openScreen(browser, { hash: '#/dev/mcp', handlers: devBench({ dev_mcp_info: { value: mcpInfo() } }) });
    await s.testid('mcp-url').waitFor();
    const callAt = (i: number) => ({ tool: `tool_${i}`, ok: true, ms: 3, t: 1767038400000 + i * 1000 });
    for (let i = 0; i < 3; i++) await s.emit('dev_mcp_call', callAt(i));
    await expect.poll(() => s.testid('mcp-feed-count').textContent()).toBe('3');
    await s.page.evaluate(() => (location.hash = '#/dev/clients'));
    await s.testid('mcp-feed').waitFor({ state: 'detached' });
    for (let i = 3; i < 5; i++) await s.emit('dev_mcp_call', callAt(i));
    await s.page.evaluate(() => (location.hash = '#/dev/mcp'));
    await expect.poll(() => s.testid('mcp-feed-count').textContent()).toBe('5');
    expect(await s.testid('mcp-call').allTextContents()).toEqual(expect.arrayContaining([expect.stringContaining('tool_0'), expect.stringContaining('tool_4')]));
    await s.close();
  });

  it('keeps the newest 500 calls of a busy feed, following the end', async () => {
    const s = await openScreen(browser, { hash: '#/dev/mcp', handlers: devBench({ dev_mcp_info: { value: mcpInfo() } }) });
    await s.testid('mcp-url').waitFor();
    // Ten calls a second for a minute, as the host relays them.
    for (let i = 0; i < 600; i++) await s.emit('dev_mcp_call', { tool: i % 7 === 0 ? 'dev_server_start' : 'dev_status', ok: i % 7 !== 0, ms: i % 50, t: 1767038400000 + i * 100, ...(i % 7 === 0 ? { serverId: 'lobby' } : {}) });
    await expect.poll(() => s.testid('mcp-feed-count').textContent()).toBe('500');
    await expect.poll(() => s.testid('mcp-call').last().textContent()).toContain('dev_status');
    expect(await s.testid('mcp-call').count()).toBeLessThan(60);
    await s.close();
  });
});

describe('test clients page', () => {
  it('follows the list, states and figures, stops one and, after asking, all', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/clients',
      handlers: devBench({
        dev_clients_list: [{ value: [clientInfo({ id: 'c1', name: 'Tester1' })] }, { value: [] }],
        dev_clients_stop: [{ error: commandError('dev_unknown_client', 'There\'s no test client "c1": dev_status lists them.') }, { value: ['c2'] }],
      }),
    });
    await s.testid('client-row').waitFor();
    await s.emit('dev_clients_changed', [clientInfo({ id: 'c1', name: 'Tester1' }), clientInfo({ id: 'c2', name: 'Tester2', owner: 'agent', sandbox: 'systemd' })]);
    await expect.poll(() => s.testid('client-row').count()).toBe(2);
    await s.emit('dev_client_state', { clientId: 'c2', state: 'in_game', pid: 777, launchMs: 5300 });
    const c2 = s.page.locator('[data-testid=client-row][data-id=c2]');
    await expect.poll(() => c2.getAttribute('data-state')).toBe('in_game');
    expect(await c2.textContent()).toContain('777');
    expect(await s.page.locator('[data-testid=client-row][data-id=c1]').getAttribute('data-state')).toBe('launching');
    await s.emit('dev_client_stats', { clientId: 'c2', sample: serverStats({ t: 1767038401000, cpu: 42.4, rssMb: 812 }) });
    await expect.poll(() => c2.locator('[data-testid=client-figures]').textContent()).toBe('812 MiB · 42%');
    // A client the host no longer knows refreshes the list.
    await s.page.locator('[data-testid=client-row][data-id=c1] [data-testid=client-stop]').click();
    expect((await s.waitForCall('dev_clients_stop'))[0].args).toEqual({ clientId: 'c1' });
    await s.waitForCall('dev_clients_list', 2);
    await s.emit('dev_clients_changed', [clientInfo({ id: 'c2', name: 'Tester2' })]);
    await s.testid('clients-stop-all').click();
    await s.testid('clients-stop-all-confirm').waitFor();
    expect(await s.calls('dev_clients_stop')).toHaveLength(1);
    await s.testid('clients-stop-all-go').click();
    expect((await s.waitForCall('dev_clients_stop', 2))[1].args).toEqual({});
    await s.close();
  });

  const ERRORS: [string, string, string][] = [
    ['dev_budget', 'Not enough memory: 1.2 GiB free, 2.0 GiB needed, floor 4.0 GiB.', 'Not enough memory: 1.2 GiB free'],
    ['dev_client_exists', 'A client called Tester1 already runs.', 'already has this name'],
    ['dev_server_not_running', 'lobby is stopped.', 'isn\'t running'],
    ['dev_server_online_mode', 'online-mode=true', 'online mode'],
    ['dev_client_backend', 'backend', 'target its proxy'],
    ['dev_client_version', 'no version', 'Say which Minecraft version'],
    ['steward_client_missing', 'missing', 'Steward\'s client mod wasn\'t found'],
    ['steward_client_version', 'for 1.20', 'for another Minecraft version'],
    ['dev_clients_unavailable', 'not here', 'aren\'t available'],
  ];
  // The part of an element the dialog's body shows (0..1).
  const shownPart = (s: Awaited<ReturnType<typeof openScreen>>, testid: string) =>
    s.testid(testid).evaluate((el) => {
      const box = el.getBoundingClientRect();
      const body = el.closest('.body')!.getBoundingClientRect();
      const top = Math.max(box.top, body.top, 0);
      const bottom = Math.min(box.bottom, body.bottom, window.innerHeight);
      return box.height > 0 ? Math.max(0, bottom - top) / box.height : 0;
    });
  it('shows each spawn refusal in the dialog, in view at 960x600, and keeps what was typed', async () => {
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/dev/clients',
      handlers: devBench({ dev_servers_list: { value: [running, { ...devLobby, id: 'game', name: 'Game' }] }, dev_clients_spawn: ERRORS.map(([code, message]) => ({ error: commandError(code, message, { detail: `detail of ${code}` }) })) }),
    });
    await s.testid('clients-spawn').click();
    await s.testid('spawn-dialog').waitFor();
    // Only running servers are targets; another address is typed.
    expect(await s.testid('spawn-target').locator('option').allTextContents()).toEqual(['Lobby', 'Another address (host:port)']);
    await s.testid('spawn-count').fill('3');
    await s.testid('spawn-heap').fill('768');
    await s.testid('spawn-packs').selectOption('load');
    for (const [i, [code, , words]] of ERRORS.entries()) {
      await s.testid('spawn-go').click();
      await s.waitForCall('dev_clients_spawn', i + 1);
      await expect.poll(() => s.testid('spawn-error').getAttribute('data-code')).toBe(code);
      expect(await s.testid('spawn-error').textContent()).toContain(words);
      expect(await s.testid('spawn-floor-link').count()).toBe(code === 'dev_budget' ? 1 : 0);
      expect(await s.testid('spawn-setting-link').count()).toBe(code.startsWith('steward_client') ? 1 : 0);
      expect(await shownPart(s, 'spawn-error')).toBe(1);
    }
    expect((await s.calls('dev_clients_spawn')).at(-1)!.args).toEqual({ request: { target: 'lobby', count: 3, heapMb: 768, packs: 'load' } });
    expect(await s.testid('spawn-count').inputValue()).toBe('3');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });

  it('leads from the Steward client error to its setting, focused', async () => {
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/dev/clients',
      handlers: devBench({ dev_servers_list: { value: [running] }, dev_clients_spawn: { error: commandError('steward_client_missing', 'missing') } }),
    });
    await s.testid('clients-spawn').click();
    await s.testid('spawn-go').click();
    await s.testid('spawn-setting-link').click();
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('dev-set-stewardClientJar');
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
    expect(await s.testid('spawn-dialog').count()).toBe(0);
    await s.close();
  });

  it('shows the template task and clients while the spawn runs, then the partial result; never sends twice', async () => {
    const s = await openScreen(browser, { hash: '#/dev/clients', handlers: devBench({ dev_servers_list: { value: [running] }, dev_clients_spawn: { hold: true } }) });
    await s.testid('clients-spawn').click();
    await s.testid('spawn-mode-names').check();
    await s.testid('spawn-names').fill('Alice, Bob');
    await s.testid('spawn-go').click();
    await s.waitForCall('dev_clients_spawn');
    expect(await s.testid('spawn-go').isDisabled()).toBe(true);
    expect(await shownPart(s, 'spawn-progress')).toBeGreaterThan(0.5);
    await s.testid('spawn-go').click({ force: true });
    const task = taskRecord({ id: '1000000007', kind: 'dev_clients_template', title: { code: 'prepareTestClients', params: { minecraft: '1.21.4' } }, stage: { code: 'installingMod', params: { name: 'fabric-api' } }, state: 'running' });
    await s.emit('task', task);
    await expect.poll(() => s.testid('spawn-progress').textContent()).toContain('Preparing the test clients for Minecraft 1.21.4');
    expect(await s.testid('spawn-progress').locator('button').count()).toBe(0);
    await s.emit('dev_clients_changed', [clientInfo({ id: 'alice', name: 'Alice' })]);
    await expect.poll(() => s.testid('spawn-appearing').textContent()).toContain('Alice');
    await s.release('dev_clients_spawn', {
      value: spawnResult({ clients: [clientInfo({ id: 'alice', name: 'Alice', state: 'in_game' })], failed: [namedError({ name: 'Bob', code: 'dev_client_exists', message: 'A client called Bob already runs.', detail: 'pid 4711' })] }),
    });
    await expect.poll(() => s.testid('spawn-client').allTextContents()).toEqual(['Alice · In game']);
    expect(await s.testid('spawn-failure').textContent()).toContain('Bob');
    expect(await s.testid('spawn-failure').getAttribute('data-code')).toBe('dev_client_exists');
    expect(await s.calls('dev_clients_spawn')).toHaveLength(1);
    expect((await s.calls('dev_clients_spawn'))[0].args).toEqual({ request: { target: 'lobby', names: ['Alice', 'Bob'] } });
    await s.close();
  });
});

// A frame as the launcher sends it: the 8-byte big-endian time, then the picture.
function frame(t: number, picture = Buffer.from(TINY_PNG.split(',')[1], 'base64')): string {
  const head = Buffer.alloc(8);
  head.writeBigUInt64BE(BigInt(t));
  return Buffer.concat([head, picture]).toString('base64');
}

describe('client page', () => {
  it('charts the history then events, shows a screenshot, and runs a tool with checked arguments', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/clients/c1',
      handlers: devBench({
        dev_clients_list: { value: [clientInfo({ id: 'c1', name: 'Tester1', state: 'in_game' })] },
        dev_client_stats: { value: [1, 2, 3].map((i) => serverStats({ t: 1767038400000 + i * 1000, rssMb: 700 + i, cpu: 10 })) },
        dev_client_screenshot: [{ error: commandError('dev_client_not_ready', 'still starting') }, { value: screenshotResult() }],
        dev_client_call: [
          { value: { tools: [{ name: 'client_chat' }, { name: 'client_look' }] } },
          { error: commandError('steward_tool_error', 'The tool failed: <img src=x onerror=alert(1)>') },
          { value: { content: [{ type: 'text', text: '<script>alert(1)</script> said hi' }, { type: 'image', mimeType: 'image/png', data: TINY_PNG.split(',')[1] }] } },
        ],
      }),
    });
    await expect.poll(() => s.testid('client-samples').textContent()).toBe('3 samples');
    await s.emit('dev_client_stats', { clientId: 'c1', sample: serverStats({ t: 1767038404000, rssMb: 710 }) });
    await expect.poll(() => s.testid('client-samples').textContent()).toBe('4 samples');
    // Still starting: a notice with a retry, which takes the picture.
    await s.testid('client-screenshot').click();
    await s.testid('client-retry').click();
    await s.waitForCall('dev_client_screenshot', 2);
    await expect.poll(() => s.testid('client-shot-image').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBe(2);
    await s.testid('client-tools-list').click();
    expect((await s.waitForCall('dev_client_call'))[0].args).toEqual({ clientId: 'c1' });
    await expect.poll(() => s.testid('client-tool').locator('option').allTextContents()).toEqual(['client_chat', 'client_look']);
    await s.testid('client-tool-args').fill('{"message": ');
    await s.testid('client-tool-run').click();
    await s.testid('client-args-error').waitFor();
    expect(await s.calls('dev_client_call')).toHaveLength(1);
    await s.testid('client-tool-args').fill('{"message": "hi"}');
    await s.testid('client-tool-run').click();
    await expect.poll(() => s.testid('client-tool-error').textContent()).toContain('reported an error');
    await s.testid('client-tool-run').click();
    expect((await s.waitForCall('dev_client_call', 3))[2].args).toEqual({ clientId: 'c1', tool: 'client_chat', arguments: { message: 'hi' } });
    await expect.poll(() => s.testid('client-tool-text').textContent()).toBe('<script>alert(1)</script> said hi');
    expect(await s.page.locator('[data-testid=client-tool-answer] script').count()).toBe(0);
    await s.testid('client-tool-image').waitFor();
    await s.close();
  });

  it('draws each frame before its ack, shows the end, and unwatches on leave', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/clients/c1',
      handlers: devBench({
        dev_clients_list: { value: [clientInfo({ id: 'c1', state: 'in_game' })] },
        dev_client_stats: { value: [] },
        dev_client_watch: [{ value: 41 }, { error: commandError('dev_client_stream_busy', 'busy') }, { value: 43 }],
        dev_client_watch_ack: { value: null },
        dev_client_unwatch: { value: null },
      }),
    });
    await s.testid('live-start').click();
    const [watch] = await s.waitForCall('dev_client_watch');
    const channel = watch.args.onFrame as number;
    expect(watch.args).toMatchObject({ clientId: 'c1' });
    await s.testid('live-stop').waitFor();
    await s.emit('dev_client_frame', { channel: channel + 1, frame: frame(1) });
    await s.emit('dev_client_frame', { channel, frame: frame(1767038400000) });
    await expect.poll(() => s.testid('live-canvas').getAttribute('data-drawn')).toBe('1');
    const acks = await s.waitForCall('dev_client_watch_ack');
    expect(acks.map((a) => a.args)).toEqual([{ watchId: 41 }]);
    expect(await s.testid('live-canvas').evaluate((c: HTMLCanvasElement) => [c.width, c.height, c.dataset.time])).toEqual([2, 1, '1767038400000']);
    // Decoded and drawn off the page's thread.
    expect(await s.testid('live-canvas').getAttribute('data-painter')).toBe('worker');
    await s.emit('dev_client_frame', { channel, frame: frame(1767038400200) });
    await expect.poll(() => s.testid('live-canvas').getAttribute('data-drawn')).toBe('2');
    await s.waitForCall('dev_client_watch_ack', 2);
    // Frames without a picture (too short for the time) or with one that
    // can't be decoded aren't drawn, but are acknowledged: the view goes on.
    await s.emit('dev_client_frame', { channel, frame: Buffer.from('short').toString('base64') });
    await s.waitForCall('dev_client_watch_ack', 3);
    await s.emit('dev_client_frame', { channel, frame: frame(1767038400300, Buffer.from('not a picture')) });
    await s.waitForCall('dev_client_watch_ack', 4);
    expect(await s.testid('live-canvas').getAttribute('data-drawn')).toBe('2');
    await s.emit('dev_client_frame', { channel, end: { ended: 'error', message: 'The client stopped streaming.' } });
    await expect.poll(() => s.testid('live-ended').textContent()).toBe('The client stopped streaming.');
    // A refused watch ends the view with its sentence.
    await s.testid('live-start').click();
    await expect.poll(() => s.testid('live-ended').textContent()).toContain('already sends 4 live views');
    await s.testid('live-start').click();
    await s.waitForCall('dev_client_watch', 3);
    await s.testid('live-stop').waitFor();
    await s.page.evaluate(() => (location.hash = '#/dev/clients'));
    expect((await s.waitForCall('dev_client_unwatch'))[0].args).toEqual({ watchId: 43 });
    expect(await s.calls('dev_client_watch_ack')).toHaveLength(4);
    await s.close();
  });
});

describe('bot tests page', () => {

  it('runs pasted JSON after checking it, follows the run, cancels, and renders the report inert', async () => {
    const hostile = '# Bot test smoke: PASSED\n\n<script>window.__ran = 1</script><img src=x onerror="window.__ran = 2"> [x](javascript:window.__ran=3)\n\n| bot | verdict |\n|---|---|\n| Bot1 | passed |';
    const s = await openScreen(browser, {
      hash: '#/dev/tests',
      handlers: devBench({
        dev_tests_list: { value: { scenarios, runs: [runSummary({ id: 'r0' })] } },
        dev_test_status: { error: commandError('dev_test_none', 'No bot test is running.') },
        dev_test_run: [{ hold: true }, { error: commandError('dev_test_busy', 'A bot test is already running (r1, smoke): wait for it or cancel it.') }],
        dev_test_cancel: { value: testStatus({ phase: 'running', canceling: true }) },
        dev_test_report: { value: testReport(hostile) },
      }),
    });
    await s.testid('tests-scenario').first().waitFor();
    expect(await s.testid('tests-scenario-error').allTextContents()).toEqual(['bots: must be at least 1', 'behaviors[0]: unknown behavior "fly"']);
    await s.testid('tests-source-json').check();
    await s.testid('tests-json').fill('{"server": "lobby", "bots": 1,');
    await s.testid('tests-run').click();
    await s.testid('tests-json-error').waitFor();
    expect(await s.calls('dev_test_run')).toHaveLength(0);
    await s.testid('tests-json').fill('{"server": "lobby", "bots": 1, "duration_s": 5, "behaviors": [{"wander": {}}]}');
    await s.testid('tests-duration').fill('5');
    await s.testid('tests-run').click();
    expect((await s.waitForCall('dev_test_run'))[0].args).toEqual({ request: { scenario: { server: 'lobby', bots: 1, duration_s: 5, behaviors: [{ wander: {} }] }, durationS: 5 } });
    // The running event comes before the call's answer; the answer doesn't take the view back.
    const endsMs = Date.now() + 65_000;
    await s.emit('dev_test', testStatus({ phase: 'running', endsMs, bots: [{ name: 'Bot1', behavior: 'wander', state: 'in_game', behaviorState: 'running', clientId: 'c1' }], serverNow: serverStats({ t: 1, tps: 19.8, mspt: 12 }) }));
    await s.release('dev_test_run', { value: testStatus({ phase: 'spawning' }) });
    await expect.poll(() => s.testid('tests-run-view').getAttribute('data-phase')).toBe('running');
    await expect.poll(() => s.testid('tests-countdown').textContent()).toMatch(/Ends in 1:0[0-5]/);
    expect(await s.testid('tests-bot').textContent()).toContain('In game');
    expect(await s.testid('tests-server-now').textContent()).toContain('TPS 19.8');
    // Run again while it runs: the host refuses, and the running run stays in view.
    await s.testid('tests-run').click();
    await expect.poll(() => s.testid('tests-run-error').getAttribute('data-code')).toBe('dev_test_busy');
    expect(await s.testid('tests-run-view').getAttribute('data-phase')).toBe('running');
    await s.testid('tests-cancel').click();
    expect((await s.waitForCall('dev_test_cancel'))[0].args).toEqual({ runId: 'r1' });
    await s.testid('tests-canceling').waitFor();
    await s.emit('dev_test', testStatus({ phase: 'done', verdict: 'passed', summary: 'PASSED: 1/1 bots passed, 0 disconnects, 0 stalls' }));
    await expect.poll(() => s.testid('tests-verdict').textContent()).toBe('PASSED');
    // The notice that no test had run yet goes with the run; a pass has a badge of its own.
    expect(await s.testid('bench-notice').count()).toBe(0);
    const plain = await s.testid('tests-phase').evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(await s.testid('tests-verdict').evaluate((e) => getComputedStyle(e).backgroundColor)).not.toBe(plain);
    expect(await s.testid('tests-past-run').first().textContent()).not.toMatch(/\d{4}-\d\d-\d\dT/);
    expect((await s.waitForCall('dev_test_report'))[0].args).toEqual({ runId: 'r1' });
    await s.testid('tests-report-body').locator('table').waitFor();
    expect(await s.testid('tests-report-body').locator('script, [onerror], a[href^="javascript"]').count()).toBe(0);
    expect(await s.page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
    await s.testid('tests-report-json').click();
    await s.testid('tests-chart-tps').waitFor();
    await s.testid('tests-chart-mspt').waitFor();
    await s.close();
  });

  it('says nothing of "no test yet" once a first run has ended: the notice goes, the past runs and the bench card list it', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/tests',
      handlers: devBench({
        dev_tests_list: [{ value: { scenarios: [], runs: [] } }, { value: { scenarios: [], runs: [runSummary({ id: 'r1' })] } }],
        dev_test_status: { error: commandError('dev_test_no_report', 'No bot test has finished yet: varu dev test run <scenario>.') },
        dev_test_run: { value: testStatus({ phase: 'spawning' }) },
        dev_test_report: { value: testReport('# Bot test smoke: PASSED') },
      }),
    });
    await s.testid('bench-notice').waitFor();
    expect(await s.testid('tests-runs').textContent()).toContain('None yet.');
    await s.testid('tests-source-json').check();
    await s.testid('tests-json').fill('{"server": "lobby", "bots": 1, "duration_s": 5, "behaviors": [{"wander": {}}]}');
    await s.testid('tests-run').click();
    await s.waitForCall('dev_test_run');
    await s.emit('dev_test', testStatus({ phase: 'running', endsMs: Date.now() + 5000 }));
    await expect.poll(() => s.testid('tests-run-view').getAttribute('data-phase')).toBe('running');
    await s.emit('dev_test', testStatus({ phase: 'done', verdict: 'passed', summary: 'PASSED: 1/1 bots passed, 0 disconnects, 0 stalls' }));
    await s.testid('tests-report-body').waitFor();
    await expect.poll(() => s.testid('tests-past-run').count()).toBe(1);
    expect(await s.testid('tests-runs').textContent()).not.toContain('None yet.');
    expect(await s.testid('bench-notice').count()).toBe(0);
    // The bench's card counts the run, though no scenario is listed.
    await s.set('dev_tests_list', { value: { scenarios: [], runs: [runSummary({ id: 'r1' })] } });
    await s.page.goto(s.page.url().replace(/#.*$/, '#/dev'));
    await expect.poll(() => s.testid('dev-tests-runs').textContent()).toBe('1 past run');
    expect(await s.testid('dev-tests').textContent()).not.toContain('None yet.');
    await s.close();
  });

  it.each([
    ['dev_test_busy', 'A bot test is already running (r7, smoke): wait for it or cancel it.', undefined, ['A bot test is already running (r7, smoke)']],
    ['dev_test_invalid', 'The scenario has mistakes.', 'bots: must be at least 1\nbehaviors[0].wander.radius: must be a number', ['bots: must be at least 1', 'behaviors[0].wander.radius: must be a number']],
    ['dev_test_unknown', 'There\'s no scenario "smok".', 'scenarios: smoke, broken', ['There\'s no scenario "smok".', 'scenarios: smoke, broken']],
    ['dev_test_ambiguous', 'Several scenarios are called "smoke": give the file.', '/w/a/tests/smoke.json\n/w/b/tests/smoke.json', ['/w/a/tests/smoke.json', '/w/b/tests/smoke.json']],
  ])('words %s in place', async (code, message, detail, shown) => {
    const s = await openScreen(browser, {
      hash: '#/dev/tests',
      handlers: devBench({
        dev_tests_list: { value: { scenarios, runs: [] } },
        dev_test_status: [{ error: commandError('dev_test_none', 'No bot test is running.') }, { value: testStatus({ id: 'r7', phase: 'running' }) }],
        dev_test_run: { error: commandError(code, message, detail ? { detail } : {}) },
      }),
    });
    await s.testid('tests-name').fill('smok');
    await s.testid('tests-run').click();
    await expect.poll(() => s.testid('tests-run-error').getAttribute('data-code')).toBe(code);
    const text = await s.testid('tests-run-error').textContent();
    for (const line of shown) expect(text).toContain(line);
    if (code === 'dev_test_busy') {
      await s.testid('tests-open-running').click();
      await expect.poll(() => s.testid('tests-run-view').getAttribute('data-phase')).toBe('running');
    }
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });
});

// Each table cell that isn't where its heading (or headings, for a cell
// spanning several) is, as "table row col: cell x..x, heading x..x".
function cellsOffTheirHeadings(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const off: string[] = [];
    document.querySelectorAll('table').forEach((table, ti) => {
      const heads = [...table.querySelectorAll('thead tr:first-child th')].map((h) => h.getBoundingClientRect());
      if (heads.length === 0) return;
      table.querySelectorAll('tbody tr').forEach((tr, ri) => {
        let col = 0;
        for (const cell of tr.children as HTMLCollectionOf<HTMLTableCellElement>) {
          const span = cell.colSpan || 1;
          const box = cell.getBoundingClientRect();
          const left = heads[col]?.left ?? NaN;
          const right = heads[Math.min(col + span, heads.length) - 1]?.right ?? NaN;
          if (!(Math.abs(box.left - left) <= 1 && Math.abs(box.right - right) <= 1))
            off.push(`table ${ti} row ${ri} col ${col}: cell ${Math.round(box.left)}..${Math.round(box.right)}, heading ${Math.round(left)}..${Math.round(right)}`);
          col += span;
        }
      });
    });
    return off;
  });
}

describe('host trouble and layout', () => {
  it('keeps the page with a banner and Retry when the host is gone, and offers dev mode when off', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/clients',
      handlers: devBench({
        dev_clients_list: [{ value: [clientInfo({ id: 'c1', name: 'Tester1' })] }, { error: commandError('dev_host_lost', 'The dev host stopped answering.') }, { error: commandError('dev_mode_off', 'Dev mode is off.') }],
      }),
    });
    await s.testid('client-row').waitFor();
    await s.testid('clients-refresh').click();
    await s.testid('bench-host-down').waitFor();
    expect(await s.testid('client-row').count()).toBe(1);
    await s.testid('bench-retry').click();
    await s.testid('dev-mode-off').waitFor();
    await s.close();
  });

  it('takes the banner of a host that isn\'t answering away once it answers again', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/clients',
      handlers: devBench({ dev_clients_list: [{ value: [clientInfo({ id: 'c1', name: 'Tester1' })] }, { hold: true }], dev_host_info: { hold: true } }),
    });
    await s.testid('client-row').waitFor();
    await s.testid('clients-refresh').click();
    await expect.poll(() => s.testid('bench-host-down').textContent(), { timeout: 20_000 }).toContain('The dev host isn\'t answering.');
    // The host goes on (a stopped host let go): the probe it left unanswered is answered late.
    await s.release('dev_host_info', { value: null });
    await s.testid('bench-host-down').waitFor({ state: 'detached' });
    expect(await s.testid('client-row').count()).toBe(1);
    await s.close();
  });

  for (const size of SIZES) {
    it(`holds hostile names in their rows at ${size.width}x${size.height}`, async () => {
      const hostileClient = clientInfo({ id: 'c1', name: HOSTILE, target: HOSTILE, owner: HOSTILE, error: HOSTILE, stats: serverStats({ t: 1, rssMb: 900, cpu: 3 }) });
      const pages: [string, Record<string, unknown>, string][] = [
        ['#/dev/clients', {}, 'client-row'],
        ['#/dev/tests', { dev_test_status: { value: testStatus({ scenario: HOSTILE, phase: 'running', summary: HOSTILE, bots: [{ name: HOSTILE, behavior: HOSTILE, state: 'in_game', behaviorState: 'running', note: HOSTILE }] }) } }, 'tests-bot'],
        ['#/dev/mcp', { dev_mcp_info: { value: mcpInfo({ claudeCommand: HOSTILE }) }, dev_targets_list: { value: [targetInfo({ id: 'c1', name: HOSTILE, error: HOSTILE })] } }, 'mcp-target'],
      ];
      for (const [hash, more, row] of pages) {
        const s = await openScreen(browser, {
          size,
          hash,
          handlers: devBench({ dev_clients_list: { value: [hostileClient] }, dev_tests_list: { value: { scenarios, runs: [runSummary({ id: 'r0', summary: HOSTILE })] } }, ...more }),
        });
        await s.testid('bench-page').waitFor();
        await s.page.waitForFunction(() => document.body.textContent!.includes('evil'));
        await s.testid(row).first().waitFor();
        await s.expectNoHorizontalOverflow();
        expect(await cellsOffTheirHeadings(s.page)).toEqual([]);
        await s.screenshot(`dev-${hash.split('/')[2]}`);
        await s.close();
      }
    });
  }
});

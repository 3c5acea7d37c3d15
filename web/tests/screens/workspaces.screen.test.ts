// Workspaces on the dev bench: the list and its relayed replacement, adding
// a folder through the proposed manifest (its check problems at their line,
// an existing manifest overwritten only when confirmed, a failed save that
// keeps the text), a workspace's actions with their live output by run id,
// profiles, settings with a masked secret, deploys, client mods, sharing,
// the server page's deploy report, and hostile texts kept as text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import type { ServerStep } from '../../src/lib/types';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import {
  actionInfo,
  actionResult,
  checkResult,
  commandError,
  deployRecord,
  deployResult,
  devBench,
  devLobby,
  modsInstall,
  paramInfo,
  profileRun,
  profileStep,
  settingEntry,
  settingsApply,
  settingsPlan,
  settingsSet,
  settingsView,
  shareStatus,
  summary,
  workspaceProposal,
  workspaceSummary,
} from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const MASK = '\u2022'.repeat(8);
const shop = workspaceSummary({
  envFiles: ['.env'],
  groups: ['network'],
  actions: [
    actionInfo({ name: 'seed', description: 'Fill the shop with test items', params: ['kind', 'world'], run: 'sh scripts/seed.sh {kind} {world} {args}' }),
    actionInfo({ name: 'wipe', params: [], perServer: true, stopped: true, run: 'sh scripts/wipe.sh {id}' }),
    actionInfo({ name: 'deploy', params: ['project'], run: 'varu dev deploy {project} {args}' }),
  ],
  params: [paramInfo({ name: 'kind', values: ['tools', 'food'] }), paramInfo({ name: 'world', dynamic: true }), paramInfo({ name: 'project', values: ['mods/*', 'shop-plugin', 'shop-mod'] })],
  profiles: [
    { name: 'all', description: 'Everything', servers: ['lobby', 'game'] },
    { name: 'lobby-only', servers: ['lobby'] },
  ],
  settings: 3,
  clientMods: 1,
  shareRelay: 'relay.example:7000',
});
// The bench's own server has the id another workspace's server would
// have had: it is held apart by its record's workspace.
const wsServers = [
  { ...devLobby, id: 'lobby', name: 'lobby', workspace: 'shop' },
  { ...devLobby, id: 'game', name: 'game', workspace: 'shop', state: 'running' },
  { ...devLobby, id: 'shop2:lobby', name: 'lobby', workspace: 'shop2' },
  { ...devLobby, id: 'hub', name: 'Hub' },
];
const bench = (more: Record<string, unknown> = {}) => devBench({ dev_workspaces_list: { value: [shop] }, dev_servers_list: { value: wsServers }, ...more });

function ws(s: Screen, id: string, tab: string) {
  return s.page.goto(s.page.url().replace(/#.*$/, `#/dev/workspace/${id}/${tab}`));
}

describe('workspaces list', () => {
  it('shows each card, follows the relayed list, reloads, and removes after a confirm naming the servers to stop', async () => {
    const broken = workspaceSummary({ id: 'old', name: 'Old', root: '/srv/old', servers: [], error: 'varu-dev.yml: servers[0].path: no such folder' });
    const kept = workspaceSummary({ id: 'kept', name: 'Kept one', kept: true });
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({
        dev_workspaces_list: { value: [shop, broken] },
        dev_workspace_reload: { value: [shop] },
        dev_workspace_remove: [{ error: commandError('dev_server_running', "Stop the workspace's servers first.", { detail: 'shop:lobby, shop:game' }) }, { value: null }],
      }),
    });
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(2);
    const card = s.page.locator('[data-testid=dev-ws-card][data-id=shop]');
    expect(await card.getByTestId('dev-ws-name').textContent()).toBe('Shop network');
    expect(await card.getByTestId('dev-ws-root').textContent()).toBe('/home/player/code/shop');
    expect(await card.getByTestId('dev-ws-servers').textContent()).toBe('lobby, game');
    expect(await card.getByTestId('dev-ws-env').textContent()).toBe('.env');
    expect(await card.textContent()).toContain('network');
    // The failed one in words, the host's text behind Details.
    const bad = s.page.locator('[data-testid=dev-ws-card][data-id=old]');
    expect(await bad.getByTestId('dev-ws-error').textContent()).toContain("can't be used");
    await bad.getByTestId('details-toggle').click();
    expect(await bad.getByTestId('error-detail').textContent()).toBe('varu-dev.yml: servers[0].path: no such folder');

    await s.emit('dev_workspaces_changed', [shop, kept]);
    await expect.poll(() => s.page.locator('[data-testid=dev-ws-card][data-id=kept] [data-testid=dev-ws-kept]').count()).toBe(1);
    expect(await s.page.locator('[data-testid=dev-ws-card][data-id=old]').count()).toBe(0);

    await s.testid('dev-ws-reload').click();
    await s.waitForCall('dev_workspace_reload');
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(1);

    await card.getByTestId('dev-ws-remove').click();
    await s.testid('dev-ws-remove-go').click();
    expect((await s.waitForCall('dev_workspace_remove'))[0].args).toEqual({ workspaceId: 'shop' });
    await expect.poll(() => s.testid('dev-ws-remove-error').textContent()).toBe('Stop these servers first: shop:lobby, shop:game.');
    await s.testid('dev-ws-remove-go').click();
    await s.waitForCall('dev_workspace_remove', 2);
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(0);
    await s.close();
  });

  it('shows a manifest mistake inline by its key, line and column, on the card, the page and an added folder', async () => {
    const typed = workspaceSummary({
      id: 'typed',
      name: '/srv/typed',
      root: '/srv/typed',
      servers: [],
      error: 'varu-dev.yml isn\'t valid: invalid type: string "1,", expected u32.',
      errorParams: { key: 'version', line: 1, column: 1, problem: 'invalid type: string "1,", expected u32', expected: 'u32' },
    });
    const syntax = workspaceSummary({
      id: 'syntax',
      name: '/srv/syntax',
      root: '/srv/syntax',
      servers: [],
      error: 'varu-dev.yml isn\'t valid YAML.',
      errorParams: { line: 2, column: 4, problem: 'mapping values are not allowed in this context' },
    });
    const jars = 'deploy.plugins.jars "../outside/*.jar" must be a path inside the workspace';
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({
        dev_workspaces_list: { value: [typed, syntax] },
        dev_workspace_add: {
          error: commandError('dev_manifest_invalid', `varu-dev.yml isn't valid: ${jars}.`, {
            params: { key: 'deploy.plugins.jars[1]', line: 3, column: 26, problem: jars },
          }),
        },
      }),
    });
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(2);
    const card = (id: string) => s.page.locator(`[data-testid=dev-ws-card][data-id=${id}]`);
    expect(await card('typed').getByTestId('dev-ws-mistake').textContent()).toBe('version, line 1, column 1: expected a whole number');
    expect(await card('syntax').getByTestId('dev-ws-mistake').textContent()).toBe('line 2, column 4: mapping values are not allowed in this context');
    // The host's own words stay behind Details.
    await card('typed').getByTestId('details-toggle').click();
    expect(await card('typed').getByTestId('error-detail').textContent()).toBe(typed.error);

    await s.testid('dev-ws-path').fill('/srv/jars');
    await s.testid('dev-ws-add').click();
    await expect.poll(() => s.testid('dev-ws-add-error').textContent()).toBe(`deploy.plugins.jars[1], line 3, column 26: ${jars}`);

    await ws(s, 'typed', 'servers');
    await expect.poll(() => s.testid('dev-ws-mistake').textContent()).toBe('version, line 1, column 1: expected a whole number');
    await s.close();
  });

  it('adds a typed folder that has a manifest as a new card', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({ dev_workspaces_list: { value: [] }, dev_workspace_add: { value: { workspace: shop } } }),
    });
    await s.testid('dev-ws-none').waitFor();
    await s.testid('dev-ws-path').fill(' /home/player/code/shop ');
    await s.testid('dev-ws-add').click();
    expect((await s.waitForCall('dev_workspace_add'))[0].args).toEqual({ path: '/home/player/code/shop' });
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(1);
    expect(await s.testid('dev-ws-path').inputValue()).toBe('');
    await s.close();
  });

  it("says a typed file isn't a folder, and keeps the path to mend", async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({ dev_workspaces_list: { value: [] }, dev_workspace_add: { error: commandError('dev_folder_missing', '/home/player/code/shop/varu-dev.yml isn\'t a folder.') } }),
    });
    await s.testid('dev-ws-path').fill('/home/player/code/shop/varu-dev.yml');
    await s.testid('dev-ws-add').click();
    await expect.poll(() => s.testid('dev-ws-add-error').textContent()).toBe('That isn\'t a folder: it\'s a file, or it doesn\'t exist.');
    expect(await s.testid('dev-ws-path').inputValue()).toBe('/home/player/code/shop/varu-dev.yml');
    await s.close();
  });
});

describe('proposal dialog', () => {
  const bad = 'version: 1\nid: shop\nservers:\n  - id: lobby\n    path: nowhere\n';
  const good = 'version: 1\nid: shop\nservers:\n  - id: lobby\n    path: servers/lobby\n';

  it('checks each edit, places its problems, then saves over an existing manifest only when confirmed', async () => {
    const proposal = workspaceProposal({
      manifest: good,
      warnings: ['servers/old has no server jar'],
      servers: [
        { ...workspaceProposal().servers[0], version: '1.21.4', java: 21, port: 25566, evidence: ['paper-1.21.4.jar', 'server.properties port'] },
        { ...workspaceProposal().servers[0], id: 'fork', kind: 'paper', flavor: 'purpur', evidence: [] },
        { ...workspaceProposal().servers[0], id: 'odd', kind: 'vanilla', flavor: 'unknown', evidence: [] },
      ],
    });
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({
        dev_workspaces_list: { value: [] },
        'plugin:dialog|open': { value: '/home/player/code/shop' },
        dev_workspace_add: { value: { proposal } },
        dev_workspace_check: [
          {
            value: checkResult({
              ok: false,
              servers: [],
              problems: [
                { line: 0, message: 'the whole text is odd' },
                { column: 11, line: 5, message: 'servers[0].path: no such folder', path: 'servers[0].path' },
                { line: 2, message: 'id: taken' },
              ],
            }),
          },
          { value: checkResult({ warnings: [{ line: 4, column: 5, message: 'lobby: no eula.txt' }] }) },
        ],
        dev_workspace_save_manifest: [
          { error: commandError('dev_manifest_exists', '/home/player/code/shop already has a varu-dev.yml.') },
          { error: commandError('dev_link_leads_out_of_project', 'x', { params: { file: '/home/player/code/shop/varu-dev.yml', leadsTo: '/home/player/.config/varu.yml' } }) },
          { value: shop },
        ],
      }),
    });
    await s.testid('dev-ws-pick').click();
    await s.testid('dev-ws-proposal').waitFor();
    expect((await s.calls('dev_workspace_add'))[0].args).toEqual({ path: '/home/player/code/shop' });
    const server = s.testid('dev-ws-proposed-server').first();
    for (const part of ['lobby', '1.21.4', 'paper-1.21.4.jar', '21', '2048 MiB', '25566']) expect(await server.textContent()).toContain(part);
    // The flavor shows only where it says more than the kind.
    expect(await s.testid('dev-ws-proposed-kind').allTextContents()).toEqual(['paper', 'paper · purpur', 'vanilla']);
    expect(await s.testid('dev-ws-evidence').textContent()).toBe('paper-1.21.4.jar · server.properties port');
    expect(await s.testid('dev-ws-proposal-warnings').textContent()).toContain('servers/old has no server jar');
    expect(await s.testid('dev-ws-manifest').inputValue()).toBe(good);

    await s.testid('dev-ws-manifest').fill(bad);
    expect((await s.waitForCall('dev_workspace_check'))[0].args).toEqual({ manifest: bad, root: '/home/player/code/shop' });
    // In the order of the text, the placeless one last.
    await expect.poll(() => s.testid('dev-ws-problem').allTextContents()).toEqual(['line 2: id: taken', 'line 5, column 11: servers[0].path: no such folder', 'the whole text is odd']);
    await s.testid('dev-ws-problem').nth(1).click();
    const cursor = await s.testid('dev-ws-manifest').evaluate((e: HTMLTextAreaElement) => [e.selectionStart, document.activeElement === e]);
    expect(cursor).toEqual([bad.indexOf('nowhere'), true]);

    await s.testid('dev-ws-manifest').fill(good);
    await s.waitForCall('dev_workspace_check', 2);
    await s.testid('dev-ws-check-ok').waitFor();
    expect(await s.testid('dev-ws-check-warnings').textContent()).toBe('line 4, column 5: lobby: no eula.txt');

    await s.testid('dev-ws-save').click();
    expect((await s.waitForCall('dev_workspace_save_manifest'))[0].args).toEqual({ root: '/home/player/code/shop', manifest: good, store: 'folder', overwrite: false });
    await s.testid('dev-ws-overwrite-go').click();
    expect((await s.waitForCall('dev_workspace_save_manifest', 2))[1].args).toEqual({ root: '/home/player/code/shop', manifest: good, store: 'folder', overwrite: true });
    // A varu-dev.yml that is a link out of the folder is written through it
    // only from the button under its refusal.
    await expect.poll(() => s.testid('dev-ws-save-error').textContent()).toContain(
      '/home/player/code/shop/varu-dev.yml leads out of the project to /home/player/.config/varu.yml, so nothing was written',
    );
    // Its first press asks, naming the file it replaces whole; the second
    // names that file as confirmed.
    await s.testid('dev-ws-through').click();
    expect(await s.testid('dev-ws-through-ask').textContent()).toBe(
      'This replaces /home/player/.config/varu.yml, outside the folder, with this manifest, and what it holds now is lost. Replace it?',
    );
    expect(await s.calls('dev_workspace_save_manifest')).toHaveLength(2);
    await s.testid('dev-ws-through').click();
    expect((await s.waitForCall('dev_workspace_save_manifest', 3))[2].args).toEqual({
      root: '/home/player/code/shop',
      manifest: good,
      store: 'folder',
      overwrite: true,
      throughLinks: true,
      replaceOutside: ['/home/player/.config/varu.yml'],
    });
    await expect.poll(() => s.testid('dev-ws-proposal').count()).toBe(0);
    expect(await s.testid('toast-text').allTextContents()).toEqual(['Saved.']);
    await expect.poll(() => s.testid('dev-ws-card').count()).toBe(1);
    await s.close();
  });

  it('asks before Escape or Cancel throws the manifest\'s edits away', async () => {
    const proposal = workspaceProposal({ manifest: good });
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({
        dev_workspaces_list: { value: [] },
        'plugin:dialog|open': { value: '/home/player/code/shop' },
        dev_workspace_add: { value: { proposal } },
        dev_workspace_check: { value: checkResult({}) },
      }),
    });
    await s.testid('dev-ws-pick').click();
    await s.testid('dev-ws-proposal').waitFor();
    await s.testid('dev-ws-manifest').fill(good + '# mine\n');
    await s.testid('dev-ws-manifest').press('Escape');
    await s.testid('dev-ws-discard').waitFor();
    // Escape answers the question (keep editing), not the dialog below.
    await s.page.keyboard.press('Escape');
    await s.testid('dev-ws-discard').waitFor({ state: 'detached' });
    expect(await s.testid('dev-ws-manifest').inputValue()).toBe(good + '# mine\n');
    await s.testid('dev-ws-proposal-cancel').click();
    await s.testid('dev-ws-discard-go').click();
    await expect.poll(() => s.testid('dev-ws-proposal').count()).toBe(0);
    // Without edits, Escape closes at once.
    await s.testid('dev-ws-pick').click();
    await s.testid('dev-ws-proposal').waitFor();
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.testid('dev-ws-proposal').count()).toBe(0);
    expect(await s.testid('dev-ws-discard').count()).toBe(0);
    await s.close();
  });

  it('keeps the dialog and the text through a failed save, stores in the launcher when the folder is read-only, and detects again', async () => {
    const proposal = workspaceProposal({ writable: false });
    const again = workspaceProposal({ writable: false, manifest: 'version: 1\nid: shop2\n' });
    const s = await openScreen(browser, {
      hash: '#/dev/workspaces',
      handlers: bench({
        dev_workspaces_list: { value: [] },
        dev_workspace_add: { value: { proposal } },
        dev_workspace_check: { value: checkResult() },
        dev_workspace_save_manifest: { error: commandError('dev_manifest_invalid', "varu-dev.yml isn't valid: servers: empty.") },
        dev_workspace_detect: { value: again },
      }),
    });
    await s.testid('dev-ws-path').fill('/ro/shop');
    await s.testid('dev-ws-add').click();
    await s.testid('dev-ws-launcher-note').waitFor();
    await s.testid('dev-ws-manifest').fill('version: 1\nid: mine\n');
    await s.testid('dev-ws-save').click();
    expect((await s.waitForCall('dev_workspace_save_manifest'))[0].args).toMatchObject({ store: 'launcher', overwrite: false, manifest: 'version: 1\nid: mine\n' });
    await s.testid('dev-ws-save-error').waitFor();
    expect(await s.testid('toast').count()).toBe(0);
    expect(await s.testid('dev-ws-manifest').inputValue()).toBe('version: 1\nid: mine\n');
    await s.testid('dev-ws-detect').click();
    expect((await s.waitForCall('dev_workspace_detect'))[0].args).toEqual({ path: '/home/player/code/shop' });
    await expect.poll(() => s.testid('dev-ws-manifest').inputValue()).toBe('version: 1\nid: shop2\n');
    await s.close();
  });
});

describe('workspace actions', () => {
  // Runs the seed action with its kind picked: its row, run id and events.
  async function runSeed(s: Screen, nth = 1) {
    const seed = s.page.locator('[data-testid=dev-ws-action][data-name=seed]');
    await seed.getByTestId('dev-ws-action-open').click();
    await s.testid('dev-ws-param-kind').selectOption('food');
    await s.testid('dev-ws-run-go').click();
    const runId = String((await s.waitForCall('dev_action_run', nth))[nth - 1].args.runId);
    const ev = (phase: string, more: Record<string, unknown> = {}) => ({ runId, workspace: 'shop', action: 'seed', phase, ...more });
    return { seed, runId, ev };
  }

  it('keeps a running action and its output when the page is left, and starts no second run meanwhile', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/actions',
      handlers: bench({ dev_workspace_param_values: { value: ['world'] }, dev_action_run: { hold: true } }),
    });
    const { seed, runId, ev } = await runSeed(s);
    await s.emit('dev_action', ev('start'));
    await s.emit('dev_action', ev('output', { lines: ['before leaving'] }));
    await expect.poll(() => s.testid('dev-run-output').textContent()).toContain('before leaving');
    await s.page.evaluate(() => (location.hash = '#/dev'));
    await s.testid('dev-servers').waitFor();
    await s.emit('dev_action', ev('output', { lines: ['while away'] }));
    await s.page.evaluate(() => (location.hash = '#/dev/workspace/shop/actions'));
    await expect.poll(() => s.testid('dev-run-output').locator('.line').allTextContents()).toEqual(['before leaving', 'while away']);
    // The run goes on: no second one can start, and the page says why, on the Deploy tab too.
    expect(await seed.getByTestId('dev-ws-action-open').isDisabled()).toBe(true);
    const why = (button: string) => `Seed is still running: this workspace runs one action at a time, so ${button} waits until it ends.`;
    expect(await s.testid('dev-ws-run-busy').textContent()).toBe(why('Run'));
    await ws(s, 'shop', 'deploy');
    await expect.poll(() => s.testid('dev-ws-run-busy').textContent()).toBe(why('Deploy'));
    expect(await s.testid('dev-ws-deploy').first().isDisabled()).toBe(true);
    await ws(s, 'shop', 'actions');
    await s.release('dev_action_run', { value: actionResult({ lines: 2, ms: 90 }) });
    await expect.poll(() => seed.getByTestId('dev-ws-action-open').isDisabled()).toBe(false);
    expect(await s.testid('dev-ws-run-busy').count()).toBe(0);
    expect(await s.calls('dev_action_run')).toHaveLength(1);
    await s.close();
  });

  it('shows every line of a long run, the oldest as the newest, wherever it is scrolled to', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/actions',
      handlers: bench({ dev_workspace_param_values: { value: ['world'] }, dev_action_run: { hold: true } }),
    });
    const { ev } = await runSeed(s);
    await s.emit('dev_action', ev('start'));
    // Batches past a few of the output's blocks, with empty and wide lines.
    const text = (n: number) => (n % 10 === 3 ? '' : `seed ${n} ${n % 7 === 0 ? 'ünï 😀' : 'food'}`);
    for (let b = 0; b < 3; b++) await s.emit('dev_action', ev('output', { lines: Array.from({ length: 1000 }, (_, i) => text(b * 1000 + i)) }));
    await s.release('dev_action_run', { value: actionResult({ lines: 3000, ms: 90 }) });
    const out = s.testid('dev-run-output');
    await expect.poll(() => out.getAttribute('data-count')).toBe('3000');
    // The rows in view at each place, as they are drawn.
    const rowsAt = async (top: number) => {
      await out.evaluate((el, y) => (el.scrollTop = y), top);
      return out.locator('.row').evaluateAll((rows) => rows.map((r) => [Number((r as HTMLElement).dataset.row), r.textContent ?? '']));
    };
    for (const top of [1e9, 0, 1500 * 18, 1023 * 18]) {
      await expect
        .poll(async () => {
          const rows = await rowsAt(top);
          return rows.length > 0 && rows.every(([i, t]) => t === text(i as number));
        })
        .toBe(true);
    }
    await s.close();
  });

  it('stops a running action on Stop and shows its cancelled end; a run that ended meanwhile says nothing', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/actions',
      handlers: bench({
        dev_workspace_param_values: { value: ['world'] },
        dev_action_run: [{ hold: true }, { hold: true }],
        dev_action_cancel: [{ hold: true }, { error: commandError('dev_action_not_running', 'No action run x is going.') }],
      }),
    });
    const { seed, runId, ev } = await runSeed(s);
    await s.emit('dev_action', ev('start'));
    await s.emit('dev_action', ev('output', { lines: ['waiting for the world'] }));
    const stop = s.testid('dev-run-stop');
    expect(await stop.textContent()).toContain('Stop');
    await stop.click();
    expect((await s.waitForCall('dev_action_cancel'))[0].args).toEqual({ runId });
    await expect.poll(() => stop.textContent()).toContain('Stopping…');
    expect(await stop.isDisabled()).toBe(true);
    await s.release('dev_action_cancel', { value: { runId, cancelled: true } });
    const cancelled = actionResult({ cancelled: true, ok: false, exitCode: undefined, lines: 1, ms: 4000, output: ['waiting for the world'] });
    await s.emit('dev_action', ev('end', { result: cancelled }));
    await s.release('dev_action_run', { value: cancelled });
    await expect.poll(() => s.testid('dev-run-head').textContent()).toContain('Seed was stopped.');
    expect(await s.testid('dev-run-cancelled').textContent()).toBe('Stopped');
    // A stopped run has no exit code: it says how long it ran.
    expect(await s.testid('dev-run-summary').textContent()).toContain('Ran for 4.0 s');
    expect(await s.testid('dev-run-summary').textContent()).not.toContain('Exit code');
    expect(await s.testid('dev-run-stop').count()).toBe(0);
    expect(await s.testid('dev-run-output').textContent()).toContain('waiting for the world');

    // A Stop that comes after the run's end: no toast, the end shows as it comes.
    const second = (await runSeed(s, 2)).runId;
    await s.testid('dev-run-stop').click();
    await s.waitForCall('dev_action_cancel', 2);
    await s.release('dev_action_run', { value: actionResult({ lines: 0 }) });
    await expect.poll(() => s.testid('dev-run-head').textContent()).toContain('Seed ended.');
    expect(second).not.toBe(runId);
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    expect(await s.testid('dev-run-cancelled').count()).toBe(0);
    await s.close();
  });

  it('runs an action with picked params, its own events filling the pane before and after the answer', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/actions',
      handlers: bench({ dev_workspace_param_values: { value: ['world', 'world_nether'] }, dev_action_run: { hold: true } }),
    });
    const seed = s.page.locator('[data-testid=dev-ws-action][data-name=seed]');
    await seed.waitFor();
    expect(await seed.getByTestId('dev-ws-action-run').textContent()).toBe('sh scripts/seed.sh {kind} {world} {args}');
    expect(await seed.textContent()).toContain('Fill the shop with test items');
    const wipe = s.page.locator('[data-testid=dev-ws-action][data-name=wipe]');
    expect(await wipe.getByTestId('dev-ws-per-server').count()).toBe(1);
    expect(await wipe.getByTestId('dev-ws-stopped').count()).toBe(1);
    // The deploy action has a tab of its own.
    expect(await s.page.locator('[data-testid=dev-ws-action][data-name=deploy]').count()).toBe(0);

    await seed.getByTestId('dev-ws-action-open').click();
    expect((await s.waitForCall('dev_workspace_param_values'))[0].args).toEqual({ workspaceId: 'shop', param: 'world' });
    await s.testid('dev-ws-param-kind').selectOption('food');
    await s.testid('dev-ws-param-world').locator('option[value=world_nether]').waitFor({ state: 'attached' });
    await s.testid('dev-ws-param-world').selectOption('world_nether');
    await s.testid('dev-ws-run-extra').fill(' --count 5 ');
    await s.testid('dev-ws-run-go').click();
    const args = (await s.waitForCall('dev_action_run'))[0].args;
    const runId = String(args.runId);
    expect(runId).not.toBe('');
    expect(args).toEqual({ action: 'seed', workspaceId: 'shop', args: ['food', 'world_nether', '--count', '5'], runId });
    // The button waits for the answer.
    expect(await s.testid('dev-ws-run-go').isDisabled()).toBe(true);

    const ev = (phase: string, more: Record<string, unknown> = {}) => ({ runId, workspace: 'shop', action: 'seed', phase, ...more });
    await s.emit('dev_action', ev('start'));
    // Two equal lines are two rows.
    await s.emit('dev_action', ev('output', { lines: ['seeding food', 'seeding food', 'in world_nether'] }));
    await s.emit('dev_action', { ...ev('output', { lines: ['from a CLI run'] }), runId: 'cli-1' });
    await expect.poll(() => s.testid('dev-run-output').textContent()).toContain('in world_nether');
    await s.release('dev_action_run', { value: actionResult({ output: ['seeding food', 'in world_nether', 'done'], lines: 3, ms: 812 }) });
    await s.emit('dev_action', ev('output', { lines: ['done'] }));
    await s.emit('dev_action', ev('end', { result: actionResult({ lines: 3 }) }));
    await expect.poll(() => s.testid('dev-run-summary').textContent()).toContain('Exit code 0 in 812 ms');
    expect(await s.testid('dev-run-summary').textContent()).toContain('3 lines');
    await expect.poll(() => s.testid('dev-run-output').locator('.line').allTextContents()).toEqual(['seeding food', 'seeding food', 'in world_nether', 'done']);

    // A per-server action takes its server from the picker.
    await wipe.getByTestId('dev-ws-action-open').click();
    await s.testid('dev-ws-run-server').selectOption('game');
    await s.testid('dev-ws-run-go').click();
    const second = (await s.waitForCall('dev_action_run', 2))[1].args;
    expect(second).toMatchObject({ action: 'wipe', serverId: 'game', args: [] });
    expect(second.runId).not.toBe(runId);
    // Lines of the finished run no longer reach the pane.
    await s.emit('dev_action', ev('output', { lines: ['late from the first run'] }));
    await s.release('dev_action_run', { value: actionResult({ action: 'wipe', exitCode: 137, ok: false, timedOut: true, ms: 30000 }) });
    await s.testid('dev-run-timed-out').waitFor();
    expect(await s.testid('dev-run-output').textContent()).not.toContain('late from the first run');
    await s.close();
  });

  it("says an action couldn't start, with its program in the details", async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/actions',
      handlers: bench({ dev_workspace_param_values: { value: [] }, dev_action_run: { error: commandError('dev_action_failed', "The action seed couldn't start.", { detail: 'sh: scripts/seed.sh: No such file or directory' }) } }),
    });
    await s.page.locator('[data-testid=dev-ws-action][data-name=seed] [data-testid=dev-ws-action-open]').click();
    await s.testid('dev-ws-param-kind').selectOption('tools');
    await s.testid('dev-ws-run-go').click();
    await expect.poll(() => s.testid('dev-run-error').textContent()).toBe("The action seed couldn't start.");
    await s.testid('dev-run').getByTestId('details-toggle').click();
    expect(await s.testid('error-detail').textContent()).toContain('scripts/seed.sh');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });
});

describe('workspace profiles', () => {
  it('starts and stops a profile and words each step, a kept server and a failure with its details', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/profiles',
      handlers: bench({
        dev_profile_start: {
          value: profileRun({
            ok: false,
            steps: [profileStep({ serverId: 'shop:lobby', outcome: 'started' }), profileStep({ serverId: 'shop:game', outcome: 'failed', error: commandError('dev_port_in_use', 'Port 25566 is taken.', { detail: 'java -jar paper.jar' }) })],
          }),
        },
        dev_profile_stop: { value: profileRun({ profile: 'lobby-only', steps: [profileStep({ serverId: 'shop:lobby', outcome: 'kept' })] }) },
      }),
    });
    await s.page.locator('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-start]').click();
    expect((await s.waitForCall('dev_profile_start'))[0].args).toEqual({ profile: 'all', workspaceId: 'shop', options: {} });
    await expect.poll(() => s.testid('dev-ws-profile-step').allTextContents()).toEqual([expect.stringContaining('Started'), expect.stringContaining('Failed')]);
    expect(await s.testid('dev-ws-profile-error').textContent()).toBe("Another program uses this server's port.");
    expect(await s.testid('dev-ws-profile-report').getByTestId('details-toggle').count()).toBe(1);
    await s.page.locator('[data-testid=dev-ws-profile][data-name=lobby-only] [data-testid=dev-ws-profile-stop]').click();
    expect((await s.waitForCall('dev_profile_stop'))[0].args).toEqual({ profile: 'lobby-only', workspaceId: 'shop' });
    await expect.poll(() => s.testid('dev-ws-profile-step').textContent()).toContain('Kept: another running profile uses it');
    await s.close();
  });
});

describe('workspace settings', () => {
  const entries = (revealed: boolean, pending = false) => [
    settingEntry({ key: 'motd', label: 'Message of the day', value: 'Hello', default: 'Welcome', description: 'Shown in the server list' }),
    settingEntry({ key: 'pvp', label: 'PvP', type: 'bool', value: 'false', applies: 'start', affects: ['game'], pending }),
    settingEntry({ key: 'mode', label: 'Mode', type: 'enum', value: 'easy', values: ['easy', 'hard'], applies: 'setup' }),
    settingEntry({ key: 'players', label: 'Max players', type: 'number', value: '20' }),
    settingEntry({ key: 'token', label: 'Shop token', secret: true, value: revealed ? 'tok-123' : MASK, source: 'settings' }),
  ];
  it('masks a secret until revealed, saves only changed keys, previews the plan and applies it', async () => {
    const plan = settingsPlan({ keys: ['pvp'], restart: ['game'] });
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/settings',
      handlers: bench({
        dev_workspace_settings_get: [
          { value: settingsView({ settings: entries(false) }) },
          { value: settingsView({ settings: entries(true) }) },
          { value: settingsView({ settings: entries(false) }) },
        ],
        dev_workspace_settings_set: { value: settingsSet({ changed: ['pvp', 'players'], plan, view: settingsView({ settings: entries(false, true), pending: ['pvp'] }) }) },
        dev_workspace_settings_plan: { value: plan },
        dev_workspace_settings_apply: { value: settingsApply({ plan, steps: [{ error: 'RCON refused', ms: 14, ok: false, server: 'lobby', step: 'restart' }, { ms: 2300, ok: true, server: 'game', step: 'restart' }], ok: false }) },
      }),
    });
    await s.testid('dev-ws-set-token').waitFor();
    expect(await s.testid('dev-ws-set-token').inputValue()).toBe(MASK);
    expect(await s.testid('dev-ws-set-token').getAttribute('type')).toBe('password');
    expect(await s.page.content()).not.toContain('tok-123');
    const motd = s.page.locator('[data-testid=dev-ws-setting][data-key=motd]');
    for (const part of ['Message of the day', 'Shown in the server list', 'From .env', 'default Welcome']) expect(await motd.textContent()).toContain(part);
    expect(await s.page.locator('[data-testid=dev-ws-setting][data-key=mode] [data-testid=dev-ws-setting-applies]').textContent()).toBe('Needs a new setup');
    expect(await s.testid('dev-ws-set-mode').evaluate((e) => e.tagName)).toBe('SELECT');
    expect(await s.testid('dev-ws-set-pvp').getAttribute('type')).toBe('checkbox');

    await s.testid('dev-ws-reveal').click();
    expect((await s.waitForCall('dev_workspace_settings_get', 2))[1].args).toEqual({ workspaceId: 'shop', reveal: true });
    await expect.poll(() => s.testid('dev-ws-set-token').inputValue()).toBe('tok-123');
    await s.testid('dev-ws-reveal').click();
    await s.waitForCall('dev_workspace_settings_get', 3);
    await expect.poll(() => s.testid('dev-ws-set-token').inputValue()).toBe(MASK);

    await s.testid('dev-ws-set-pvp').check();
    await s.testid('dev-ws-set-players').fill('40');
    await s.testid('dev-ws-set-motd').fill('Hello');
    await s.testid('dev-ws-settings-save').click();
    expect((await s.waitForCall('dev_workspace_settings_set'))[0].args).toEqual({ workspaceId: 'shop', values: { pvp: 'true', players: '40' }, apply: false });
    await expect.poll(() => s.testid('dev-ws-saved').textContent()).toContain('Changed: pvp, players.');
    expect(await s.testid('toast-text').allTextContents()).toEqual(['Saved.']);
    expect(await s.testid('dev-ws-saved-plan').textContent()).toContain('Restart of game');
    // The pending change: its badge, its plan from the host, then applied.
    await s.page.locator('[data-testid=dev-ws-setting][data-key=pvp] [data-testid=dev-ws-setting-pending]').waitFor();
    expect((await s.waitForCall('dev_workspace_settings_plan'))[0].args).toEqual({ workspaceId: 'shop', keys: ['pvp'] });
    await s.testid('dev-ws-plan').waitFor();
    await s.testid('dev-ws-apply').click();
    expect((await s.waitForCall('dev_workspace_settings_apply'))[0].args).toEqual({ workspaceId: 'shop', keys: ['pvp'] });
    await expect.poll(() => s.testid('dev-ws-apply-step').allTextContents()).toEqual([expect.stringContaining('lobby · restart · 14 ms'), expect.stringContaining('game · restart · 2300 ms')]);
    expect(await s.testid('dev-ws-apply-step').first().textContent()).toContain('RCON refused');
    await expect.poll(() => s.testid('dev-ws-setting-pending').count()).toBe(0);
    await s.close();
  });
  // A setting typed and not saved asks before a tab change, a leave and a
  // quit drop it, as the Files tab's edit does.
  it('asks before a tab change or a quit drops a setting typed but not saved', async () => {
    const held = async (s: Screen) => (await s.calls('window_close_hold')).map((c) => c.args);
    const answers = async (s: Screen) => (await s.calls('window_close_answer')).map((c) => (c.args as { answer: string }).answer);
    const view = settingsView({ settings: entries(false) });
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/settings',
      handlers: bench({
        dev_workspace_settings_get: { value: view },
        dev_workspace_settings_set: { value: settingsSet({ changed: ['players'], plan: settingsPlan({ keys: ['players'] }), view }) },
        dev_workspace_settings_plan: { value: settingsPlan() },
      }),
    });
    await s.testid('dev-ws-set-players').waitFor();
    // Nothing typed: the tabs change at once and nothing holds the window.
    await s.testid('dev-ws-tab-servers').click();
    await s.testid('dev-ws-pane-servers').waitFor();
    await s.testid('dev-ws-tab-settings').click();
    await s.testid('dev-ws-set-players').fill('40');
    await expect.poll(() => held(s)).toEqual([{ held: true }]);
    // A tab change asks, naming the setting; Keep editing keeps the typing.
    await s.testid('dev-ws-tab-actions').click();
    await s.testid('dev-ws-settings-unsaved-discard').waitFor();
    expect(await s.testid('dev-ws-settings-unsaved-discard').textContent()).toContain('Your changes to Max players aren\'t saved. Discard them?');
    await s.testid('dev-ws-settings-unsaved-discard-keep').click();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev/workspace/shop/settings');
    expect(await s.testid('dev-ws-set-players').inputValue()).toBe('40');
    // A quit asks too: Cancel keeps it, Save writes it and lets the quit go on.
    await s.emit('close_asked', { quit: true });
    expect(await s.testid('dev-ws-settings-unsaved-close-ask').textContent()).toContain('Quit with edits not saved?');
    await s.testid('dev-ws-settings-unsaved-close-cancel').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'stay']);
    expect(await s.testid('dev-ws-set-players').inputValue()).toBe('40');
    await s.emit('close_asked', { quit: true });
    await s.testid('dev-ws-settings-unsaved-close-save').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'stay', 'asking', 'close']);
    expect((await s.calls('dev_workspace_settings_set'))[0].args).toEqual({ workspaceId: 'shop', values: { players: '40' }, apply: false });
    await expect.poll(() => held(s)).toEqual([{ held: true }, { held: false }]);
    // Typed again, Discard leaves for the tab asked for.
    await s.testid('dev-ws-set-motd').fill('Edited');
    await s.testid('dev-ws-tab-servers').click();
    await s.testid('dev-ws-settings-unsaved-discard-go').click();
    await s.testid('dev-ws-pane-servers').waitFor();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev/workspace/shop/servers');
    await expect.poll(() => held(s)).toEqual([{ held: true }, { held: false }, { held: true }, { held: false }]);
    await s.close();
  });
});

describe('workspace settings written through a link', () => {
  it('asks first, naming the env file outside, before writing the settings through its link', async () => {
    const view = settingsView({ settings: [settingEntry({ key: 'motd', label: 'Message of the day', value: 'Hello' })] });
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/settings',
      handlers: bench({
        dev_workspace_settings_get: { value: view },
        dev_workspace_settings_set: [
          { error: commandError('dev_link_leads_out_of_project', 'x', { params: { file: '/home/player/code/shop/.env', leadsTo: '/home/player/.config/other/.env' } }) },
          { value: settingsSet({ changed: ['motd'], view }) },
        ],
      }),
    });
    await s.testid('dev-ws-set-motd').fill('Welcome');
    await s.testid('dev-ws-settings-save').click();
    await s.waitForCall('dev_workspace_settings_set');
    await s.testid('dev-ws-through').click();
    expect(await s.testid('dev-ws-through-ask').textContent()).toBe(
      'This writes the settings into /home/player/.config/other/.env, outside the workspace (the file keeps its permissions). Write it?',
    );
    expect(await s.calls('dev_workspace_settings_set')).toHaveLength(1);
    await s.testid('dev-ws-through').click();
    expect((await s.waitForCall('dev_workspace_settings_set', 2))[1].args).toEqual({ workspaceId: 'shop', values: { motd: 'Welcome' }, apply: false, throughLinks: true });
    await s.close();
  });

  it('saves the settings in a folder others can change only once the user trusts it, asking first', async () => {
    const view = settingsView({ settings: [settingEntry({ key: 'motd', label: 'Message of the day', value: 'Hello' })] });
    const params = { folder: '/srv/team', who: 'every user of this computer', mode: '0777', doing: "save the workspace's settings there", trusting: '/srv/team/shop', askedAgain: 0 };
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/settings',
      handlers: bench({
        dev_workspace_settings_get: { value: view },
        dev_workspace_settings_set: [{ error: commandError('dev_folder_others_can_change', 'x', { params }) }, { value: settingsSet({ changed: ['motd'], view }) }],
      }),
    });
    await s.testid('dev-ws-set-motd').fill('Welcome');
    await s.testid('dev-ws-settings-save').click();
    await s.waitForCall('dev_workspace_settings_set');
    await expect.poll(() => s.testid('folder-trust-confirm').textContent()).toContain('Trust /srv/team/shop? Anyone who can change /srv/team could then run code as you.');
    expect(await s.calls('dev_workspace_settings_set')).toHaveLength(1);
    await s.testid('folder-trust-go').click();
    expect((await s.waitForCall('dev_workspace_settings_set', 2))[1].args).toEqual({ workspaceId: 'shop', values: { motd: 'Welcome' }, apply: false, trustFolder: true });
    await s.close();
  });
});

describe('workspace deploys and client mods', () => {
  it("deploys a project with the chosen flags, live, and shows why it failed, its plugin errors and its jars from the deploy's record", async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/deploy',
      handlers: bench({
        instance_list: { value: [summary({ id: 'fab', name: 'Fabric 1.21', loader: { kind: 'fabric' } })] },
        dev_action_run: [
          { hold: true },
          {
            value: actionResult({
              action: 'deploy',
              ok: false,
              exitCode: 1,
              lines: 3,
              // The build prints a failure line of its own: the record has none.
              output: ['varu dev deploy shop-plugin', 'deploy: nothing builds shop-plugin', '- 2 ERROR line(s) in the log in all, the ones above about ShopPlugin'],
              deploy: deployRecord({
                ok: true,
                pluginErrors: true,
                replaced: [{ plugin: 'ShopPlugin', from: '/srv/shop/shop-plugin/build/libs/Shop-1.2.jar', to: '/home/player/code/shop/servers/lobby/plugins/Shop.jar' }],
                clients: [{ instance: 'Fabric 1.21', jar: 'shop-mod-1.2.jar', relaunched: false, running: false }],
              }),
            }),
          },
          // The build prints the log check's summary: the record has no plugin errors.
          { value: actionResult({ action: 'deploy', ok: true, lines: 1, output: ['- 9 ERROR line(s) in the log in all, the ones above about ShopPlugin'], deploy: deployRecord() }) },
        ],
      }),
    });
    await s.testid('dev-ws-project').first().waitFor();
    // The host lists a pattern of deploy.projects beside the folders it matched: the folders are the projects.
    expect(await s.testid('dev-ws-project').evaluateAll((els) => els.map((e) => e.getAttribute('data-name')))).toEqual(['shop-plugin', 'shop-mod']);
    expect(await s.testid('dev-ws-project-patterns').textContent()).toBe('From deploy.projects: mods/*');
    // The deploy's hints say "rerun with --force" or "--restart": each mode names its flag.
    expect(await s.testid('dev-ws-deploy-mode').locator('option').allTextContents()).toEqual(['As each server needs', 'Reload (--reload)', 'Restart (--restart)', 'Force: rebuild and restart (--force)']);
    await s.testid('dev-ws-deploy-mode').selectOption('restart');
    await s.testid('dev-ws-deploy-instance').selectOption('fab');
    await s.testid('dev-ws-deploy-dry').check();
    await s.testid('dev-ws-deploy-relaunch').check();
    await s.page.locator('[data-testid=dev-ws-project][data-name=shop-plugin] [data-testid=dev-ws-deploy]').click();
    const args = (await s.waitForCall('dev_action_run'))[0].args;
    expect(args).toMatchObject({ action: 'deploy', workspaceId: 'shop', args: ['shop-plugin', '--restart', '--instance', 'fab', '--relaunch', '--dry-run'] });
    expect(await s.page.locator('[data-testid=dev-ws-project][data-name=shop-mod] [data-testid=dev-ws-deploy]').isDisabled()).toBe(true);
    const runId = String(args.runId);
    await s.emit('dev_action', { runId, workspace: 'shop', action: 'deploy', phase: 'output', lines: ['varu dev deploy shop-plugin --restart --dry-run', 'building shop-plugin', 'deploy: the build of shop-plugin failed (exit 1)'] });
    await expect.poll(() => s.testid('dev-ws-deploy-run-output').textContent()).toContain('building shop-plugin');
    await s.release('dev_action_run', {
      value: actionResult({ action: 'deploy', ok: false, exitCode: 1, lines: 3, deploy: deployRecord({ ok: false, dryRun: true, error: 'the build of shop-plugin failed (exit 1)' }) }),
    });
    await expect.poll(() => s.testid('dev-ws-deploy-failure').textContent()).toBe('The deploy failed: the build of shop-plugin failed (exit 1)');
    // The run's head says the same as the failure, not that it merely ended.
    expect(await s.testid('dev-ws-deploy-run-head').textContent()).toBe('Deploy failed.');
    expect(await s.testid('dev-ws-plugin-errors').count()).toBe(0);
    expect(await s.testid('dev-ws-deploy-placed').count()).toBe(0);

    // Steps that went through with plugin errors in the log: a warning and the jars placed, whatever the lines say.
    await s.testid('dev-ws-deploy-dry').uncheck();
    await s.page.locator('[data-testid=dev-ws-project][data-name=shop-plugin] [data-testid=dev-ws-deploy]').click();
    await s.testid('dev-ws-plugin-errors').waitFor();
    expect(await s.testid('dev-ws-deploy-failure').count()).toBe(0);
    expect(await s.testid('dev-ws-deploy-placed').locator('.steps-head').textContent()).toBe('Jars put in place');
    expect(await s.testid('dev-ws-deploy-jar').evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim()))).toEqual([
      'ShopPlugin servers/lobby/plugins/Shop.jar',
      'Fabric 1.21 shop-mod-1.2.jar',
    ]);

    // An ERROR summary the build printed is no plugin error.
    await s.page.locator('[data-testid=dev-ws-project][data-name=shop-plugin] [data-testid=dev-ws-deploy]').click();
    await s.waitForCall('dev_action_run', 3);
    await expect.poll(() => s.testid('dev-ws-deploy-run-output').textContent()).toContain('9 ERROR line(s)');
    expect(await s.testid('dev-ws-deploy-placed').count()).toBe(0);
    expect(await s.testid('dev-ws-plugin-errors').count()).toBe(0);
    expect(await s.testid('dev-ws-deploy-failure').count()).toBe(0);
    await s.close();
  });

  it("shows the build's lines as they come and after the end, and stops a deploy on Stop, which reads Stopped", async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/deploy',
      handlers: bench({ dev_action_run: [{ hold: true }, { hold: true }], dev_action_cancel: { hold: true } }),
    });
    const deploy = async (nth: number) => {
      await s.page.locator('[data-testid=dev-ws-project][data-name=shop-plugin] [data-testid=dev-ws-deploy]').click();
      const runId = String((await s.waitForCall('dev_action_run', nth))[nth - 1].args.runId);
      return (phase: string, more: Record<string, unknown> = {}) => ({ runId, workspace: 'shop', action: 'deploy', phase, ...more });
    };
    const lines = () => s.testid('dev-ws-deploy-run-output').locator('.line').allTextContents();
    // A good build: its lines while it runs, and still there after.
    let ev = await deploy(1);
    await s.emit('dev_action', ev('start', { lines: ['varu dev deploy shop-plugin'] }));
    await s.emit('dev_action', ev('output', { lines: ['- building shop-plugin', '> Task :compileJava'] }));
    await expect.poll(lines).toEqual(['varu dev deploy shop-plugin', '- building shop-plugin', '> Task :compileJava']);
    const done = actionResult({ action: 'deploy', lines: 2, output: ['- building shop-plugin', '- not running'], deploy: deployRecord() });
    await s.emit('dev_action', ev('output', { lines: ['> Task :jar', '- not running'] }));
    await s.emit('dev_action', ev('end', { result: done }));
    await s.release('dev_action_run', { value: done });
    await expect.poll(() => s.testid('dev-ws-deploy-run-head').textContent()).toBe('Deploy ended.');
    expect(await lines()).toEqual(['varu dev deploy shop-plugin', '- building shop-plugin', '> Task :compileJava', '> Task :jar', '- not running']);

    // A long build is stopped from the tab: the busy notice names Deploy, and the end reads Stopped, not a failure.
    ev = await deploy(2);
    await s.emit('dev_action', ev('start', { lines: ['varu dev deploy shop-plugin'] }));
    await s.emit('dev_action', ev('output', { lines: ['- building shop-plugin', 'Downloading gradle-8.10-bin.zip'] }));
    expect(await s.testid('dev-ws-run-busy').textContent()).toBe('Deploy is still running: this workspace runs one action at a time, so Deploy waits until it ends.');
    const stop = s.testid('dev-ws-deploy-run-stop');
    await stop.click();
    expect((await s.waitForCall('dev_action_cancel'))[0].args).toEqual({ runId: ev('x').runId });
    await expect.poll(() => stop.textContent()).toContain('Stopping…');
    await s.release('dev_action_cancel', { value: { runId: ev('x').runId, cancelled: true } });
    // A stopped run has no exit code, and counts every line it showed.
    const stopped = actionResult({
      action: 'deploy',
      ok: false,
      exitCode: undefined,
      cancelled: true,
      lines: 2,
      ms: 4800,
      output: ['- building shop-plugin'],
      deploy: deployRecord({ ok: false, error: 'Cancelled.' }),
    });
    await s.emit('dev_action', ev('end', { result: stopped }));
    await s.release('dev_action_run', { value: stopped });
    await expect.poll(() => s.testid('dev-ws-deploy-run-head').textContent()).toBe('Deploy was stopped.');
    expect(await s.testid('dev-ws-deploy-run-cancelled').textContent()).toBe('Stopped');
    const summary = s.testid('dev-ws-deploy-run-summary');
    expect(await summary.textContent()).toContain('Ran for 4.8 s');
    expect(await summary.textContent()).toContain('2 lines');
    expect(await summary.textContent()).not.toContain('Exit code');
    expect(await summary.evaluate((el) => el.classList.contains('failed'))).toBe(false);
    expect(await s.testid('dev-ws-deploy-failure').count()).toBe(0);
    expect(await s.testid('dev-ws-deploy-run-stop').count()).toBe(0);
    expect(await lines()).toContain('Downloading gradle-8.10-bin.zip');
    await s.close();
  });

  it("names each server's step in words, in the servers' order, from the deploy's record", async () => {
    const four = { ...shop, servers: ['lobby', 'game', 'hub', 'proxy'] };
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/deploy',
      handlers: bench({
        dev_workspaces_list: { value: [four] },
        dev_action_run: [{ hold: true }, { hold: true }, { hold: true }],
      }),
    });
    const steps = () =>
      s.testid('dev-ws-deploy-step').evaluateAll((els) =>
        els.map((e) => ({ server: e.getAttribute('data-server'), step: e.getAttribute('data-step'), text: (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim() })),
      );
    // `answerFirst`: the answer comes before the run's last events, as it
    // can, since the two travel apart.
    const deploy = async (nth: number, dry: boolean, lines: string[], servers: ServerStep[], answerFirst = false) => {
      await s.page.locator('[data-testid=dev-ws-project][data-name=shop-plugin] [data-testid=dev-ws-deploy]').click();
      const runId = String((await s.waitForCall('dev_action_run', nth))[nth - 1].args.runId);
      const argv = ['varu', 'dev', 'deploy', 'shop-plugin', ...(dry ? ['--dry-run'] : [])];
      const result = actionResult({ action: 'deploy', argv, deploy: deployRecord({ dryRun: dry, servers }), lines: lines.length, output: lines });
      await s.emit('dev_action', { runId, workspace: 'shop', action: 'deploy', phase: 'start', lines: [argv.join(' ')] });
      if (answerFirst) {
        await s.release('dev_action_run', { value: result });
        await s.testid('dev-ws-deploy-steps').waitFor();
      }
      await s.emit('dev_action', { runId, workspace: 'shop', action: 'deploy', phase: 'output', lines });
      await expect.poll(() => s.testid('dev-ws-deploy-run-output').textContent()).toContain(lines[lines.length - 1]);
      // No step list while the run goes on, whatever its lines say.
      if (!answerFirst) expect(await s.testid('dev-ws-deploy-steps').count()).toBe(0);
      await s.emit('dev_action', { runId, workspace: 'shop', action: 'deploy', phase: 'end', result });
      if (!answerFirst) await s.release('dev_action_run', { value: result });
      await s.testid('dev-ws-deploy-steps').waitFor();
    };

    await deploy(
      1,
      false,
      [
        '- shop-plugin/build/libs/Shop.jar -> servers/lobby/plugins/Shop.jar',
        "- proxy: restart (proxies can't reload plugins)",
        '- lobby: reload',
        '- lobby: Reloaded ShopPlugin',
        '- game: setup (the jar was renamed, the server links the old name)',
        '- not running, they load it when they start: hub',
      ],
      [
        { server: 'proxy', step: 'restart', reason: "proxies can't reload plugins" },
        { server: 'lobby', step: 'reload' },
        { server: 'game', step: 'setup', reason: 'the jar was renamed, the server links the old name' },
        { server: 'hub', step: 'stopped' },
      ],
    );
    expect(await steps()).toEqual([
      { server: 'lobby', step: 'reload', text: 'lobby Reloaded' },
      { server: 'game', step: 'setup', text: 'game Set up again and restarted the jar was renamed, the server links the old name' },
      { server: 'hub', step: 'stopped', text: 'hub Not running: loads it at its next start' },
      { server: 'proxy', step: 'restart', text: "proxy Restarted proxies can't reload plugins" },
    ]);
    expect(await s.testid('dev-ws-deploy-steps').textContent()).toContain('What each server did');
    await s.screenshot('dev-ws-deploy-steps');

    await s.testid('dev-ws-deploy-dry').check();
    await deploy(2, true, ['- dry run: not building, using what is in shop-plugin', '- game already runs this build', '- lobby: force', '- dry run: would run sh rebuild.sh then varu dev restart lobby'], [
      { server: 'game', step: 'current' },
      { server: 'lobby', step: 'force' },
    ]);
    expect(await steps()).toEqual([
      { server: 'lobby', step: 'force', text: 'lobby Rebuilt and restarted' },
      { server: 'game', step: 'current', text: 'game Already current' },
    ]);
    expect(await s.testid('dev-ws-deploy-steps').textContent()).toContain('Dry run: what each server would do');

    // A build that prints a step line of its own is no step: the record
    // has the server restarted, and hub never took the jar.
    await s.testid('dev-ws-deploy-dry').uncheck();
    await deploy(3, false, ['> Task :build', '- lobby: reload', '- not running, they load it when they start: hub', '- lobby: restart (no Steward on it)'], [{ server: 'lobby', step: 'restart', reason: 'no Steward on it' }], true);
    expect(await steps()).toEqual([{ server: 'lobby', step: 'restart', text: 'lobby Restarted no Steward on it' }]);
    await s.close();
  });

  it('installs client mods into a Fabric instance after a dry run', async () => {
    const mods = (dryRun: boolean) =>
      modsInstall({ dryRun, instance: 'fab', mods: [{ change: 'replaced', entry: 'shop-mod', files: ['shop-mod-1.2.jar'], removed: ['shop-mod-1.1.jar'] }], lines: ['shop-mod: shop-mod-1.1.jar → shop-mod-1.2.jar'] });
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/mods',
      handlers: bench({
        instance_list: { value: [summary({ id: 'van', loader: { kind: 'vanilla' } }), summary({ id: 'fab', name: 'Fabric 1.21', loader: { kind: 'fabric' } })] },
        dev_mods_install: [{ value: mods(true) }, { value: mods(false) }],
      }),
    });
    await expect.poll(() => s.testid('dev-ws-mods-instance').locator('option').allTextContents()).toEqual(['Fabric 1.21']);
    expect(await s.testid('dev-ws-mods-install').isDisabled()).toBe(true);
    await s.testid('dev-ws-mods-dry').click();
    expect((await s.waitForCall('dev_mods_install'))[0].args).toEqual({ workspaceId: 'shop', request: { instance: 'fab', dryRun: true } });
    await expect.poll(() => s.testid('dev-ws-mod').textContent()).toContain('Replaced');
    expect(await s.testid('dev-ws-mod').textContent()).toContain('Removed shop-mod-1.1.jar');
    expect(await s.testid('dev-ws-mods-lines').textContent()).toContain('shop-mod-1.2.jar');
    await s.testid('dev-ws-mods-install').click();
    expect((await s.waitForCall('dev_mods_install', 2))[1].args).toEqual({ workspaceId: 'shop', request: { instance: 'fab', dryRun: false } });
    await expect.poll(() => s.testid('dev-ws-mods-result').getAttribute('data-dry-run')).toBe('false');
    await s.close();
  });
});

describe('workspace sharing', () => {
  it('switches a share on, follows its states in order, copies its address, and switches it off', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/share',
      handlers: bench({
        dev_share_status: { value: [shareStatus({ workspace: 'other' }), shareStatus({ stateFile: '.varu/share.json' })] },
        dev_share_on: [{ error: commandError('dev_share_token', 'Sharing needs the relay\'s token: set SHOP_RELAY_TOKEN in .env.') }, { hold: true }],
        dev_share_off: { value: shareStatus({ state: 'off' }) },
        copy_text: { value: null },
      }),
    });
    await expect.poll(() => s.testid('dev-ws-share-state').textContent()).toBe('Off');
    await s.testid('dev-ws-share-on').click();
    await expect.poll(() => s.testid('dev-ws-share-error').textContent()).toBe("Sharing needs the relay's token: set SHOP_RELAY_TOKEN in .env.");
    await s.testid('dev-ws-share-on').click();
    expect((await s.waitForCall('dev_share_on', 2))[1].args).toEqual({ workspaceId: 'shop', waitS: 20 });
    expect(await s.testid('dev-ws-share-on').isDisabled()).toBe(true);
    const links = [{ label: 'Map', prefix: 'map' }];
    const seen: string[] = [];
    for (const st of ['connecting', 'reconnecting'] as const) {
      await s.emit('dev_share', shareStatus({ state: st, links }));
      await expect.poll(() => s.testid('dev-ws-share').getAttribute('data-state')).toBe(st);
      seen.push((await s.testid('dev-ws-share-state').textContent())!);
    }
    // Another workspace's share leaves this one alone.
    await s.emit('dev_share', shareStatus({ workspace: 'other', state: 'failed' }));
    const ready = shareStatus({ state: 'ready', address: 'abc.relay.example:25565', code: 'abc', links: [{ label: 'Map', prefix: 'map', address: 'https://map-abc.relay.example' }], startedAt: '2026-12-29T05:00:00Z', guests: 1, players: 1, stateFile: '.varu/share.json' });
    await s.release('dev_share_on', { value: ready });
    await expect.poll(() => s.testid('dev-ws-share-address').textContent()).toBe('abc.relay.example:25565');
    seen.push((await s.testid('dev-ws-share-state').textContent())!);
    expect(seen).toEqual(['Connecting', 'Reconnecting', 'Shared']);
    expect(await s.testid('dev-ws-share-link').textContent()).toBe('Map: https://map-abc.relay.example');
    expect(await s.testid('dev-ws-share-guests').textContent()).toBe('1');
    expect(await s.testid('dev-ws-share').textContent()).toContain('.varu/share.json');
    await s.emit('dev_share', { ...ready, guests: 2, players: 2 });
    await expect.poll(() => s.testid('dev-ws-share-guests').textContent()).toBe('2');
    await s.testid('dev-ws-share-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: 'abc.relay.example:25565' });
    await s.testid('dev-ws-share-off').click();
    expect((await s.waitForCall('dev_share_off'))[0].args).toEqual({ workspaceId: 'shop' });
    await expect.poll(() => s.testid('dev-ws-share-state').textContent()).toBe('Off');
    await s.close();
  });

  it('says in words that the relay can\'t be reached, its own words only in the details', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/share',
      handlers: bench({ dev_share_status: { value: [shareStatus({ state: 'ready', code: 'abc', address: 'abc.relay.example:25565' })] } }),
    });
    await expect.poll(() => s.testid('dev-ws-share-state').textContent()).toBe('Shared');
    expect(await s.testid('dev-ws-share-trouble').count()).toBe(0);
    const raw = 'connect: Connection refused (os error 111)';
    await s.emit('dev_share', shareStatus({ state: 'reconnecting', error: raw }));
    await expect.poll(() => s.testid('dev-ws-share-trouble').textContent()).toBe("The relay relay.example:7000 can't be reached: trying again.");
    expect(await s.testid('dev-ws-share-state').textContent()).toBe('Reconnecting');
    // The relay's words wait behind their summary.
    expect(await s.testid('dev-ws-share-fault').locator('summary').textContent()).toBe('What the relay said');
    expect(await s.page.getByText(raw).isVisible()).toBe(false);
    await s.testid('dev-ws-share-fault').locator('summary').click();
    expect(await s.page.getByText(raw).isVisible()).toBe(true);
    await s.emit('dev_share', shareStatus({ state: 'failed', error: raw }));
    await expect.poll(() => s.testid('dev-ws-share-trouble').textContent()).toBe("The relay relay.example:7000 can't be reached.");
    await s.close();
  });

  it('has no share tab without a relay', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/workspace/shop/servers',
      handlers: bench({
        dev_workspaces_list: { value: [{ ...shop, shareRelay: undefined }] },
        dev_servers_list: { value: [wsServers[0], { ...wsServers[1], version: 'unknown' }, ...wsServers.slice(2)] },
      }),
    });
    await s.testid('dev-ws-server').first().waitFor();
    expect(await s.testid('dev-ws-server').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['lobby', 'game']);
    // A server whose version the host doesn't know says so, not "unknown" as a version.
    expect(await s.testid('dev-ws-server-kind').allTextContents()).toEqual(['paper 1.21.4', 'paper, version not known']);
    expect(await s.testid('dev-ws-tab-share').count()).toBe(0);
    await s.close();
  });
});

describe('server page deploys', () => {
  it('shows the last deploy kept by the server and the newest dev_deploy in full', async () => {
    const project = { id: 'p1', name: 'ShopPlugin', path: '/code/shop-plugin', jarGlob: 'build/libs/*.jar', watch: false, lastDeploy: { at: '2026-12-28T05:00:00Z', outcome: 'restarted', jar: 'shop-1.0.jar', problems: 2, ms: 900 } };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: bench({ dev_server_get: { value: { ...devLobby, projects: [project] } }, dev_deploy: { value: deployResult({ outcome: 'reloaded', jar: 'shop-1.1.jar' }) } }),
    });
    await expect.poll(() => s.testid('dev-project-last').textContent()).toContain('Restarted, shop-1.0.jar (900 ms');
    expect(await s.testid('dev-project-last').textContent()).toContain('2 problems');
    // The relayed list's older copy of the projects doesn't hide the server's own.
    const { lastDeploy: _gone, ...older } = project;
    await s.emit('dev_servers_changed', [{ ...devLobby, state: 'running', projects: [older] }]);
    await expect.poll(() => s.page.getByTestId('dev-server-page').getAttribute('data-state')).toBe('running');
    expect(await s.testid('dev-project-last').count()).toBe(1);
    await s.testid('dev-project').getByRole('button', { name: 'Deploy' }).click();
    await expect.poll(() => s.testid('dev-deploy-outcome').textContent()).toBe('Reloaded');
    await s.emit(
      'dev_deploy',
      deployResult({
        outcome: 'build_failed',
        trigger: 'watch',
        jar: 'shop-1.2.jar',
        replaced: 'shop-1.1.jar',
        note: 'Steward is not installed, so the server was restarted.',
        build: { exitCode: 1, ms: 3000, ok: false, outputTail: ['> Task :compileJava FAILED', 'BUILD FAILED in 3s'] },
        problems: ['[ERROR] ShopPlugin: could not load'],
        exceptions: [{ key: 'k', title: 'NullPointerException in onEnable', count: 3, firstSeq: 1, lastSeq: 9, lastT: 0, sample: [] }],
      }),
    );
    await expect.poll(() => s.testid('dev-deploy-outcome').textContent()).toBe('The build failed');
    expect(await s.testid('dev-deploy-jar').textContent()).toBe('shop-1.2.jar');
    expect(await s.testid('dev-deploy-replaced').textContent()).toBe('In place of shop-1.1.jar');
    expect(await s.testid('dev-deploy-note').textContent()).toContain('restarted');
    expect(await s.testid('dev-deploy-build').textContent()).toContain('BUILD FAILED in 3s');
    expect(await s.testid('dev-deploy-problems').textContent()).toContain('could not load');
    expect(await s.testid('dev-deploy-exceptions').textContent()).toBe('NullPointerException in onEnable ×3');
    expect(await s.testid('dev-deploy-problem-count').textContent()).toBe('2 problems');
    await s.close();
  });
});

describe('bad input', () => {
  it('keeps hostile names and output as isolated text at 960×600, with nothing overflowing', async () => {
    const long = 'x'.repeat(10_000);
    const markup = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    const rtl = '\u202Eevil.exe\u202C';
    const hostile = workspaceSummary({
      ...shop,
      name: `${rtl} ${long}`,
      root: `/home/${markup}`,
      servers: [long],
      actions: [actionInfo({ name: markup, description: long, run: `${rtl} ${long}` })],
    });
    const s = await openScreen(browser, {
      size: SIZES[0],
      hash: '#/dev/workspaces',
      handlers: bench({ dev_workspaces_list: { value: [hostile] }, dev_action_run: { value: actionResult({ output: [markup, long], lines: 2 }) } }),
    });
    const name = s.testid('dev-ws-name');
    await name.waitFor();
    expect(await name.getAttribute('dir')).toBe('auto');
    expect(await name.getAttribute('title')).toBe(`${rtl} ${long}`);
    expect(await s.testid('dev-ws-root').textContent()).toBe(`/home/${markup}`);
    await s.expectNoHorizontalOverflow();
    await s.screenshot('dev-workspaces-hostile');
    await s.testid('dev-ws-open').click();
    await s.testid('dev-ws-tab-actions').click();
    await s.testid('dev-ws-action-open').click();
    await s.testid('dev-ws-run-go').click();
    await expect.poll(() => s.testid('dev-run-output').textContent()).toContain('<b>bold</b>');
    await s.expectNoHorizontalOverflow();
    expect(await s.page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    expect(await s.page.locator('[data-testid=dev-ws-page] img, [data-testid=dev-ws-page] b').count()).toBe(0);
    await s.screenshot('dev-workspace-hostile');
    await s.close();
  });

  it('offers dev mode when a workspace call says it is off', async () => {
    const s = await openScreen(browser, { hash: '#/dev/workspace/shop/profiles', handlers: bench({ dev_profile_start: { error: commandError('dev_mode_off', 'Dev mode is off.') } }) });
    await s.page.locator('[data-testid=dev-ws-profile][data-name=all] [data-testid=dev-ws-profile-start]').click();
    await expect.poll(() => s.page.locator('.toast').textContent()).toContain('Turn on dev mode');
    await s.close();
  });
});

// Workspaces in the real window, against the launcher's own dev host: a
// folder without a varu-dev.yml is added by its typed path, the host
// proposes a manifest for the server folder it finds, an edit with a
// mistake shows its problem at its line, the fixed text is saved into the
// folder and the workspace's card appears; then its action runs with a
// picked value and its lines stream into the page; last, a manifest mistake
// is named by its key, line and column, for a folder being added and on the
// registered workspace's card.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { actionOutput, addWorkspace, endFlow, unexpectedToasts, setValue, startFlow, textOf as textIn } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, () => ({}), { settings: { devMode: true }, events: ['dev_action', 'dev_workspaces_changed'] }));
  // A project folder with one Paper server folder and no manifest.
  folder = join(rig.home, 'flow-shop');
  mkdirSync(join(folder, 'servers', 'lobby'), { recursive: true });
  writeFileSync(join(folder, 'servers', 'lobby', 'server.properties'), 'server-port=25566\nmotd=Flow\n');
  writeFileSync(join(folder, 'servers', 'lobby', 'paper-1.21.4.jar'), '');
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const textOf = (css: string) => textIn(s, css);
const setManifest = (text: string) => setValue(s, '[data-testid=dev-ws-manifest]', text);

const ACTIONS = [
  'actions:',
  '  greet:',
  '    description: Says hi three times',
  '    params: [who]',
  `    run: [sh, -c, 'for i in 1 2 3; do echo "hi $0 $i"; done', '{who}']`,
  'params:',
  '  who:',
  '    values: [alice, bob]',
  '',
].join('\n');

describe('workspaces', () => {
  it('adds a folder through the proposed manifest, its mistake shown at its line, and shows the saved workspace', { timeout: 150_000 }, async () => {
    await addWorkspace(s, folder, 'proposal');
    expect(await textOf('[data-testid=dev-ws-proposed]')).toContain('lobby');
    const proposed = await s.run<string>("return document.querySelector('[data-testid=dev-ws-manifest]').value");
    expect(proposed).toContain('servers');

    // An action whose entry isn't a map: the check names its line.
    const base = proposed.endsWith('\n') ? proposed : `${proposed}\n`;
    const wrong = `${base}actions:\n  greet: 5\n`;
    const line = wrong.split('\n').indexOf('  greet: 5') + 1;
    await setManifest(wrong);
    const problem = await s.until<string>("return document.querySelector('[data-testid=dev-ws-problem]')?.textContent", 30_000);
    expect(problem).toMatch(new RegExp(`^line ${line}(, column \\d+)?: `));

    await setManifest(base + ACTIONS);
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-check-ok]')", 30_000);
    await s.click('[data-testid=dev-ws-save]');
    await s.until<boolean>("return !document.querySelector('[data-testid=dev-ws-proposal]') && !!document.querySelector('[data-testid=dev-ws-card]')", 30_000);
    expect(readFileSync(join(folder, 'varu-dev.yml'), 'utf8')).toContain('greet');
    expect(await textOf('[data-testid=dev-ws-card] [data-testid=dev-ws-root]')).toBe(folder);
  });

  it('runs the action with a picked value and streams its lines', { timeout: 90_000 }, async () => {
    await s.click('[data-testid=dev-ws-open]');
    await s.click('[data-testid=dev-ws-tab-actions]');
    await s.click('[data-testid=dev-ws-action][data-name=greet] [data-testid=dev-ws-action-open]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-param-who] option[value=bob]')");
    await s.run(
      `const el = document.querySelector('[data-testid=dev-ws-param-who]');
       el.value = 'bob';
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await s.click('[data-testid=dev-ws-run-go]');
    const shown = await actionOutput(s, 4);
    expect(await textOf('[data-testid=dev-run-summary]')).toContain('Exit code 0');
    expect(await textOf('[data-testid=dev-run-summary]')).toContain('3 lines');
    // The run's start line (its command line), then its output.
    expect(shown[0]).toMatch(/^sh -c .* bob$/);
    expect(shown.slice(1)).toEqual(['hi bob 1', 'hi bob 2', 'hi bob 3']);
    // The lines came as the run's own events.
    const runId = await s.run<string>("return document.querySelector('[data-testid=dev-run]').dataset.runId");
    const events = await s.run<{ runId: string; phase: string; lines?: string[] }[]>('return window.__flowEvents.dev_action');
    const mine = events.filter((e) => e.runId === runId);
    expect(mine[0].phase).toBe('start');
    expect(mine.at(-1)!.phase).toBe('end');
    expect(mine.flatMap((e) => e.lines ?? [])).toEqual(shown);
  });

  it('names a manifest mistake by its key, line and column, for a folder being added and on a registered card', { timeout: 90_000 }, async () => {
    await s.click('[data-testid=rail-dev]');
    await s.click('[data-testid=dev-tab-workspaces]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-ws-card]')", 30_000);

    // A folder whose deploy would place jars outside it isn't added.
    const jars = join(rig.home, 'flow-jars');
    mkdirSync(jars, { recursive: true });
    writeFileSync(join(jars, 'varu-dev.yml'), 'version: 1\ndeploy:\n  plugins:\n    jars: [shared/*.jar, ../outside/*.jar]\n');
    await setValue(s, '[data-testid=dev-ws-path]', jars);
    await s.click('[data-testid=dev-ws-add]');
    const refused = await s.until<string>("return document.querySelector('[data-testid=dev-ws-add-error]')?.textContent", 30_000);
    expect(refused).toBe('deploy.plugins.jars[1], line 4, column 26: deploy.plugins.jars "../outside/*.jar" must be a path inside the workspace');

    // The registered workspace's file gets a value of the wrong type: its
    // card says which key, where, and what it takes.
    writeFileSync(join(folder, 'varu-dev.yml'), `version: 1,\n${readFileSync(join(folder, 'varu-dev.yml'), 'utf8').replace(/^version:.*\n/m, '')}`);
    await s.click('[data-testid=dev-ws-reload]');
    const mistake = await s.until<string>("return document.querySelector('[data-testid=dev-ws-card] [data-testid=dev-ws-mistake]')?.textContent", 30_000);
    expect(mistake).toBe('version, line 1, column 1: expected a whole number');
  });
});

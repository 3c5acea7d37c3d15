import { describe, expect, it } from 'vitest';
import { SECRET_MASK, deployArgs, deployPlacedJars, deployProjects, runTime, deployServerSteps, lineOffset, newRun, settingsChanges, shareAddress, shareLinkText, sortProblems, takeActionAnswer, takeActionEvent } from './workspaces';
import type { ActionResult, ServerStep, SettingEntry, SettingsView } from './types';

describe('deploy arguments', () => {
  it('puts the chosen flags after the project in the command line order', () => {
    const cases: [Parameters<typeof deployArgs>[1], string[]][] = [
      [{ mode: 'auto', dryRun: false, relaunch: false }, ['lobby']],
      [{ mode: 'reload', dryRun: true, relaunch: false }, ['lobby', '--reload', '--dry-run']],
      [{ mode: 'restart', dryRun: true, relaunch: true, instance: ' a1 ' }, ['lobby', '--restart', '--instance', 'a1', '--relaunch', '--dry-run']],
      [{ mode: 'force', dryRun: false, relaunch: true, instance: 'x' }, ['lobby', '--force', '--instance', 'x', '--relaunch']],
      // An instance left blank is no instance (the parser would take the next flag as its id).
      [{ mode: 'auto', dryRun: true, relaunch: false, instance: '  ' }, ['lobby', '--dry-run']],
    ];
    for (const [choice, want] of cases) expect(deployArgs('lobby', choice)).toEqual(want);
  });

  it("sets the patterns of deploy.projects apart from the projects they matched", () => {
    expect(deployProjects(['./mods/*/gradlew', 'chat', 'none/?', 'plugins/*', 'shop', 'tools/x', 'v[12]'])).toEqual({
      projects: ['chat', 'shop', 'tools/x'],
      patterns: ['./mods/*/gradlew', 'none/?', 'plugins/*', 'v[12]'],
    });
    expect(deployProjects([])).toEqual({ projects: [], patterns: [] });
  });
});

describe("a deploy's server steps", () => {
  const servers = ['lobby', 'game', 'hub', 'proxy'];
  const step = (server: string, name: string, reason?: string): ServerStep => ({ server, step: name, ...(reason ? { reason } : {}) });
  it.each<[string, { servers: ServerStep[] } | undefined, ReturnType<typeof deployServerSteps>]>([
    ['none without the deploy record', undefined, []],
    ['none when no server took the jar', { servers: [] }, []],
    [
      "every step, in the workspace's server order",
      { servers: [step('proxy', 'restart', "proxies can't reload plugins"), step('lobby', 'reload'), step('hub', 'stopped'), step('game', 'current')] },
      [
        { server: 'lobby', step: 'reload' },
        { server: 'game', step: 'current' },
        { server: 'hub', step: 'stopped' },
        { server: 'proxy', step: 'restart', reason: "proxies can't reload plugins" },
      ],
    ],
    [
      "a server's first entry counts; unknown steps are left out; other servers come last",
      { servers: [step('other', 'force'), step('game', 'setup', 'the jar was renamed (twice)'), step('game', 'restart'), step('lobby', 'rebooted')] },
      [
        { server: 'game', step: 'setup', reason: 'the jar was renamed (twice)' },
        { server: 'other', step: 'force' },
      ],
    ],
  ])('%s', (_name, deploy, want) => {
    expect(deployServerSteps(deploy, servers)).toEqual(want);
  });
});

describe('settings changes', () => {
  const entry = (over: Partial<SettingEntry>): SettingEntry => ({ applies: 'none', key: 'k', label: 'K', pending: false, secret: false, set: true, source: 'env', type: 'string', ...over });
  const view: SettingsView = {
    pending: [],
    store: 'env',
    workspace: 'w',
    settings: [
      entry({ key: 'motd', value: 'Hello' }),
      entry({ key: 'pvp', type: 'bool', value: 'true' }),
      entry({ key: 'token', secret: true, value: SECRET_MASK }),
      entry({ key: 'fresh', secret: true, set: false }),
      entry({ key: 'unset', set: false }),
    ],
  };
  it.each([
    ['nothing edited', {}, {}],
    ['the same values typed again', { motd: 'Hello', pvp: 'true' }, {}],
    ['changed keys only', { motd: 'Hi', pvp: 'true' }, { motd: 'Hi' }],
    ['the mask left in a secret', { token: SECRET_MASK }, {}],
    ['a stored secret emptied', { token: '' }, {}],
    ['a new secret', { token: 's3cret', fresh: 'f' }, { token: 's3cret', fresh: 'f' }],
    ['a value for an unset key', { unset: 'v' }, { unset: 'v' }],
    ['a key the view lacks', { ghost: 'x' }, {}],
  ])('%s', (_name, edits, want) => {
    expect(settingsChanges(view, edits as Record<string, string>)).toEqual(want);
  });
});

describe('manifest problems', () => {
  it('sorts by line and column, placeless ones last in their order', () => {
    const got = sortProblems([
      { line: 0, message: 'whole a' },
      { line: 7, column: 3, message: 'c' },
      { line: 2, message: 'b' },
      { line: 7, column: 1, message: 'b2' },
      { line: 0, message: 'whole b' },
      { line: 2, column: 5, message: 'b1' },
    ]);
    expect(got.map((p) => p.message)).toEqual(['b', 'b1', 'b2', 'c', 'whole a', 'whole b']);
  });

  it('maps a line and column to an offset in the text', () => {
    const text = 'id: w\nservers:\n  - id: lobby\n';
    const cases: [number, number | undefined, number][] = [
      [1, undefined, 0],
      [1, 1, 0],
      [2, 1, 6],
      [3, 5, 19],
      // Past a line's end: its end; past the text: the text's end.
      [2, 40, 14],
      [9, 1, text.length],
      [0, undefined, 0],
    ];
    for (const [line, column, want] of cases) expect(lineOffset(text, line, column), `${line}:${column}`).toBe(want);
    expect(text.slice(lineOffset(text, 3, 5))).toBe('id: lobby\n');
  });
});

describe('share addresses', () => {
  it('gives the trimmed address or nothing, and a link its prefix while waiting', () => {
    expect(shareAddress({ address: ' abc.relay.example:25565 ' })).toBe('abc.relay.example:25565');
    expect(shareAddress({ address: '  ' })).toBeUndefined();
    expect(shareAddress({})).toBeUndefined();
    expect(shareLinkText({ label: 'Map', prefix: 'map', address: 'https://map-abc.relay.example' })).toBe('Map: https://map-abc.relay.example');
    expect(shareLinkText({ label: 'Map', prefix: 'map' })).toBe('Map: map\u2026');
  });
});

describe('action runs', () => {
  const result = (output: string[]): ActionResult => ({ action: 'seed', argv: ['sh', 'seed.sh'], exitCode: 0, lines: output.length, ms: 5, ok: true, output, timedOut: false, workspace: 'w' });
  it('takes its own events before and after the answer, and ignores other runs', () => {
    const run = newRun('r1', 'seed');
    expect(takeActionEvent(run, { runId: 'r1', workspace: 'w', action: 'seed', phase: 'start' })).toBe(true);
    takeActionEvent(run, { runId: 'r1', workspace: 'w', action: 'seed', phase: 'output', lines: ['a', 'b'] });
    expect(takeActionEvent(run, { runId: 'r2', workspace: 'w', action: 'seed', phase: 'output', lines: ['other'] })).toBe(false);
    takeActionAnswer(run, result(['a', 'b', 'c']));
    // The last batch may come after the answer.
    takeActionEvent(run, { runId: 'r1', workspace: 'w', action: 'seed', phase: 'output', lines: ['c'] });
    takeActionEvent(run, { runId: 'r1', workspace: 'w', action: 'seed', phase: 'end', result: result(['a', 'b', 'c']) });
    expect(run.lines.slice(0, run.lines.length)).toEqual(['a', 'b', 'c']);
    expect(run.ended).toBe(true);
  });

  it('shows the answer\'s lines when no event of the run came', () => {
    const run = newRun('r1', 'seed');
    takeActionAnswer(run, result(['x', 'y']));
    expect(run.lines.slice(0, run.lines.length)).toEqual(['x', 'y']);
  });
});

describe('how long a run took', () => {
  it.each([
    [0, '0 ms'],
    [812, '812 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [12586, '12.5 s'],
    [59_999, '59.9 s'],
    [60_000, '1 min 0 s'],
    [754_321, '12 min 34 s'],
  ])('%d ms', (ms, want) => {
    expect(runTime(ms)).toBe(want);
  });
});

describe('jars a deploy put in place', () => {
  it.each<[string, Parameters<typeof deployPlacedJars>[0], ReturnType<typeof deployPlacedJars>]>([
    ['no record', undefined, []],
    ['nothing placed', { replaced: [], clients: [] }, []],
    [
      'plugin jars inside and outside the workspace, then client mods',
      {
        replaced: [
          { plugin: 'Shop', from: '/srv/shop/shop-plugin/build/libs/Shop-1.2.jar', to: '/srv/shop/servers/lobby/plugins/Shop.jar' },
          { plugin: 'Shop', from: '/srv/shop/shop-plugin/build/libs/Shop-1.2.jar', to: '/srv/shopping/plugins/Shop.jar' },
        ],
        clients: [{ instance: 'Fabric 1.21', jar: 'shop-mod-1.2.jar', relaunched: false, running: false }],
      },
      [
        { where: 'Shop', file: 'servers/lobby/plugins/Shop.jar' },
        { where: 'Shop', file: '/srv/shopping/plugins/Shop.jar' },
        { where: 'Fabric 1.21', file: 'shop-mod-1.2.jar' },
      ],
    ],
  ])('%s', (_name, deploy, want) => {
    expect(deployPlacedJars(deploy, '/srv/shop')).toEqual(want);
  });
});

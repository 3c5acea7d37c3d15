import { describe, expect, it } from 'vitest';
import { cleanTotals, devSettingsPatch, requestOf } from './dev';

const current = { stewardRepo: 'varu/steward', stewardClientJar: '/jars/client.jar', portBase: 25700, mcpPort: 7000, mcpToken: 'abcdefghijklmnopq', clientIdleMinutes: 30 };

describe('the dev settings patch', () => {
  it.each([
    ['nothing typed', {}, [], {}],
    ['the same values typed again', { portBase: '25700', stewardRepo: ' varu/steward ', mcpPort: '7000' }, [], {}],
    ['a changed number and text', { portBase: '30000', stewardRepo: 'me/steward' }, [], { portBase: 30000, stewardRepo: 'me/steward' }],
    ['an emptied optional path and port', { stewardClientJar: '  ', mcpPort: '' }, [], { stewardClientJar: null, mcpPort: null }],
    ['an emptied required field kept', { stewardRepo: '', clientIdleMinutes: '' }, [], {}],
    ['a number that is not one left out', { portBase: 'abc' }, [], {}],
    ['a new secret, spaces and all', { mcpToken: ' new token with spaces ' }, [], { mcpToken: ' new token with spaces ' }],
    ['an empty secret leaves the token', { mcpToken: '' }, [], {}],
    ['a cleared token', {}, ['mcpToken'], { mcpToken: null }],
    ['a cleared key that had no value', {}, ['stewardServerJar'], {}],
    ['a required key cannot be cleared', {}, ['stewardRepo'], {}],
  ] as const)('%s', (_, edits, clear, want) => {
    expect(devSettingsPatch(current, edits as Record<string, string>, [...clear])).toEqual(want);
  });
});

describe('a request from a form', () => {
  it('trims texts, leaves out what is empty, keeps flags and the keys asked for', () => {
    expect(requestOf({ path: ' /srv/a ', name: '', jar: '  ', kind: 'paper', memoryMb: NaN, watch: false, port: 25565, none: null }, ['name'])).toEqual({
      path: '/srv/a',
      name: '',
      kind: 'paper',
      watch: false,
      port: 25565,
    });
  });
});

describe("a clean's report", () => {
  // Each thing left alone is "{path}: {why}"; a why that names the path
  // itself (or a part below it) is said without the path before it.
  it.each([
    ['a why naming the path', '/s/a: /s/a is no longer the folder this server was made with.', '/s/a is no longer the folder this server was made with.'],
    ['a why naming a part below it', '/s/a: /s/a/logs leads out of the server\'s folder.', '/s/a/logs leads out of the server\'s folder.'],
    ['a why without a path', '/s/a/logs/x.log.gz: A file couldn\'t be read or written.', '/s/a/logs/x.log.gz: A file couldn\'t be read or written.'],
  ])('%s', (_, error, said) => {
    const report = { dryRun: true, kinds: [{ kind: 'server_logs' as const, items: 2, bytes: 10 }, { kind: 'clients' as const, items: 1, bytes: 5 }], bytes: 15, cache: { items: 0, bytes: 0 }, errors: [error], ms: 1 };
    expect(cleanTotals(report)).toEqual({ items: 3, bytes: 15, left: [said] });
  });
});

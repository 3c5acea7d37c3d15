import { describe, expect, it } from 'vitest';
import { devSettingsPatch, requestOf } from './dev';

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

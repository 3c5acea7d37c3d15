import { describe, expect, it } from 'vitest';
import { isCommandError, normalizeError } from './bridge';
import { resolveLanguage, t, useLanguage } from './phrases';

describe('normalizeError', () => {
  it('tells command errors from framework refusals by type', () => {
    const cases: [unknown, string][] = [
      [{ code: 'dev_mode_off', message: 'Turn on dev mode in Settings first.' }, 'command'],
      [{ code: 'too_long', message: 'Too long.', params: { max: -40 }, detail: 'x' }, 'command'],
      ['Command nope not found', 'refusal'],
      ['command tray_words missing required key quit', 'refusal'],
      ["invalid args `options` for command `launch`: invalid type: null, expected struct", 'refusal'],
      [{ code: 5, message: 'not a code' }, 'refusal'],
      [{ message: 'no code' }, 'refusal'],
      [null, 'refusal'],
      [new Error('the launcher bridge is missing'), 'refusal'],
    ];
    for (const [value, kind] of cases) expect(normalizeError(value).kind, JSON.stringify(value)).toBe(kind);
  });

  it('keeps the refusal text and the error record, and is idempotent', () => {
    expect(normalizeError('Command x not allowed by ACL')).toEqual({
      kind: 'refusal',
      text: 'Command x not allowed by ACL',
    });
    const error = { code: 'disk_full', message: 'Your disk is full.' };
    expect(isCommandError(error)).toBe(true);
    const once = normalizeError(error);
    expect(once).toEqual({ kind: 'command', error });
    expect(normalizeError(once)).toEqual(once);
    expect(normalizeError({ a: 1 })).toEqual({ kind: 'refusal', text: '{"a":1}' });
  });
});

describe('tray words by language', () => {
  it('picks the base language and falls back to English', () => {
    const cases: [string, string, string][] = [
      ['fr-CA', 'trayQuit', 'Quitter Varu Launcher'],
      ['DE', 'trayOpen', 'Varu Launcher öffnen'],
      ['xx', 'trayOpen', 'Open Varu Launcher'],
      // A language without its own word for a key reads it in English.
      ['fr', 'playAnyway', 'Play anyway'],
    ];
    for (const [tag, key, text] of cases) {
      useLanguage(resolveLanguage('system', tag));
      expect(t(key)).toBe(text);
    }
    useLanguage('en');
  });
});

import { describe, expect, it } from 'vitest';
import { classifyFailure, isCommandError } from './bridge';
import { wordsFor } from './words';

describe('classifyFailure', () => {
  it('tells command errors from framework refusals by type', () => {
    const cases: [unknown, string][] = [
      [{ code: 'dev_mode_off', message: 'Turn on dev mode in Settings first.' }, 'command'],
      [{ code: 'too_long', message: 'Too long.', params: { max: -40 }, detail: 'x' }, 'command'],
      ['Command nope not found', 'refused'],
      ['command tray_words missing required key quit', 'refused'],
      [{ code: 5, message: 'not a code' }, 'refused'],
      [null, 'refused'],
    ];
    for (const [value, kind] of cases) expect(classifyFailure(value).kind).toBe(kind);
  });

  it('keeps the refusal text and the error record', () => {
    expect(classifyFailure('Command x not allowed by ACL')).toEqual({
      kind: 'refused',
      text: 'Command x not allowed by ACL',
    });
    const error = { code: 'disk_full', message: 'The disk is full.' };
    expect(isCommandError(error)).toBe(true);
    expect(classifyFailure(error)).toEqual({ kind: 'command', error });
  });
});

describe('wordsFor', () => {
  it('picks the base language and falls back to English', () => {
    expect(wordsFor('fr-CA').trayQuit).toBe('Quitter Varu Launcher');
    expect(wordsFor('DE').trayOpen).toBe('Varu Launcher öffnen');
    expect(wordsFor('xx').trayOpen).toBe('Open Varu Launcher');
  });
});

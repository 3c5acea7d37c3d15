import { describe, expect, it } from 'vitest';
import { DOWNLOADS_MAX, DOWNLOADS_MIN, envNameError, quoteError, sizeError, wholeError } from './fields';

describe('settings field checks', () => {
  it('takes a window size as a whole number from 1 to the unsigned 32-bit limit', () => {
    const cases: [string, string | null][] = [
      ['', null],
      ['  ', null],
      ['854', null],
      [' 1280 ', null],
      ['1', null],
      ['4294967295', null],
      ['0', 'Width must be a whole number of at least 1.'],
      ['-5', 'Width must be a whole number of at least 1.'],
      ['12.5', 'Width must be a whole number of at least 1.'],
      ['1e3', 'Width must be a whole number of at least 1.'],
      ['abc', 'Width must be a whole number of at least 1.'],
      ['4294967296', 'Width must be at most 4294967295.'],
    ];
    for (const [text, want] of cases) expect(sizeError(text, 'width'), JSON.stringify(text)).toBe(want);
    expect(sizeError('abc', 'height')).toBe('Height must be a whole number of at least 1.');
  });

  it('takes downloads at once as a whole number from 1 to 64, the range the launcher holds it to', () => {
    const range = 'Downloads at once must be a whole number from 1 to 64.';
    const cases: [string, string | null][] = [
      ['1', null],
      [' 24 ', null],
      ['64', null],
      ['0', range],
      ['65', range],
      ['100', range],
      ['-5', range],
      ['abc', range],
      ['8.5', range],
      ['', range],
    ];
    for (const [text, want] of cases) expect(wholeError(text, 'Downloads at once', DOWNLOADS_MIN, DOWNLOADS_MAX), JSON.stringify(text)).toBe(want);
  });

  it('takes shell names for environment variables, and leaves empty rows alone', () => {
    for (const ok of ['', 'A', '_x', 'MESA_GL_VERSION_OVERRIDE', 'a1']) expect(envNameError(ok), ok).toBeNull();
    for (const bad of ['1A', 'A-B', 'A=B', 'A B', 'É']) expect(envNameError(bad), bad).not.toBeNull();
  });

  it('finds the quote that never closes, with the launch rules for escapes', () => {
    const cases: [string, string | null][] = [
      ['-Xmx2G -Dfoo=bar', null],
      [`-Dname="a b" -Dx='c d'`, null],
      [`-Da="say \\"hi\\""`, null],
      [`-Da='it\\'`, null],
      [`-Dpath=C:\\dir\\`, null],
      [`-Da="open`, 'The " at character 5 is never closed.'],
      [`-Da='open`, "The ' at character 5 is never closed."],
      [`-Da="ends with \\"`, 'The " at character 5 is never closed.'],
      [`-Da='x' -Db="y`, 'The " at character 13 is never closed.'],
    ];
    for (const [text, want] of cases) expect(quoteError(text), text).toBe(want);
  });
});

// The checks a settings form runs before it saves, with the rules the back
// end holds: a window size is a whole number from 1 to the largest unsigned
// 32-bit value, a count (downloads at once) a whole number in its range, an environment variable's name is a shell name, and a line
// of arguments splits into words with every quote closed. Each check gives
// the words to show beside its field, or null when the value is fine.
import { t } from './phrases';
import type { EnvVar } from './types';

export const SIZE_MAX = 4294967295;

// `text` of the width or height field; empty is "not set".
export function sizeError(text: string, field: 'width' | 'height'): string | null {
  const v = text.trim();
  if (!v) return null;
  const label = t(field);
  if (!/^\d+$/.test(v) || Number(v) < 1) return t('check.sizeWhole', { field: label });
  if (Number(v) > SIZE_MAX) return t('check.sizeMax', { field: label, max: SIZE_MAX });
  return null;
}

// How many downloads run at once: the launcher holds a stored value to
// this range (it would store 0 as 1 and 100 as 64 without a word).
export const DOWNLOADS_MIN = 1;
export const DOWNLOADS_MAX = 64;

// `text` of a field that holds a whole number from `min` to `max`, named
// `label`; empty is an error too (the setting has no "not set").
export function wholeError(text: string, label: string, min: number, max: number): string | null {
  const v = text.trim();
  if (/^\d+$/.test(v) && Number(v) >= min && Number(v) <= max) return null;
  return t('check.wholeRange', { field: label, min, max });
}

// A size field's value, once `sizeError` passed: a number, or undefined when
// empty.
export function sizeValue(text: string): number | undefined {
  const v = text.trim();
  return v ? Number(v) : undefined;
}

// The window size of the two size fields, once both passed: one size alone
// takes the game's default for the other; none when both are empty.
export function resolutionValue(width: string, height: string): { width: number; height: number } | undefined {
  const w = sizeValue(width);
  const h = sizeValue(height);
  return w === undefined && h === undefined ? undefined : { width: w ?? 854, height: h ?? 480 };
}

const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

// The environment rows as they are stored: names trimmed, a row without a
// name left out.
export function envToSave(rows: EnvVar[]): EnvVar[] {
  return rows.filter((e) => e.name.trim()).map((e) => ({ name: e.name.trim(), value: e.value }));
}

// A row with an empty name is left out, whatever its value.
export function envNameError(name: string): string | null {
  const v = name.trim();
  if (!v || ENV_NAME.test(v)) return null;
  return t('check.envName');
}

// Splits as the launch does: '…' keeps everything up to the next ', and
// inside "…" a backslash takes the next character with it. A quote that never
// closes is the error.
export function quoteError(text: string): string | null {
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"') {
      const start = i;
      i++;
      while (i < text.length && text[i] !== c) {
        if (c === '"' && text[i] === '\\') i++;
        i++;
      }
      if (i >= text.length) return t('check.quoteOpen', { quote: c, at: start + 1 });
    }
  }
  return null;
}

// The errors of a whole form, by field key; empty when it can be saved.
export type FieldErrors = Record<string, string>;

export function collect(entries: [string, string | null][]): FieldErrors {
  return Object.fromEntries(entries.filter((e): e is [string, string] => e[1] !== null));
}

// The one rule of every form: an error stands for the values it was given
// for, and goes as soon as the player changes one of them (the next submit
// says again what's wrong). `at` is the form's values when the error came.
export function heldError<E>(error: E | null, at: string, now: string): E | null {
  return error !== null && at === now ? error : null;
}

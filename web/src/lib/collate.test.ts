import { describe, expect, it } from 'vitest';
import { compareText } from './collate';

describe('compareText', () => {
  const sign = (n: number) => Math.sign(n);
  const english = (a: string, b: string) => sign(a.localeCompare(b, 'en'));

  it('orders plain texts as the English collator does', () => {
    const cases = ['', ' ', 'a', 'A', 'b', 'B', 'ab', 'aB', 'Ab', 'AB', 'a b', 'ab ', 'a1', 'a10', 'a2', 'A2', '1', '10', '9', 'z', 'Z', 'Group 1', 'group 1', 'Group 10', 'Group 2', 'Modded', 'modded', 'Mods', 'mod s'];
    for (const a of cases) for (const b of cases) expect(sign(compareText(a, b, true)), `${a} / ${b}`).toBe(english(a, b));
    // And many more, made up.
    const alphabet = 'aAbBzZ09 1y';
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    const text = () => Array.from({ length: next() % 6 }, () => alphabet[next() % alphabet.length]).join('');
    for (let k = 0; k < 5000; k++) {
      const [a, b] = [text(), text()];
      expect(sign(compareText(a, b, true)), `${a} / ${b}`).toBe(english(a, b));
    }
  });

  it('leaves other texts to the collator', () => {
    for (const [a, b] of [
      ['é', 'f'],
      ['Éclair', 'eclair'],
      ['a-b', 'ab'],
      ['世界', 'a'],
    ])
      expect(sign(compareText(a, b, true)), `${a} / ${b}`).toBe(sign(a.localeCompare(b)));
  });
});

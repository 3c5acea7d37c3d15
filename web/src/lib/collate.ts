// Texts in the order `localeCompare` gives them, without waking the
// platform's collator where that order is plain: its first use costs several
// milliseconds, which a list drawn at start-up would wait for.
//
// In English, texts of ASCII letters, digits and spaces sort by their
// characters with case set aside (space, then digits, then letters), and at
// equal letters a lowercase one comes first at the first place the cases
// differ. Anything else, or another language, goes to the collator.

const PLAIN = /^[A-Za-z0-9 ]*$/;

// Names (instances', content's) in the order people expect, case aside and
// numbers by their value: one collator, made with the first comparison.
let names: Intl.Collator | null = null;
export function nameCollator(): Intl.Collator {
  return (names ??= new Intl.Collator(undefined, { sensitivity: 'base', numeric: true }));
}

function primary(c: number): number {
  if (c === 32) return 0;
  if (c <= 57) return c - 47;
  return (c | 32) - 86;
}

function english(): boolean {
  return typeof navigator === 'undefined' || /^en(-|$)/i.test(navigator.language ?? 'en');
}

export function compareText(a: string, b: string, plainOrder = english()): number {
  if (!plainOrder || !PLAIN.test(a) || !PLAIN.test(b)) return a.localeCompare(b);
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const d = primary(a.charCodeAt(i)) - primary(b.charCodeAt(i));
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  if (a.length !== b.length) return a.length < b.length ? -1 : 1;
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return x > y ? -1 : 1;
  }
  return 0;
}

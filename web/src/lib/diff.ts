// Settings patches carry only the keys that changed: a value the user set
// back to what it was is not sent.

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// The keys of `next` whose values differ from `before`; a key set to
// undefined in `next` is sent as null (cleared).
export function changedKeys<T extends Record<string, unknown>>(before: T, next: Partial<T>): Partial<T> {
  const patch: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(next)) {
    if (!sameValue(before[k], v)) patch[k] = v === undefined ? null : v;
  }
  return patch as Partial<T>;
}

export function isEmpty(patch: object): boolean {
  return Object.keys(patch).length === 0;
}

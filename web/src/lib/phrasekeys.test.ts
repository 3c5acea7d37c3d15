import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { hasKey, type Catalogue } from './phrases';
// The bench's texts join the catalogue as its chunk loads.
import './devphrases';

// The functions that look a phrase up by a key, and the table each reads.
const LOOKUPS: Record<string, keyof Catalogue> = { t: 'ui', crashPiece: 'crashes', whyPiece: 'whys' };

// The first argument of the call whose parenthesis opens at `open`, as
// written (strings, template literals and nested brackets skipped whole).
function firstArgument(text: string, open: number): string {
  let depth = 0;
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"' || c === '`') {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') {
      if (depth === 0) return text.slice(open + 1, i);
      depth--;
    } else if (c === ',' && depth === 0) return text.slice(open + 1, i);
  }
  return '';
}

// The literal keys an argument can give: the whole argument, or the
// branches of its conditionals (`busy ? 'a' : 'b'`). A literal compared
// with (`kind === 'x' ? …`) or joined to (`'dev.' + id`) is no key.
function literalKeys(arg: string): string[] {
  const keys: string[] = [];
  const literal = /(['"`])((?:(?!\1)[^\\$]|\\.)*)\1/g;
  for (const m of arg.matchAll(literal)) {
    const before = arg.slice(0, m.index).trimEnd();
    const after = arg.slice(m.index! + m[0].length).trimStart();
    const starts = before === '' || /[?:]$/.test(before) && !/\?\?$|\?\.$/.test(before);
    const ends = after === '' || after.startsWith(':') || after.startsWith(')');
    if (starts && ends) keys.push(m[2]);
  }
  return keys;
}

function sources(dir: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (/\.(svelte|ts)$/.test(e.name) && !/\.test\.ts$/.test(e.name)) out.push(p);
  }
  return out;
}

describe('phrase keys', () => {
  it('finds every key the page looks up by name in the catalogue', () => {
    const src = fileURLToPath(new URL('..', import.meta.url));
    const call = new RegExp(`(?<![\\w.$])(${Object.keys(LOOKUPS).join('|')})\\(`, 'g');
    const missing: string[] = [];
    let seen = 0;
    for (const file of sources(src)) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(call)) {
        for (const key of literalKeys(firstArgument(text, m.index! + m[0].length - 1))) {
          seen++;
          if (!hasKey(LOOKUPS[m[1]], key)) {
            const line = text.slice(0, m.index).split('\n').length;
            missing.push(`${LOOKUPS[m[1]]} "${key}" at ${relative(src, file)}:${line}`);
          }
        }
      }
      // An error the page makes itself, worded as the back end's are.
      for (const m of text.matchAll(/\{\s*code:\s*'([a-z0-9_]+)',\s*message:/g)) {
        seen++;
        if (!hasKey('errors', m[1])) missing.push(`errors "${m[1]}" at ${relative(src, file)}:${text.slice(0, m.index).split('\n').length}`);
      }
    }
    // The walk reads the page's lookups, not a handful.
    expect(seen).toBeGreaterThan(1000);
    expect(missing).toEqual([]);
  });

  it('reads the keys of a call as its branches give them', () => {
    const cases: [string, string[]][] = [
      ["t('close')", ['close']],
      ["t('install.started', { title })", ['install.started']],
      ['t(`plain`)', ['plain']],
      ["t(busy ? 'modpack.installing' : 'installNow')", ['modpack.installing', 'installNow']],
      ["t(r.cancelled ? 'a' : r.ok ? 'b' : 'c', { action })", ['a', 'b', 'c']],
      ["t(asked.kind === 'restore' ? 'restore' : 'delete')", ['restore', 'delete']],
      ["t('dev.' + id)", []],
      ['t(`icon.${id}`)', []],
      ['t(label)', []],
      ["t(x ?? 'fallback')", []],
      ["t(f(a, 'b'))", []],
    ];
    for (const [code, want] of cases) expect(literalKeys(firstArgument(code, code.indexOf('('))), code).toEqual(want);
  });
});

// The layers of src: screens may import lib and ui (and each other); lib
// imports neither screens nor ui, so its logic stays testable without a page.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../src');

// Every module a source names: static imports and re-exports (type-only
// ones too), side-effect imports and dynamic imports.
const SPECIFIER = /\b(?:import|export)\b[^'";]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g;
function specifiers(text: string): string[] {
  return [...text.matchAll(SPECIFIER)].map((m) => m[1] ?? m[2] ?? m[3]);
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(ts|svelte)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

// The layer of a path below src ("lib", "ui", "screens"), else "".
const layer = (path: string) => {
  const rel = relative(src, path);
  return rel.startsWith('..') || !rel.includes(sep) ? '' : rel.split(sep)[0];
};

// The imports that break a rule, as "file → specifier (why)".
function breaches(): string[] {
  const out: string[] = [];
  for (const file of sources(src)) {
    const from = layer(file);
    if (from !== 'lib' && from !== 'screens') continue;
    for (const spec of specifiers(readFileSync(file, 'utf8'))) {
      if (!spec.startsWith('.')) continue;
      const to = layer(resolve(dirname(file), spec));
      const where = `${relative(src, file)} → ${spec}`;
      if (from === 'lib' && (to === 'screens' || to === 'ui') && !file.endsWith('.test.ts'))
        out.push(`${where} (lib imports no ${to})`);
      if (from === 'screens' && !['lib', 'ui', 'screens'].includes(to)) out.push(`${where} (screens import only lib and ui)`);
    }
  }
  return out;
}

describe('imports in src', () => {
  it('finds every form of import', () => {
    const text = [
      "import { a } from '../lib/a';",
      "import type { B } from \"../lib/types\";",
      "import C, {\n  d,\n  e,\n} from '../ui/C.svelte';",
      "export { f } from './f';",
      "export * from './g';",
      "import './side.css';",
      "const h = await import('../lib/markdown');",
      "let m = $state<typeof import('../lib/markdown') | null>(null);",
      "const s = 'import nothing from here';",
    ].join('\n');
    expect(specifiers(text)).toEqual(['../lib/a', '../lib/types', '../ui/C.svelte', './f', './g', './side.css', '../lib/markdown', '../lib/markdown']);
  });

  it('keeps the two rules', () => {
    expect(breaches()).toEqual([]);
  });
});

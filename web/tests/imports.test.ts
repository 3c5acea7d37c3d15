// The layers of src: screens may import lib and ui (and each other); lib
// imports neither screens nor ui, so its logic stays testable without a page.
// Nor does lib import in a circle, type-only imports too: a module in one
// is evaluated before one it needs, and none of the circle is a leaf.
// The dev bench's screens (screens/dev) and the instance page's
// (screens/instance) load only when opened: the page's entries don't load
// them as they start.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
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

// The modules a source loads with it: its imports and re-exports but the
// type-only ones (erased) and the dynamic ones (chunks of their own).
function staticSpecifiers(text: string): string[] {
  return [...text.matchAll(SPECIFIER)]
    .filter((m) => m[3] === undefined && !/^(?:import|export)\s+type\b/.test(m[0]))
    .map((m) => m[1] ?? m[2]);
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

// The file a relative specifier names (with or without its ".ts").
function resolveSpecifier(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  return [base, `${base}.ts`].find((f) => existsSync(f) && /\.(ts|svelte)$/.test(f)) ?? null;
}

// The circles of a graph, each once, as its nodes from its first in
// `graph`'s order back to that one.
function circles(graph: Map<string, string[]>): string[][] {
  const out: string[][] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (node: string) => {
    const at = path.indexOf(node);
    if (at >= 0) return void out.push([...path.slice(at), node]);
    if (done.has(node)) return;
    path.push(node);
    for (const next of graph.get(node) ?? []) visit(next);
    path.pop();
    done.add(node);
  };
  for (const node of graph.keys()) visit(node);
  return out;
}

// The imports between lib's modules (its tests left out).
function libGraph(): Map<string, string[]> {
  const lib = join(src, 'lib');
  const graph = new Map<string, string[]>();
  for (const file of sources(lib).filter((f) => !f.endsWith('.test.ts'))) {
    const to = specifiers(readFileSync(file, 'utf8'))
      .filter((s) => s.startsWith('.'))
      .map((s) => resolveSpecifier(file, s))
      .filter((f): f is string => f !== null && layer(f) === 'lib');
    graph.set(relative(lib, file), to.map((f) => relative(lib, f)));
  }
  return graph;
}

// Every source the page's two entries load as they start, below src.
function startingSources(): string[] {
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const spec of staticSpecifiers(readFileSync(file, 'utf8'))) {
      const to = spec.startsWith('.') ? resolveSpecifier(file, spec) : null;
      if (to) visit(to);
    }
  };
  visit(join(src, 'main.ts'));
  visit(join(src, 'early.ts'));
  return [...seen].map((f) => relative(src, f));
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
    expect(staticSpecifiers(text)).toEqual(['../lib/a', '../ui/C.svelte', './f', './g', './side.css']);
  });

  it('keeps the two rules', () => {
    expect(breaches()).toEqual([]);
  });

  it('leaves the dev bench and the instance page out of the start', () => {
    const starting = startingSources();
    // Read through the shell to the lazy loader.
    expect(starting).toEqual(expect.arrayContaining(['App.svelte', join('screens', 'lazy.ts'), join('screens', 'Library.svelte')]));
    expect(starting.filter((f) => f.startsWith(join('screens', 'dev') + sep) || f.startsWith(join('screens', 'instance') + sep))).toEqual([]);
  });

  it('finds the circles of a graph', () => {
    const cases: { name: string; graph: Record<string, string[]>; circles: string[][] }[] = [
      { name: 'none', graph: { a: ['b', 'c'], b: ['c'], c: [] }, circles: [] },
      { name: 'two modules', graph: { a: ['b'], b: ['a'] }, circles: [['a', 'b', 'a']] },
      { name: 'one on itself', graph: { a: ['a'] }, circles: [['a', 'a']] },
      { name: 'a long one behind a leaf', graph: { a: ['leaf', 'b'], b: ['c'], c: ['d'], d: ['b'], leaf: [] }, circles: [['b', 'c', 'd', 'b']] },
    ];
    for (const c of cases) expect(circles(new Map(Object.entries(c.graph))), c.name).toEqual(c.circles);
  });

  it('has no circle in lib', () => {
    const graph = libGraph();
    // The graph is read whole: the event store imports its names, the
    // command table the first script's answers.
    expect(graph.get('events.ts')).toContain('eventnames.ts');
    expect(graph.get('commands.ts')).toContain('early.ts');
    expect(circles(graph).map((c) => c.join(' → '))).toEqual([]);
  });
});

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { defineConfig, type Plugin, type Rollup } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { minify, type MinifyOptions } from 'terser';

// Svelte's runtime chunk starts with V8's compile hint: nearly every function
// in it runs as the page starts, so the engine compiles them all while it
// parses the chunk, on a background thread beside the entry's parse, instead
// of one by one on the main thread as each is first called. Other engines
// read it as a comment. So do the dev bench's chunk (its router and a
// server's page, most of which runs as that page opens at its console) and
// the virtual list's, which every list screen runs whole, and the instance
// page's and its tabs' chunks, which a window opened at an instance runs
// as it opens. The entry is left out: compiled whole, it is the longest
// compile of the page's start (about 20 ms for its 200 KB on one thread),
// and the page runs nothing until it ends; compiled as its functions are
// first called, the shell and the first screen start sooner.
// The hint goes at the very top of the file, where V8 documents it: Vite
// puts its table of preloads at the top of a chunk that loads others as it
// writes the bundle, so this runs after it.
const EAGER_CHUNKS = new Set(['svelte', 'DevBench', 'VirtualList', 'InstancePage', 'InstanceTabs']);
function eagerRuntime(): Plugin {
  return {
    name: 'varu-eager-runtime',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        for (const chunk of Object.values(bundle))
          if (chunk.type === 'chunk' && EAGER_CHUNKS.has(chunk.name)) chunk.code = `//# allFunctionsCalledOnLoad\n${chunk.code}`;
      },
    },
  };
}

// The lazily loaded screens a window can open at, by the address's path
// after "#/" (as lib/router.ts reads it), the first that matches: an
// instance's page at a tab but its overview and content needs the tabs'
// chunk too (screens/lazy.ts; "logs:<file>" is the Logs tab), and the dev
// bench the chunk of its screen.
const INSTANCE_PAGE = '/src/screens/instance/InstancePage.svelte';
const DEV_BENCH = '/src/screens/dev/DevBench.svelte';
const OPENING_SCREENS: [RegExp, string[]][] = [
  [/^dev\/server\/[^/?]/, [DEV_BENCH]],
  [/^dev(\/|\?|$)/, [DEV_BENCH, '/src/screens/dev/DevScreens.ts']],
  [/^settings(\/|\?|$)/, ['/src/screens/SettingsPage.svelte']],
  [/^accounts(\/|\?|$)/, ['/src/screens/AccountsPage.svelte']],
  [/^games(\/|\?|$)/, ['/src/screens/GameScreens.ts']],
  [/^browse(\/|\?|$)/, ['/src/screens/BrowsePage.svelte']],
  [/^servers\/discover\/[^/?]/, ['/src/screens/DiscoverScreens.ts']],
  [/^servers\/discover(\?|$)/, ['/src/screens/DiscoverScreens.ts']],
  [/^servers(\/|\?|$)/, ['/src/screens/ServersPage.svelte']],
  [/^instance\/[^/?]+\/(logs|modpack|worlds|screenshots|servers|settings)([/?:%]|$)/, [INSTANCE_PAGE, '/src/screens/instance/InstanceTabs.ts']],
  [/^instance\/[^/?]/, [INSTANCE_PAGE]],
];

// A page opened at one of those screens asks for its chunk, the chunks it
// imports and their styles beside the entry, instead of once the entry has
// run and mounted the shell (which left the screen's fetch and compile
// after it, 25-40 ms later). A small script of its own (the page's policy
// allows no inline script) adds the preload links as the head is parsed;
// the screen's import then takes the chunks from them, and puts its styles
// in after the entry's, as before, from the preloaded copies.
function openingScreen(screens: [RegExp, string[]][]): Plugin {
  return {
    name: 'varu-opening-screen',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const html = bundle['index.html'];
        if (!html || html.type !== 'asset') return;
        const chunks = new Map<string, Rollup.OutputChunk>();
        for (const c of Object.values(bundle)) if (c.type === 'chunk') chunks.set(c.fileName, c);
        // Chunks' files: them, the chunks they import and their styles.
        const files = (...from: Rollup.OutputChunk[]) => {
          const out: string[] = [];
          const walk = (c: Rollup.OutputChunk) => {
            if (out.includes(c.fileName)) return;
            out.push(c.fileName);
            for (const f of c.viteMetadata?.importedCss ?? []) if (!out.includes(f)) out.push(f);
            for (const i of c.imports) walk(chunks.get(i)!);
          };
          from.forEach(walk);
          return out;
        };
        const initial = files([...chunks.values()].find((c) => c.isEntry)!);
        const table = screens.map(([path, sources]) => {
          const held = sources.map((source) => {
            // A chunk that serves another's imports too has no facade: it is
            // the one holding the module.
            const chunk = [...chunks.values()].find((c) => c.facadeModuleId?.endsWith(source) || c.moduleIds.some((m) => m.endsWith(source)));
            if (!chunk) this.error(`no chunk holds ${source}`);
            return chunk;
          });
          return [path.source, files(...held).filter((f) => !initial.includes(f))];
        });
        const code =
          `(function(){var p=location.hash.replace(/^#\\/?/,''),t=${JSON.stringify(table)};` +
          `for(var i=0;i<t.length;i++)if(new RegExp(t[i][0]).test(p)){for(var j=0;j<t[i][1].length;j++){` +
          `var f=t[i][1][j],l=document.createElement('link'),css=/\\.css$/.test(f);` +
          `l.rel=css?'preload':'modulepreload';if(css)l.as='style';l.crossOrigin='';l.href='/'+f;document.head.appendChild(l)}return}})();\n`;
        const fileName = `assets/opening-${createHash('sha256').update(code).digest('hex').slice(0, 8)}.js`;
        this.emitFile({ type: 'asset', fileName, source: code });
        html.source = String(html.source).replace('<title>', `<script src="/${fileName}"></script>\n    <title>`);
      },
    },
  };
}

// The page's first script (src/early.ts: the listeners and the start-up
// reads) is an entry of its own, run from a script tag ahead of the main
// entry's: a module script runs once it and its imports are compiled, so
// the small one runs while the browser still compiles the rest, and the
// answers come in meanwhile. The main entry imports the same module, so
// both share its one copy.
function earlyScript(): Plugin {
  return {
    name: 'varu-early-script',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const html = bundle['index.html'];
        if (!html || html.type !== 'asset') return;
        const chunks = Object.values(bundle).filter((c): c is Rollup.OutputChunk => c.type === 'chunk');
        const early = chunks.find((c) => c.isEntry && c.name === 'early');
        if (!early) this.error('no chunk holds the early script');
        const source = String(html.source);
        const tags = [`<script type="module" crossorigin src="/${early.fileName}"></script>`];
        for (const f of early.imports) if (!source.includes(`href="/${f}"`)) tags.push(`<link rel="modulepreload" crossorigin href="/${f}">`);
        const at = source.indexOf('<script type="module"');
        if (at < 0) this.error('index.html has no module script');
        html.source = `${source.slice(0, at)}${tags.join('\n    ')}\n    ${source.slice(at)}`;
      },
    },
  };
}

// The page's components: their paths under the web folder, sorted.
const COMPONENTS = readdirSync(resolve(import.meta.dirname, 'src'), { recursive: true, encoding: 'utf8' })
  .filter((f) => f.endsWith('.svelte'))
  .map((f) => join('src', f))
  .sort();

// Each component's scoped styles key on a class of its own, which every
// element with a scoped style carries: instead of Svelte's hash of its
// styles, which compresses badly, an underscore and the component's place
// among the page's components (those under src/, sorted by path) in base
// 36, two or three characters, the same in every build of the same files.
// A component the list doesn't have (one made while a dev server runs)
// takes four characters from its path's hash; two of those that came to
// the same class would share styles, so that stops the build.
function shortCssHash(): NonNullable<NonNullable<Parameters<typeof svelte>[0]>['compilerOptions']>['cssHash'] {
  const places = new Map(COMPONENTS.map((file, i) => [file, `_${i.toString(36)}`]));
  const owners = new Map<string, string>();
  return ({ filename }) => {
    const file = relative(import.meta.dirname, filename ?? '');
    const place = places.get(file);
    if (place) return place;
    const name = `s-${BigInt(`0x${createHash('sha256').update(file).digest('hex').slice(0, 12)}`).toString(36).slice(-4)}`;
    const owner = owners.get(name);
    if (owner !== undefined && owner !== file) throw new Error(`${file} and ${owner} have the same style class ${name}`);
    owners.set(name, file);
    return name;
  };
}

// The page's own texts are keyed by names that say where they are shown
// ('modpack.installHint'); a call in a component names the key it shows, so
// each name is written in the catalogue and again at each call, some eleven
// characters a time. The build keys a text by a short name of its own
// instead ("$" and one or two characters, the most called first), in the
// catalogue's tables of page texts (lib/phrases.ts and the dev bench's
// lib/devphrases.ts) and at every call of t that names it. Only a key the
// build sees whole at every use takes one: a key written anywhere but as
// t's argument, or as one of the two keys it picks from (a table of keys, a
// type, another lookup), keeps its name, and so does one that a key made
// as the page runs could be (a template or a string starts or ends it), or
// one written unquoted as an object's key outside the catalogue (read back
// with Object.keys, it would be a key too). The catalogue's other tables,
// keyed by the back end's codes, keep theirs.
const CATALOGUE = 'src/lib/phrases.ts';
const DEV_CATALOGUE = 'src/lib/devphrases.ts';
// The entries of the catalogue's tables of page texts: in lib/phrases.ts
// each language's `ui` table, four spaces in; in lib/devphrases.ts the one
// table it adds, two spaces in.
const ENTRY = (indent: number) => new RegExp(`^( {${indent}})('([^'\\\\]+)'|([A-Za-z_$][\\w$]*))(\\s*:)`, 'gm');
function pageTables(file: string, code: string): [number, number][] {
  if (file === DEV_CATALOGUE) {
    const at = code.indexOf('\naddTexts({\n');
    return at < 0 ? [] : [[at, code.indexOf('\n});', at)]];
  }
  const out: [number, number][] = [];
  for (const m of code.matchAll(/\n {2}ui: \{\n/g)) out.push([m.index, code.indexOf('\n  },', m.index)]);
  return out;
}
function entries(file: string, code: string, each: (key: string, at: number) => void): void {
  const indent = file === DEV_CATALOGUE ? 2 : 4;
  for (const [from, to] of pageTables(file, code))
    for (const m of code.slice(from, to).matchAll(ENTRY(indent))) each(m[3] ?? m[4], from + m.index);
}
// A call of t (or of its global, _t) with a key written whole, in a file
// that takes t from the catalogue (or the catalogue itself): another file's
// t is another function.
const CALL = /(?<![\w.$])(_?t)\((['"])([^'"\\\n]+)\2(?=\s*[,)])/g;
// A call of t whose key is one of two, as `t(failed ? 'close' : 'cancel')`.
const CHOICE = /(?<![\w.$])(_?t\([^()'"`\n]*?\?\s*)(['"])([^'"\\\n]+)\2(\s*:\s*)(['"])([^'"\\\n]+)\5(?=\s*[,)])/g;
const callsT = (file: string, code: string) => file === CATALOGUE || PHRASES_T.test(code);
function shortKeys(): Map<string, string> {
  const sources = readdirSync(resolve(import.meta.dirname, 'src'), { recursive: true, encoding: 'utf8' })
    .filter((f) => /\.(ts|svelte)$/.test(f) && !/\.test\.ts$/.test(f))
    .map((f) => [join('src', f), readFileSync(resolve(import.meta.dirname, 'src', f), 'utf8')] as const);
  const defined = new Set<string>();
  const quotedEntries = new Map<string, number>();
  for (const [file, code] of sources)
    if (file === CATALOGUE || file === DEV_CATALOGUE)
      entries(file, code, (key, at) => {
        defined.add(key);
        if (code[at + (file === DEV_CATALOGUE ? 2 : 4)] === "'") quotedEntries.set(key, (quotedEntries.get(key) ?? 0) + 1);
      });
  const calls = new Map<string, number>();
  const heads: string[] = [];
  const tails: string[] = [];
  const unquoted = new Set<string>();
  for (const [file, code] of sources) {
    if (callsT(file, code)) {
      for (const m of code.matchAll(CALL)) calls.set(m[3], (calls.get(m[3]) ?? 0) + 1);
      for (const m of code.matchAll(CHOICE)) for (const key of [m[3], m[6]]) calls.set(key, (calls.get(key) ?? 0) + 1);
    }
    // The static ends of every template, and every string that ends or
    // starts as a key's part does: any of them could start or end a key
    // made as the page runs.
    for (const m of code.matchAll(/`([^`$\\]*)\$\{/g)) heads.push(m[1]);
    for (const m of code.matchAll(/\}([^`{}\\]*)`/g)) tails.push(m[1]);
    for (const m of code.matchAll(/(['"])([^'"\\\n]*[._-])\1/g)) heads.push(m[2]);
    for (const m of code.matchAll(/(['"])([._-][^'"\\\n]*)\1/g)) tails.push(m[2]);
    if (file !== CATALOGUE && file !== DEV_CATALOGUE) for (const m of code.matchAll(/(?:^|[{,\s])([A-Za-z_$][\w$]*)\s*\??:/gm)) unquoted.add(m[1]);
  }
  // How often a key is written in quotes, but as a quoted entry's name in
  // the catalogue.
  const all = sources.map(([, code]) => code).join('\n');
  const quoted = (key: string) => {
    let n = 0;
    for (const q of ["'", '"', '`']) for (let at = all.indexOf(q + key + q); at >= 0; at = all.indexOf(q + key + q, at + 1)) n++;
    return n - (quotedEntries.get(key) ?? 0);
  };
  const made = (key: string) => heads.some((h) => h && h !== key && key.startsWith(h)) || tails.some((s) => s && s !== key && key.endsWith(s));
  const keys = [...defined].filter((key) => (calls.get(key) ?? 0) > 0 && quoted(key) === calls.get(key) && !unquoted.has(key) && !made(key));
  keys.sort((a, b) => calls.get(b)! - calls.get(a)! || (a < b ? -1 : 1));
  const DIGITS = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$';
  // A name no component reads a store by: compactOutput numbers those.
  const stores = new Set(all.match(/\$[\w$]{1,2}(?![\w$])/g));
  const names: string[] = [];
  for (let i = 0; names.length < keys.length; i++) {
    const name = `$${i < 64 ? DIGITS[i] : DIGITS[Math.floor(i / 64) - 1] + DIGITS[i % 64]}`;
    if (!stores.has(name)) names.push(name);
  }
  return new Map(keys.map((key, i) => [key, names[i]]));
}
function shortTextKeys(): Plugin {
  let short: Map<string, string> | undefined;
  const calls = (code: string) =>
    code
      .replace(CALL, (_w, fn: string, q: string, key: string) => `${fn}(${q}${short!.get(key) ?? key}${q}`)
      .replace(CHOICE, (_w, head: string, q: string, one: string, colon: string, r: string, other: string) => `${head}${q}${short!.get(one) ?? one}${q}${colon}${r}${short!.get(other) ?? other}${r}`);
  return {
    name: 'varu-short-text-keys',
    apply: 'build',
    enforce: 'pre',
    buildStart() {
      short = shortKeys();
    },
    transform(code, id) {
      const file = relative(import.meta.dirname, id.replace(/\?.*$/, ''));
      if (!file.startsWith('src/') || !/\.(ts|svelte)$/.test(file) || id.includes('?')) return;
      let out = callsT(file, code) ? calls(code) : code;
      if (file === CATALOGUE || file === DEV_CATALOGUE)
        for (const [from, to] of pageTables(file, out).reverse())
          out = out.slice(0, from) + out.slice(from, to).replace(ENTRY(file === DEV_CATALOGUE ? 2 : 4), (whole, indent: string, _k, quoted?: string, bare?: string, colon?: string) => {
            const id = short!.get(quoted ?? bare ?? '');
            return id ? `${indent}${id}${colon}` : whole;
          }) + out.slice(to);
      return out === code ? undefined : out;
    },
  };
}

// What the build leaves out of or shortens in Svelte's output, as nothing
// needs it as written:
// - the names of the snippets a component is given, which Svelte hands it
//   as a `$$slots` object in its props and only a legacy <slot> element
//   reads (about 2 KB in all), while no component has one;
// - the names of the stores a component reads with `$`, which key its
//   table of subscriptions and say nothing else: a number each (1.3 KB).
function compactOutput(): Plugin {
  const slots = COMPONENTS.some((file) => /<slot[\s/>]/.test(readFileSync(resolve(import.meta.dirname, file), 'utf8')));
  return {
    name: 'varu-compact-output',
    apply: 'build',
    transform(code, id) {
      if (!id.endsWith('.svelte')) return;
      const keys = new Map<string, number>();
      for (const [, name] of code.matchAll(/\$\.store_get\([^,()]+, '(\$\w+)', \$\$stores\)/g)) if (!keys.has(name)) keys.set(name, keys.size);
      if (keys.size) code = code.replace(/'(\$\w+)'/g, (literal, name: string) => String(keys.get(name) ?? literal));
      return slots ? code : code.replace(/,\s*\$\$slots:\s*\{[^{}]*\}/g, '');
    },
  };
}

// A text looked up by its key alone in a component's markup is set once, as
// the element is made. Svelte wraps a call to an imported function in an
// effect, with the call in a list of its own, as the function could read
// state; a call to a global it takes to be made once. The page's texts
// don't change while it runs (the language is picked before the first
// screen, and t reads no state), so in the markup of a component that takes
// t from the phrase catalogue, the build calls it as the global that
// lib/phrases.ts makes of it, `_t` (a short name: the markup calls it some
// 1,300 times). Its scripts keep calling the import.
const PHRASES_T = /\bimport\s*\{[^}]*\bt\b[^}]*\}\s*from\s*'(?:\.\.?\/)+(?:lib\/)?phrases'/;
function onceTexts(): NonNullable<NonNullable<Parameters<typeof svelte>[0]>['preprocess']> {
  return {
    markup({ content }) {
      if (!PHRASES_T.test(content)) return;
      const parts = content.split(/(<script[\s\S]*?<\/script>|<style[\s\S]*?<\/style>)/);
      return { code: parts.map((part, i) => (i % 2 ? part : part.replace(/(?<![\w.$])t\((?=['"])/g, '_t('))).join('') };
    },
  };
}

// A chunk names what it takes from another in its imports and what it gives
// in its exports, each twice: `import{a as e}` and `export{t as a}`, pairs of
// names that differ and so compress badly, in every chunk (some 7 KB
// compressed over the bundle). Once terser has minified a chunk, the build
// mangles its names once more, giving each imported or exported binding of
// the chunk the name it is imported or exported by, so that the pair is one
// name: `import{a}`, `export{a}`. Only names of two characters or more: the
// names a chunk takes this way are its own at its top level, and the single
// letters are worth more to its many inner scopes. A name that is a global
// the chunk reads is left to terser. The names are mangled as terser does
// (an inner scope's name never hides an outer one it reads), with the same
// output options.
const RESERVED_WORDS = new Set('await break case catch class const continue debugger default delete do else enum export extends false finally for function if implements import in instanceof interface let new null package private protected public return static super switch this throw true try typeof var void while with yield arguments eval'.split(' '));
function sharedNames(options: MinifyOptions): Plugin {
  return {
    name: 'varu-shared-names',
    apply: 'build',
    renderChunk: {
      order: 'post',
      async handler(code) {
        const names: Record<string, string> = {};
        const taken = new Set<string>();
        for (const node of this.parse(code).body) {
          const pairs =
            node.type === 'ImportDeclaration'
              ? node.specifiers.flatMap((s) => (s.type === 'ImportSpecifier' ? [[s.local.name, s.imported.type === 'Identifier' ? s.imported.name : '']] : []))
              : node.type === 'ExportNamedDeclaration' && !node.source && !node.declaration
                ? node.specifiers.map((s) => [s.local.type === 'Identifier' ? s.local.name : '', s.exported.type === 'Identifier' ? s.exported.name : ''])
                : [];
          for (const [local, name] of pairs) {
            if (!local || name.length < 2 || local === name || `$${local}` in names || taken.has(name) || RESERVED_WORDS.has(name)) continue;
            names[`$${local}`] = name;
            taken.add(name);
          }
        }
        if (!Object.keys(names).length) return null;
        for (;;) {
          const out = await minify(code, { ...options, compress: false, mangle: true, format: { ...options.format, ast: true, code: true } as MinifyOptions['format'], nameCache: { vars: { props: { ...names } } } });
          const globals = (out as { ast: { globals: Map<string, unknown> } }).ast.globals;
          const clashes = Object.keys(names).filter((k) => globals.has(names[k]));
          if (!clashes.length) return { code: out.code!, map: null };
          for (const k of clashes) delete names[k];
        }
      },
    },
  };
}

// Every component compiles in runes mode, also one that uses no rune of its
// own (it would otherwise compile in legacy mode, and a single legacy
// component brings Svelte's legacy runtime into the bundle: about 0.7 KB).
//
// The page is served by the launcher from memory under its own origin, with a
// policy that allows scripts from that origin only: no inline scripts, so no
// module-preload polyfill. Terser minifies the scripts: its name reuse packs
// the compiled components noticeably smaller after compression than
// esbuild's output does. It also puts each scope's function declarations at
// its top, where they are hoisted to anyway: the compiled components' block
// functions then stand together, alike, and compress better (about 2 KB over
// the bundle). One pass packs smaller than more do now (half a kilobyte
// less than three), and so does inlining only functions that take no
// arguments (inline: 1): a small function called from several places stays
// one copy, which its callers' names compress better than its body
// repeated. Its strings are all in double quotes, and a function's
// trailing parameters it never reads are left out (keep_fargs: nothing
// reads a function's length). The runtime's version isn't written to the page's global
// (discloseVersion): nothing reads it. The components make their fragments
// element by element from a table rather than from an HTML string: that
// table packs about 1 KB smaller, and each fragment is still made once and
// cloned.
const TERSER = { ecma: 2020, module: true, compress: { hoist_funs: true, inline: 1, keep_fargs: false }, format: { quote_style: 2 } } as const satisfies MinifyOptions;
export default defineConfig({
  plugins: [shortTextKeys(), svelte({ compilerOptions: { cssHash: shortCssHash(), discloseVersion: false, fragments: 'tree', runes: true }, preprocess: onceTexts() }), compactOutput(), sharedNames({ ...TERSER, safari10: true }), eagerRuntime(), openingScreen(OPENING_SCREENS), earlyScript()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    target: 'safari15',
    sourcemap: false,
    minify: 'terser',
    terserOptions: TERSER,
    reportCompressedSize: false,
    // One style sheet for every screen: the screens' own sheets are small
    // (most under 1 KB), and kept apart they cost more to ship than they
    // save; the whole sheet is about 12 KB compressed.
    cssCodeSplit: false,
    // Svelte's runtime is a chunk of its own (preloaded beside the entry).
    // It builds an error object as its module starts; a page inspected over
    // the DevTools protocol (the benchmarks' and tests' Chromium) then
    // captures a stack and re-parses the whole module the frame is in, which
    // is about 20 ms for one bundle of everything and a few for the runtime.
    rollupOptions: {
      input: { index: resolve(import.meta.dirname, 'index.html'), early: resolve(import.meta.dirname, 'src/early.ts') },
      // Files are named with six characters of their hash, not eight: the
      // chunks name each other in their imports (about 350 bytes
      // compressed over the bundle).
      output: {
        entryFileNames: 'assets/[name]-[hash:6].js',
        chunkFileNames: 'assets/[name]-[hash:6].js',
        assetFileNames: 'assets/[name]-[hash:6][extname]',
        // A chunk under 4 KB (before compression) that only others load
        // goes into one that loads with it, as each chunk costs its own
        // imports and exports and its file's frame.
        experimentalMinChunkSize: 4096,
        manualChunks: (id) => (id.includes('/node_modules/svelte/') ? 'svelte' : undefined),
      },
    },
  },
});

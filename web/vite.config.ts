import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Svelte's runtime chunk starts with V8's compile hint: nearly every function
// in it runs as the page starts, so the engine compiles them all while it
// parses the chunk, on a background thread beside the entry's parse, instead
// of one by one on the main thread as each is first called. Other engines
// read it as a comment.
function eagerRuntime(): Plugin {
  return {
    name: 'varu-eager-runtime',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle))
        if (chunk.type === 'chunk' && chunk.name === 'svelte') chunk.code = `//# allFunctionsCalledOnLoad\n${chunk.code}`;
    },
  };
}

// The page is served by the launcher from memory under its own origin, with a
// policy that allows scripts from that origin only: no inline scripts, so no
// module-preload polyfill. Terser minifies the scripts: its name reuse packs
// the compiled components noticeably smaller after compression than
// esbuild's output does.
export default defineConfig({
  plugins: [svelte(), eagerRuntime()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    target: 'safari15',
    sourcemap: false,
    minify: 'terser',
    terserOptions: { ecma: 2020, module: true },
    reportCompressedSize: false,
    // Svelte's runtime is a chunk of its own (preloaded beside the entry).
    // It builds an error object as its module starts; a page inspected over
    // the DevTools protocol (the benchmarks' and tests' Chromium) then
    // captures a stack and re-parses the whole module the frame is in, which
    // is about 20 ms for one bundle of everything and a few for the runtime.
    rollupOptions: { output: { manualChunks: (id) => (id.includes('/node_modules/svelte/') ? 'svelte' : undefined) } },
  },
});

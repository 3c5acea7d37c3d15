import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page is served by the launcher from memory under its own origin, with a
// policy that allows scripts from that origin only: no inline scripts, so no
// module-preload polyfill.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    target: 'safari15',
    sourcemap: false,
    reportCompressedSize: false,
  },
});

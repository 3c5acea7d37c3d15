import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
      globalSetup: ['tests/screens/global-setup.ts'],
      // Screen tests drive a browser: a loaded machine can make one slow.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  }),
);

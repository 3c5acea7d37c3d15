import { defineConfig } from 'vitest/config';

// The real-window flows: run by tests/window/run.sh (under Xvfb and a private
// session bus) against the launcher binary it is given, one flow at a time.
export default defineConfig({
  test: {
    include: ['tests/window/**/*.flow.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

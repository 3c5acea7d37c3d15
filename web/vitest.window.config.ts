import { defineConfig } from 'vitest/config';

// The real-window flows: run by tests/window/run.sh (under Xvfb and a private
// session bus) against the launcher binary it is given, one flow at a time.
// A flow's end bounds each of its stages (steps.ts, END_STAGES_MS) within
// the hook timeout, so a slow end names its stage.
export default defineConfig({
  test: {
    include: ['tests/window/**/*.flow.ts'],
    globalSetup: ['tests/window/global_setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});

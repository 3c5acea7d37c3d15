// The production bundle's size after compression, as the front end's
// benchmark counts it (gzip at level 9, file by file): the whole bundle within
// its budget, and the scripts every window loads as it starts (the entry, the
// runtime and the first script) within theirs, so that a screen's own code
// goes in its own chunk and not in the one every window waits for. The
// whole's budget is the benchmark's goal, 250 KiB; the start's holds those
// scripts where they stand.
//
// The bundle is built as it ships, by Vite in a process of its own: inside
// the test runner the build would take the runner's test mode.
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { gzipSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const KIB = 1024;
const WHOLE_BUDGET = 250 * KIB;
const START_BUDGET = 90 * KIB;
const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function gzipped(file: string): number {
  return gzipSync(readFileSync(file), { level: 9 }).length;
}

describe('production bundle', () => {
  const dist = mkdtempSync(join(tmpdir(), 'varu-web-bundle-'));
  afterAll(() => rmSync(dist, { recursive: true, force: true }));

  let shipped: string[] = [];
  beforeAll(async () => {
    const env = { ...process.env, NODE_ENV: 'production' };
    await promisify(execFile)(process.execPath, [join(web, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'error', '--outDir', dist, '--emptyOutDir'], { cwd: web, env });
    shipped = ['index.html', ...readdirSync(join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f)).map((f) => join('assets', f))];
  }, 300_000);

  it('compresses to within its budget, whole and at the start', () => {
    const sizes = new Map(shipped.map((f) => [f, gzipped(join(dist, f))]));
    const whole = [...sizes.values()].reduce((a, b) => a + b, 0);
    const start = [...sizes].filter(([f]) => /^assets\/(index|svelte|early)-[^/]*\.js$/.test(f)).reduce((a, [, n]) => a + n, 0);
    const report = `whole ${(whole / KIB).toFixed(1)} KiB, start ${(start / KIB).toFixed(1)} KiB`;
    expect(whole, report).toBeLessThan(WHOLE_BUDGET);
    expect(start, report).toBeLessThan(START_BUDGET);
  });

  // The build keys page texts by short names ("$" and one or two
  // characters): every one a call asks for is a catalogue entry's.
  it('asks only for page texts its catalogue has', () => {
    const code = shipped.filter((f) => f.endsWith('.js')).map((f) => readFileSync(join(dist, f), 'utf8')).join('\n');
    const entries = new Set([...code.matchAll(/[{,](\$[\w$]{1,2}):/g)].map((m) => m[1]));
    const asked = new Set([...code.matchAll(/\(("\$[\w$]{1,2}")[,)]/g)].map((m) => JSON.parse(m[1]) as string));
    expect(asked.size).toBeGreaterThan(0);
    expect([...asked].filter((key) => !entries.has(key))).toEqual([]);
  });
});

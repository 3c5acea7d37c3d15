// The type check of the whole front end, its .svelte files too: Vite and
// Vitest only strip the types, so an error there would otherwise only show
// as a fault on a screen.
import { execFile } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const checker = join(dirname(createRequire(import.meta.url).resolve('svelte-check/package.json')), 'bin', 'svelte-check');

const svelteFiles = (dir: string): number =>
  readdirSync(dir, { withFileTypes: true }).reduce((n, e) => n + (e.isDirectory() ? svelteFiles(join(dir, e.name)) : e.name.endsWith('.svelte') ? 1 : 0), 0);

it('finds no type error in any source', { timeout: 240_000 }, async () => {
  // svelte-check exits non-zero when it finds an error: its report is read
  // either way. It runs at the lowest priority, beside the screen tests,
  // which wait for the page with time limits.
  const out = await new Promise<string>((done) =>
    execFile(
      'nice',
      ['-n', '19', process.execPath, checker, '--workspace', web, '--tsconfig', join(web, 'tsconfig.json'), '--threshold', 'error', '--output', 'machine', '--diagnostic-sources', 'js,svelte'],
      { cwd: web, maxBuffer: 16 << 20 },
      (_error, stdout, stderr) => done(`${stdout}\n${stderr}`),
    ),
  );
  const lines = out.split('\n');
  expect(lines.filter((l) => / ERROR /.test(l))).toEqual([]);
  // It read every component, not only the TypeScript modules.
  const completed = lines.find((l) => / COMPLETED /.test(l));
  expect(completed, out).toBeDefined();
  expect(Number(/ COMPLETED (\d+) FILES /.exec(completed!)?.[1])).toBeGreaterThan(svelteFiles(join(web, 'src')));
});

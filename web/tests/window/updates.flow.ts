// Updates of Modrinth mods in a Fabric instance, against the loopback
// Modrinth API and file host: older versions installed from their project
// pages, "Check for updates" marks both, one updates (its old file kept as
// ".old"), and the other's download is cut: the check that reads the new
// file says so in words, and the old file stays in place.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { createInstance, endFlow, gameDir, unexpectedToasts, startFlow, waitInstalled, type TaskSeen } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary));
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const files = (dir: string) => (existsSync(join(dir, 'mods')) ? readdirSync(join(dir, 'mods')).sort() : []);

// The nth ended task of a kind for the instance.
function ended(id: string, kind: string, n: number): Promise<TaskSeen> {
  return s.until<TaskSeen>(
    `return window.__flowEvents.task.filter((t) => t.kind === ${JSON.stringify(kind)} && t.instanceId === ${JSON.stringify(id)} && t.state !== 'running')[${n}]`,
    60_000,
  );
}

// Installs the project's version 1.0 from its page.
async function installOlder(id: string, slug: string, n: number): Promise<void> {
  await s.run(`location.hash = '#/browse/mod/${slug}?for=${encodeURIComponent(id)}'`);
  await s.until<boolean>("return document.querySelectorAll('[data-testid=project-version]').length === 2", 20_000);
  await s.run(
    "[...document.querySelectorAll('[data-testid=project-version]')].find((v) => v.textContent.includes('1.0')).querySelector('[data-testid=version-install]').click()",
  );
  await s.until<boolean>(`return document.querySelector('[data-testid=install-instance][data-id="${id}"] input')?.checked === true`);
  await s.click('[data-testid=install-next]');
  const task = await ended(id, 'content_install', n);
  expect(task.state, JSON.stringify(task)).toBe('done');
}

describe('updates of Modrinth mods', () => {
  it('marks both, updates one keeping its old file, and leaves the other in place when its download is cut', { timeout: 120_000 }, async () => {
    const id = await createInstance(s, rig, 'Old Lights', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, id);
    const dir = await gameDir(s, id);
    await installOlder(id, 'lumen-lights', 0);
    await installOlder(id, 'dim-lanterns', 1);
    expect(files(dir)).toEqual(['dim-lanterns-1.0.jar', 'lumen-lights-1.0.jar']);

    await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/content/mod'`);
    await s.until<boolean>("return document.querySelectorAll('[data-testid=content-row]').length === 2", 20_000);
    await s.click('[data-testid=content-check-updates]');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=update-badge]').length === 2", 30_000);
    expect(await s.run<string[]>("return [...document.querySelectorAll('[data-testid=update-badge]')].map((b) => b.textContent)")).toEqual([
      'Update to 1.1',
      'Update to 1.1',
    ]);

    await s.click('[data-file="lumen-lights-1.0.jar"] [data-testid=update-badge]');
    const updated = await ended(id, 'content_update', 0);
    expect(updated.state, JSON.stringify(updated)).toBe('done');
    expect(files(dir)).toEqual(['dim-lanterns-1.0.jar', 'lumen-lights-1.0.jar.old', 'lumen-lights-1.1.jar']);
    await s.until<boolean>("return !!document.querySelector('[data-file=\"lumen-lights-1.1.jar\"]')", 20_000);

    await s.click('[data-file="dim-lanterns-1.0.jar"] [data-testid=update-badge]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=check-error]')", 60_000);
    expect(await s.text('[data-testid=check-error]')).toMatch(/^The download of \S+\.jar from 127\.0\.0\.1:\d+ stopped halfway\. Try again\.$/);
    expect(await s.run<number>("return window.__flowEvents.task.filter((t) => t.kind === 'content_update' && t.state !== 'running').length")).toBe(1);
    expect(files(dir)).toContain('dim-lanterns-1.0.jar');
    expect(files(dir)).not.toContain('dim-lanterns-1.1.jar');
    expect(await s.run<number>("return document.querySelectorAll('[data-file=\"dim-lanterns-1.0.jar\"]').length")).toBe(1);
  });
});

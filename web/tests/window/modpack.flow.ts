// A Modrinth modpack against the loopback Modrinth API and file host: the
// pack found by a search, its first version installed from its project page
// as an instance of its own, a file the player changed that the next version
// changes too, the update planned and run with the pack's copy of that file taken, then
// rolled back to what the instance held before.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { endFlow, gameDir, openTab, unexpectedToasts, startFlow, waitInstalled, type TaskSeen } from './steps';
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

const mods = (dir: string) => (existsSync(join(dir, 'mods')) ? readdirSync(join(dir, 'mods')).filter((f) => f.endsWith('.jar')).sort() : []);

// The last record of the instance's task of `kind` once it has ended.
function ended(kind: string, id: string): Promise<TaskSeen> {
  return s.until<TaskSeen>(
    `return window.__flowEvents.task.findLast((t) => t.kind === ${JSON.stringify(kind)} && t.instanceId === ${JSON.stringify(id)} && t.state !== 'running')`,
    90_000,
  );
}

describe('a Modrinth modpack', () => {
  it('installs, plans and applies an update with a conflict taken, then rolls back', { timeout: 240_000 }, async () => {
    // Found by a search for modpacks.
    await s.run("location.hash = '#/browse/modpack'");
    await s.until<boolean>(
      `return [...document.querySelectorAll('[data-testid=browse-hit] [data-testid=hit-title]')].map((e) => e.textContent).join() === ${JSON.stringify(rig.fakes.packTitle)}`,
      20_000,
    );
    await s.click('[data-testid=browse-hit]');
    await s.until<boolean>(`return document.querySelector('[data-testid=project-title]')?.textContent === ${JSON.stringify(rig.fakes.packTitle)}`, 20_000);
    await s.until<boolean>("return document.querySelectorAll('[data-testid=project-version]').length === 2", 20_000);
    // The older version, by its own install button.
    await s.click('[data-testid=project-version]:last-child [data-testid=version-install]');
    await s.until<boolean>(`return document.querySelector('[data-testid=modpack-install-dialog] h2')?.textContent === ${JSON.stringify(`Install ${rig.fakes.packTitle} 1.0`)}`);
    await s.click('[data-testid=modpack-install-go]');
    const id = await s.until<string>("const m = /^#\\/instance\\/([^/]+)\\//.exec(location.hash); return m && decodeURIComponent(m[1])", 20_000);
    await waitInstalled(s, id);
    const dir = await gameDir(s, id);
    expect(mods(dir)).toEqual(['sky-core-1.0.jar']);
    expect(readFileSync(join(dir, 'config', 'sky.txt'), 'utf8')).toBe('sky 1.0\n');
    // The player changes a file the next version changes too.
    writeFileSync(join(dir, 'config', 'sky.txt'), 'mine\n');

    await openTab(s, 'modpack');
    await s.until<boolean>("return document.querySelector('[data-testid=modpack-status]')?.dataset.linked === 'true'", 20_000);
    // The newer version is proposed and picked.
    await s.until<boolean>("return !!document.querySelector('[data-testid=modpack-version-row] [data-testid=modpack-proposed]')", 20_000);
    await s.until<boolean>("return !!document.querySelector('[data-testid=modpack-version-row] input:checked')");
    await s.click('[data-testid=modpack-plan-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=modpack-plan]')", 60_000);
    expect(await s.run<string[]>("return [...document.querySelectorAll('[data-testid=plan-conflict]')].map((e) => e.dataset.path)")).toEqual(['config/sky.txt']);
    await s.click('[data-testid=plan-conflict] input');
    await s.click('[data-testid=modpack-update]');
    const update = await ended('modpack_update', id);
    expect(update.state, JSON.stringify(update)).toBe('done');
    expect(mods(dir)).toEqual(['sky-core-2.0.jar']);
    expect(readFileSync(join(dir, 'config', 'sky.txt'), 'utf8')).toBe('sky 2.0\n');

    // The tab reads itself again: the new version and the update's backup.
    await s.until<boolean>("return document.querySelector('[data-testid=modpack-version]')?.textContent === 'Version 2.0'", 20_000);
    await s.until<boolean>("return !!document.querySelector('[data-testid=modpack-backup]')", 20_000);
    await s.click('[data-testid=modpack-rollback]');
    await s.click('[data-testid=modpack-ask-go]');
    const rollback = await ended('modpack_rollback', id);
    expect(rollback.state, JSON.stringify(rollback)).toBe('done');
    expect(mods(dir)).toEqual(['sky-core-1.0.jar']);
    expect(readFileSync(join(dir, 'config', 'sky.txt'), 'utf8')).toBe('mine\n');
    await s.until<boolean>("return document.querySelector('[data-testid=modpack-version]')?.textContent === 'Version 1.0'", 20_000);
  });
});

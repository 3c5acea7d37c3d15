// A Modrinth mod into a Fabric instance, against the loopback Modrinth API
// and file host: search, the project page, the install through the check
// dialog and its task, then the mod in the Content tab under its Modrinth
// name, turned off (the file renamed on disk) and removed; then the instance
// moves to another loader through the Change version dialog, and back with
// its undo.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { createInstance, endFlow, gameDir, unexpectedToasts, seen, startFlow, waitInstalled, type TaskSeen } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
// The instance the first flow makes; the second moves it.
let instanceId = '';

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary));
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const mods = (dir: string) => (existsSync(join(dir, 'mods')) ? readdirSync(join(dir, 'mods')).filter((f) => f.endsWith('.jar') || f.endsWith('.disabled')).sort() : []);

describe('a Modrinth mod', () => {
  it('installs from Browse through the check dialog, then turns off and goes from the Content tab', { timeout: 120_000 }, async () => {
    const id = await createInstance(s, rig, 'Lit Caves', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, id);
    instanceId = id;
    const dir = await gameDir(s, id);

    // Add content from the instance: Browse for it, pre-filled.
    await s.click('[data-testid=tab-content]');
    await s.click('[data-testid=content-browse]');
    await s.until<boolean>(`return document.querySelector('[data-testid=hit-title]')?.textContent === ${JSON.stringify(rig.fakes.modTitle)}`, 20_000);
    // The fake's icon is plain http, which the page never loads: its placeholder shows.
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=browse-hit] img').length")).toBe(0);
    await s.click('[data-testid=browse-hit]');
    await s.until<boolean>(`return document.querySelector('[data-testid=project-title]')?.textContent === ${JSON.stringify(rig.fakes.modTitle)}`, 20_000);
    // The body is Markdown (its reader loads with the page), its script inert.
    await s.until<boolean>("return !!document.querySelector('[data-testid=project-body] strong')", 20_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=project-body] strong')?.textContent")).toBe('softly');
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=project-body] script').length")).toBe(0);
    await s.until<boolean>("return document.querySelectorAll('[data-testid=project-version]').length === 2", 20_000);

    await s.click('[data-testid=project-install]');
    await s.until<boolean>(`return document.querySelector('[data-testid=install-instance][data-id="${id}"] input')?.checked === true`);
    await s.click('[data-testid=install-next]');
    const task = await s.until<TaskSeen>(
      `return window.__flowEvents.task.find((t) => t.kind === 'content_install' && t.instanceId === ${JSON.stringify(id)} && t.state !== 'running')`,
      60_000,
    );
    expect(task.state, JSON.stringify(task)).toBe('done');
    // It showed its stages while it ran.
    const stages = (await seen<TaskSeen & { stage?: { code: string } }>(s, 'task')).filter((t) => t.kind === 'content_install').map((t) => t.stage?.code);
    expect(stages).toContain('installing');
    // The newest version, without one asked for.
    expect(mods(dir)).toEqual(['lumen-lights-1.1.jar']);

    // In the Content tab under its Modrinth name.
    await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/content/mod'`);
    await s.until<boolean>(`return document.querySelector('[data-testid=content-name]')?.textContent === ${JSON.stringify(rig.fakes.modTitle)}`, 20_000);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=modrinth-badge]').length")).toBe(1);

    await s.click('[data-testid=content-toggle]');
    await s.until<boolean>("return !!document.querySelector('[data-file=\"lumen-lights-1.1.jar.disabled\"]')", 20_000);
    expect(mods(dir)).toEqual(['lumen-lights-1.1.jar.disabled']);

    await s.click('[data-testid=content-remove]');
    await s.click('[data-testid=remove-confirm]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=content-empty]')", 20_000);
    expect(mods(dir)).toEqual([]);
  });

  it('moves to another loader with the Change version dialog and comes back with its undo', { timeout: 120_000 }, async () => {
    expect(instanceId, 'the first flow made the instance').not.toBe('');
    const id = instanceId;
    const meta = () => s.text('[data-testid=instance-page] .meta');
    const retargetEnded = (after: number) =>
      s.until<TaskSeen>(
        `return window.__flowEvents.task.filter((t) => t.kind === 'instance_retarget' && t.instanceId === ${JSON.stringify(id)} && t.state !== 'running')[${after}]`,
        60_000,
      );
    await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/overview'`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=instance-menu-button]')");
    expect(await meta()).toContain(`${rig.fakes.version} · Fabric`);

    await s.click('[data-testid=instance-menu-button]');
    await s.click('[data-testid=menu-retarget]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=retarget-dialog]')");
    await s.run("const l = document.querySelector('[data-testid=retarget-loader]'); l.value = 'vanilla'; l.dispatchEvent(new Event('change', { bubbles: true }))");
    await s.until<boolean>("return !!document.querySelector('[data-testid=retarget-plan]') || !!document.querySelector('[data-testid=retarget-error]')", 30_000);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=retarget-error]').length")).toBe(0);
    await s.click('[data-testid=retarget-confirm]');
    const moved = await retargetEnded(0);
    expect(moved.state, JSON.stringify(moved)).toBe('done');
    await s.until<boolean>(`return !document.querySelector('[data-testid=instance-page] .meta')?.textContent.includes('Fabric')`, 20_000);

    // The way back is offered, and taken.
    await s.until<boolean>("return !!document.querySelector('[data-testid=retarget-undo-banner]')", 20_000);
    expect(await s.text('[data-testid=retarget-undo-banner]')).toContain('Fabric');
    await s.click('[data-testid=retarget-undo]');
    const undone = await retargetEnded(1);
    expect(undone.state, JSON.stringify(undone)).toBe('done');
    await s.until<boolean>(`return document.querySelector('[data-testid=instance-page] .meta')?.textContent.includes('Fabric')`, 20_000);
    await s.until<boolean>("return !document.querySelector('[data-testid=retarget-undo-banner]')", 20_000);
  });
});

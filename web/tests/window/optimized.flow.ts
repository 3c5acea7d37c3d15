// A Varu Optimized instance: the New instance dialog shows the built-in pack
// for the fakes' version and creates the instance with its set-up task (the
// fakes' Modrinth has none of the pack's mods, so they are left out and the
// set-up records the pack's revision). With an older revision written into
// its record before the launcher starts again, the instance page offers the
// pack's update.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { endFlow, unexpectedToasts, seen, startFlow, type TaskSeen } from './steps';
import { Driver, Session } from './webdriver';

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

describe('a Varu Optimized instance', () => {
  it('is offered with its mods, created with its set-up task, then offers its update', async () => {
    const version = rig.fakes.version;
    await s.click('[data-testid=rail-library]');
    await s.click('[data-testid=new-instance]');
    await s.until<boolean>(
      `const v = document.querySelector('[data-testid=ni-version]');
       return !!v && v.getAttribute('aria-busy') !== 'true' && v.dataset.value === ${JSON.stringify(version)}`,
    );
    await s.click('[data-testid=ni-optimized]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=ni-pack-supported]')", 20_000);
    expect(await s.text('[data-testid=ni-pack-supported]')).toBe(`Varu Optimized supports Minecraft ${version}.`);
    const mods = await s.run<string[]>("return [...document.querySelectorAll('[data-testid=ni-pack-mods] li')].map((li) => li.textContent)");
    expect(mods).toContain('Sodium');
    expect(mods.length).toBeGreaterThan(3);

    await s.click('[data-testid=ni-create]');
    const id = await s.until<string>(
      `const page = document.querySelector('[data-testid=instance-page]');
       return page?.querySelector('[data-testid=instance-name]')?.textContent === ${JSON.stringify(`Varu Optimized ${version}`)} && page.dataset.id`,
    );
    await s.until<boolean>(
      `return window.__flowEvents.task.some((t) => t.instanceId === ${JSON.stringify(id)} && t.kind === 'pack_install')`,
    );

    await s.until<boolean>(
      `return window.__flowEvents.task.some((t) => t.instanceId === ${JSON.stringify(id)} && t.kind === 'pack_install' && t.state !== 'running')`,
      90_000,
    );
    const ended = (await seen<TaskSeen>(s, 'task')).filter((t) => t.instanceId === id && t.state !== 'running');
    expect(ended.map((t) => [t.kind, t.state])).toEqual([['pack_install', 'done']]);
    const record = join(rig.data, 'instances', id, 'instance.json');
    const config = JSON.parse(readFileSync(record, 'utf8'));
    expect(config.source.kind).toBe('varu-optimized');
    expect(config.source.version).toBeGreaterThan(1);
    // Up to date: no update offered.
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=pack-update]')")).toBe(true);

    // An older revision recorded, then the launcher again.
    await s.close();
    await driver.launcherGone(binary);
    config.source.version = 1;
    writeFileSync(record, JSON.stringify(config, null, 2));
    s = await Session.open(driver, binary, ['--automation']);
    await s.until<boolean>("return !!document.querySelector('nav.rail')");
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=pack-update-button]')", 20_000);
    expect(await s.text('[data-testid=pack-update] strong')).toBe('Update available');
    expect(await s.text('[data-testid=pack-update-button]')).toBe('Update');
  });
});

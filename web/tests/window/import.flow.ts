// Imports from the real window: a MultiMC root in the launcher's home folder
// is found, one of its two instances is ticked and imported with its copy's
// progress shown, its card appears with its world, the next look names it
// as imported already and a root picked in the directory dialog joins the
// list; a .mrpack picked in the native open dialog (its
// answer from the file chooser portal) becomes an instance after consent to
// its other host.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { Portal } from './portal';
import { endFlow, gameDir, provokedToasts, startFlow, type TaskSeen, unexpectedToasts } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let portal: Portal | undefined;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => ({ ...r.homeEnv(), GTK_USE_PORTAL: '1' })));
  rig.writeMmcRoot(join(rig.userHome, '.local/share/multimc'));
  portal = await Portal.start(driver, binary);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { first: { 'stopping the portal': () => portal?.stop() } }));

const instanceNames = "return [...document.querySelectorAll('[data-testid=import-source][data-kind=multimc] [data-testid=import-instance] .name')].map((e) => e.textContent)";

async function openImport(): Promise<void> {
  await s.click('[data-testid=rail-library]');
  await s.click('[data-testid=import-open]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=import-dialog]') && !document.querySelector('[data-testid=import-looking]')", 30_000);
}

// Marks the row of the named instance for the selectors that follow, and
// gives its key.
function markRow(name: string): Promise<string> {
  return s.run<string>(
    `const row = [...document.querySelectorAll('[data-testid=import-instance]')].find((e) => e.querySelector('.name').textContent === arguments[0]);
     row.dataset.flow = 'row';
     return row.dataset.key`,
    name,
  );
}

const goText = () => s.run<string>("return document.querySelector('[data-testid=import-go]').textContent.trim()");

describe('importing from another launcher', () => {
  it('finds the MultiMC root, imports the ticked instance with its files, knows it next time and adds a picked folder', { timeout: 180_000 }, async () => {
    await openImport();
    expect((await s.run<string[]>(instanceNames)).sort()).toEqual(['Sand Age', 'Stone Age']);
    await markRow('Stone Age');
    expect(await goText()).toBe('Import');
    await s.click('[data-flow=row] input');
    expect(await goText()).toBe('Import 1 instance');
    await s.click('[data-testid=import-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=import-progress]')", 20_000);

    // The instance's copy, counted in bytes as it goes, then done.
    const copying = await s.until<TaskSeen & { stage?: { code: string } }>(
      "return window.__flowEvents.task.find((t) => t.kind === 'import' && t.state === 'running' && t.stage?.code === 'copying')",
      60_000,
    );
    expect(copying.progress).toMatchObject({ unit: 'bytes' });
    expect(copying.progress!.total).toBeGreaterThanOrEqual((4 << 20) + 20000 * 512);
    expect(copying.progress!.done).toBeLessThanOrEqual(copying.progress!.total!);
    const ends = await s.until<TaskSeen[]>(
      `const all = window.__flowEvents.task.filter((t) => t.kind === 'import');
       const ends = [...new Set(all.map((t) => t.id))].map((id) => all.findLast((t) => t.id === id && t.state !== 'running'));
       return ends.every(Boolean) && ends`,
      90_000,
    );
    expect(ends.map((t) => t.state), JSON.stringify(ends)).toEqual(['done', 'done']);

    // Its card, and the world copied into its game folder; the other
    // instance stays where it was.
    await s.click('[data-testid=import-dialog] .btn.primary');
    await s.until<boolean>("return !document.querySelector('[data-testid=import-dialog]')");
    const id = await s.until<string>(
      "return [...document.querySelectorAll('[data-testid=instance-card]')].find((e) => e.textContent.includes('Stone Age'))?.dataset.id",
      20_000,
    );
    expect(await s.run<number>("return [...document.querySelectorAll('[data-testid=instance-card]')].filter((e) => e.textContent.includes('Sand Age')).length")).toBe(0);
    const dir = await gameDir(s, id);
    expect(existsSync(join(dir, 'saves', 'Quarry', 'level.dat'))).toBe(true);
    expect(existsSync(join(dir, 'saves', 'Quarry', 'region', 'r.3.0.mca'))).toBe(true);

    // Looking again names it as imported, with a way to the new instance.
    await openImport();
    await markRow('Stone Age');
    expect(await s.run<string>("return document.querySelector('[data-flow=row]').dataset.status")).toBe('already_imported');
    expect(await s.run<string>("return document.querySelector('[data-flow=row] [data-testid=import-imported-as]').getAttribute('href')")).toBe(
      `#/instance/${encodeURIComponent(id)}/overview`,
    );

    // A root elsewhere, picked in the directory dialog, joins the list.
    const elsewhere = join(rig.home, 'elsewhere', 'OldLauncher');
    rig.writeMmcRoot(elsewhere);
    const picked = portal!.choose(elsewhere);
    await s.click('[data-testid=import-pick-folder]');
    await picked;
    await s.until<boolean>("return document.querySelectorAll('[data-testid=import-source]').length === 2", 20_000);
    expect(portal!.asked.at(-1)).toMatchObject({ method: 'OpenFile', options: { directory: true } });
    expect(
      await s.run<string[]>(
        `return [...document.querySelectorAll('[data-testid=import-source]')].filter((e) => e.querySelector('h3').title === arguments[0]).flatMap((e) => [...e.querySelectorAll('[data-testid=import-instance]')].map((i) => i.dataset.status))`,
        elsewhere,
      ),
    ).toEqual(['ready', 'ready']);
    await s.click('[data-testid=import-dialog] .footer .btn:not(.primary):not([data-testid])');
    await s.until<boolean>("return !document.querySelector('[data-testid=import-dialog]')");
  });

  it('makes an instance of a .mrpack picked in the open dialog, after consent to its other host', { timeout: 120_000 }, async () => {
    await openImport();
    await s.click('[data-testid=import-tab-file]');
    const picked = portal!.choose(rig.fakes.foreignPack);
    await s.click('[data-testid=import-pick-file]');
    await picked;
    await s.until<boolean>(`return document.querySelector('[data-testid=import-file-path]')?.textContent === ${JSON.stringify(rig.fakes.foreignPack)}`);
    expect(portal!.asked.at(-1)).toMatchObject({ method: 'OpenFile', options: { filters: [['Modrinth modpacks', [[0, '*.mrpack']]]] } });
    await s.type('[data-testid=import-file-name]', 'Picked Sky');
    await s.click('[data-testid=import-file-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=consent-dialog]')", 20_000);
    expect(await s.text('[data-testid=consent-hosts]')).toContain('localhost');
    await s.click('[data-testid=consent-yes]');
    const task = await s.until<TaskSeen & { instanceId: string }>(
      "return window.__flowEvents.task.find((t) => t.kind === 'modpack_install' && t.state !== 'running')",
      90_000,
    );
    expect(task.state, JSON.stringify(task)).toBe('done');
    await s.until<boolean>(`return location.hash.startsWith('#/instance/${encodeURIComponent(task.instanceId)}/')`, 20_000);
    await s.until<boolean>("return document.querySelector('[data-testid=instance-name]')?.textContent === 'Picked Sky'");
  });

  it('says a pack install failed, why and the way on, where the game of its version can\'t be had', { timeout: 120_000 }, async () => {
    await openImport();
    await s.click('[data-testid=import-tab-file]');
    const picked = portal!.choose(rig.fakes.unservedPack);
    await s.click('[data-testid=import-pick-file]');
    await picked;
    await s.until<boolean>(`return document.querySelector('[data-testid=import-file-path]')?.textContent === ${JSON.stringify(rig.fakes.unservedPack)}`);
    await s.click('[data-testid=import-file-go]');
    const task = await s.until<TaskSeen & { instanceId: string }>(
      "return window.__flowEvents.task.find((t) => t.kind === 'modpack_install' && t.state !== 'running' && t.title?.params?.name === 'Far Sky')",
      90_000,
    );
    expect(task.state, JSON.stringify(task)).toBe('failed');
    // The instance stays: its page says the install failed and why (the
    // version filled in), with Try again, and no toast says it again.
    await s.until<boolean>(`return location.hash.startsWith('#/instance/${encodeURIComponent(task.instanceId)}/')`, 20_000);
    await s.until<boolean>("return document.querySelector('[data-testid=install-problem]')?.dataset.kind === 'failed'", 20_000);
    expect(await s.text('[data-testid=install-reason]')).toBe("Minecraft 9.9.9 doesn't exist.");
    await s.find('[data-testid=install-retry]');
    expect(await s.run<string[]>("return [...document.querySelectorAll('[data-testid=toast-text]')].map((e) => e.textContent)")).not.toContain(
      "Couldn't install Far Sky: Minecraft 9.9.9 doesn't exist.",
    );
    expect(await provokedToasts(s, [/^Couldn't install Far Sky: /])).toEqual([]);
  });

  it('ends an import by saying what came in and which instance failed, why, with Try again', { timeout: 120_000 }, async () => {
    // An instance folder of another launcher for a Minecraft version the
    // fakes don't serve: its files come in, its game can't be installed.
    const far = join(rig.home, 'far', 'Far Away');
    mkdirSync(join(far, '.minecraft'), { recursive: true });
    writeFileSync(join(far, 'instance.cfg'), '[General]\nInstanceType=OneSix\nname=Far Away\n');
    writeFileSync(join(far, 'mmc-pack.json'), JSON.stringify({ formatVersion: 1, components: [{ uid: 'net.minecraft', version: '9.9.9' }] }));
    writeFileSync(join(far, '.minecraft', 'options.txt'), 'far\n');
    await openImport();
    const picked = portal!.choose(far);
    await s.click('[data-testid=import-pick-folder]');
    await picked;
    const row = "[...document.querySelectorAll('[data-testid=import-instance]')].find((e) => e.textContent.includes('Far Away'))";
    const found = await s.until<string>(
      `return ${row} ? 'row' : document.querySelector('[data-testid=import-error]')?.textContent ?? ''`,
      20_000,
    );
    expect(found).toBe('row');
    await s.run(`${row}.querySelector('input').click()`);
    await s.click('[data-testid=import-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=import-summary]')", 90_000);
    expect(await s.text('[data-testid=import-summary]')).toContain('0 of 1 instances imported.');
    expect(await s.text('[data-testid=import-failed-sub]')).toContain("Far Away: Minecraft 9.9.9 doesn't exist.");
    await s.find('[data-testid=import-sub-retry]');
    await s.click('[data-testid=import-dialog] .footer .btn.primary');
    await s.until<boolean>("return !document.querySelector('[data-testid=import-dialog]')");
    // The dialog said the failure: no toast says it again.
    expect(await unexpectedToasts(s)).toEqual([]);
  });

  it('says on its page that a pack whose download was damaged was removed, and why, with the way back', { timeout: 120_000 }, async () => {
    await openImport();
    await s.click('[data-testid=import-tab-file]');
    const picked = portal!.choose(rig.fakes.damagedPack);
    await s.click('[data-testid=import-pick-file]');
    await picked;
    await s.until<boolean>(`return document.querySelector('[data-testid=import-file-path]')?.textContent === ${JSON.stringify(rig.fakes.damagedPack)}`);
    await s.type('[data-testid=import-file-name]', 'Damaged Sky');
    await s.click('[data-testid=import-file-go]');
    const task = await s.until<TaskSeen & { instanceId: string }>(
      "return window.__flowEvents.task.find((t) => t.kind === 'modpack_install' && t.state !== 'running' && t.title?.params?.name === 'Damaged Sky')",
      90_000,
    );
    expect(task.state, JSON.stringify(task)).toBe('failed');
    await s.until<boolean>("return !!document.querySelector('[data-testid=instance-removed]')", 20_000);
    expect(await s.text('[data-testid=instance-removed]')).toContain("Damaged Sky couldn't be installed and was removed: A downloaded file was damaged.");
    await s.click('[data-testid=removed-library]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=library]')");
    expect(await provokedToasts(s, [/^Couldn't install Damaged Sky: /])).toEqual([]);
  });
});

// An instance exported as a .mrpack from the real window, with the native
// save dialog answered by a file chooser portal on the window's session bus:
// an instance of the fakes' modpack goes out with its Modrinth mod listed as
// a download and its config carried in the pack; a cancelled save leaves the
// dialog as it was.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { Portal } from './portal';
import { endFlow, unexpectedToasts, startFlow, waitInstalled } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let portal: Portal | undefined;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, () => ({ GTK_USE_PORTAL: '1' })));
  portal = await Portal.start(driver, binary);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { first: { 'stopping the portal': () => portal?.stop() } }));

// The names in a zip file and the text of the named members.
function readZip(file: string, members: string[]): { names: string[]; texts: Record<string, string> } {
  const out = execFileSync('/usr/bin/python3', [
    '-c',
    'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(json.dumps({"names": z.namelist(), "texts": {m: z.read(m).decode() for m in sys.argv[2:]}}))',
    file,
    ...members,
  ]);
  return JSON.parse(String(out));
}

describe('exporting an instance', () => {
  it('saves a .mrpack where the save dialog says, its Modrinth mod as a download, and a cancelled save does nothing', { timeout: 240_000 }, async () => {
    // An instance of the fakes' modpack: one mod from Modrinth, one config file.
    await s.run(`location.hash = '#/browse/modpack/${rig.fakes.packSlug}'`);
    await s.until<boolean>("return document.querySelectorAll('[data-testid=project-version]').length === 2", 20_000);
    await s.click('[data-testid=project-version]:last-child [data-testid=version-install]');
    await s.click('[data-testid=modpack-install-go]');
    const id = await s.until<string>("const m = /^#\\/instance\\/([^/]+)\\//.exec(location.hash); return m && decodeURIComponent(m[1])", 20_000);
    await waitInstalled(s, id);

    await s.click('[data-testid=instance-menu-button]');
    await s.click('[data-testid=menu-export]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=export-dialog]')");
    await s.run("const i = document.querySelector('[data-testid=export-name]'); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true }))");
    await s.type('[data-testid=export-name]', 'Sky: Blue');
    // Cancelled: no export, the dialog as it was, nothing said.
    const cancelled = portal!.choose('');
    await s.click('[data-testid=export-go]');
    await cancelled;
    await s.until<boolean>("return document.querySelector('[data-testid=export-go]')?.disabled === false");
    expect(portal!.asked[0]).toMatchObject({ method: 'SaveFile', title: 'Save the modpack', options: { current_name: 'Sky Blue.mrpack' } });
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=export-result], [data-testid=export-error]').length")).toBe(0);
    expect(await s.run<number>("return window.__flowEvents.task.filter((t) => t.kind === 'export').length")).toBe(0);

    // Saved where the dialog said.
    mkdirSync(join(rig.home, 'out'));
    const file = join(rig.home, 'out', 'Sky Blue.mrpack');
    const saved = portal!.choose(file);
    await s.click('[data-testid=export-go]');
    await saved;
    await s.until<boolean>("return !!document.querySelector('[data-testid=export-result]')", 60_000);
    expect(portal!.asked).toHaveLength(2);
    expect(await s.text('[data-testid=export-counts]')).toMatch(/^1 file downloads from Modrinth, (1 is|([2-9]|[1-9][0-9]+) are) in the pack; .+ in all\.$/);
    expect(existsSync(file)).toBe(true);
    const zip = readZip(file, ['modrinth.index.json', 'overrides/config/sky.txt']);
    const index = JSON.parse(zip.texts['modrinth.index.json']);
    expect(index).toMatchObject({ formatVersion: 1, game: 'minecraft', name: 'Sky: Blue', versionId: '1.0.0' });
    expect(index.files.map((f: { path: string }) => f.path)).toEqual(['mods/sky-core-1.0.jar']);
    expect(index.files[0].downloads[0]).toContain(rig.fakes.modrinthCdn.replace(/\/$/, ''));
    expect(zip.texts['overrides/config/sky.txt']).toBe('sky 1.0\n');
    expect(zip.names.some((n) => n.startsWith('overrides/mods/'))).toBe(false);
  });
});

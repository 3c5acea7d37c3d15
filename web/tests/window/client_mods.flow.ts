// A workspace's client mods put into the player's Fabric instance, in the
// real window against the launcher's own dev host: the instance is made with
// the fake Fabric loader, the workspace's mod has a built jar for the
// instance's Minecraft version and one for another, a dry run says what
// would change and writes nothing, and the install puts the right jar into
// the instance's mods folder.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { addWorkspace, createInstance, endFlow, gameDir, openWorkspace, unexpectedToasts, setValue, startFlow, textOf, waitInstalled } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;

// A Fabric mod's jar: a zip with its fabric.mod.json.
function writeModJar(path: string, id: string, version: string): void {
  mkdirSync(join(path, '..'), { recursive: true });
  const script = [
    'import json, sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
    "    z.writestr('fabric.mod.json', json.dumps({'schemaVersion': 1, 'id': sys.argv[2], 'version': sys.argv[3]}))",
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, path, id, version]);
}

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, () => ({}), { settings: { devMode: true } }));
  folder = join(rig.home, 'flow-mods');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'varu-dev.yml'), 'version: 1\nid: flowmods\nclients:\n  mods: [mods/flowmod]\n');
  const libs = join(folder, 'mods', 'flowmod', 'build', 'libs');
  writeModJar(join(libs, `flowmod-1.0+${rig.fakes.version}.jar`), 'flowmod', '1.0');
  writeModJar(join(libs, 'flowmod-1.0+1.8.9.jar'), 'flowmod', '1.0');
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

describe("a workspace's client mods", () => {
  it('go into the Fabric instance after a dry run that writes nothing', { timeout: 180_000 }, async () => {
    const id = await createInstance(s, rig, 'Flow Fabric', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, id);
    const mods = join(await gameDir(s, id), 'mods');

    await addWorkspace(s, folder);
    await openWorkspace(s, 'mods');
    await s.until<boolean>(`return !!document.querySelector('[data-testid=dev-ws-mods-instance] option[value="${id}"]')`, 30_000);
    await setValue(s, '[data-testid=dev-ws-mods-instance]', id, 'change');

    await s.click('[data-testid=dev-ws-mods-dry]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-mods-result]')?.dataset.dryRun === 'true'", 60_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=dev-ws-mod]').dataset.change")).toBe('added');
    expect(await textOf(s, '[data-testid=dev-ws-mod]')).toContain(`flowmod-1.0+${rig.fakes.version}.jar`);
    expect(existsSync(mods) ? readdirSync(mods).filter((f) => f.startsWith('flowmod')) : []).toEqual([]);

    await s.click('[data-testid=dev-ws-mods-install]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-mods-result]')?.dataset.dryRun === 'false'", 60_000);
    expect(readdirSync(mods).filter((f) => f.startsWith('flowmod'))).toEqual([`flowmod-1.0+${rig.fakes.version}.jar`]);
    expect(await textOf(s, '[data-testid=dev-ws-mods-lines]')).toContain('flowmod');
  });
});

// Files dragged from another program onto the launcher's window: the skins
// take the PNG ones (the desktop layer hands the page their paths), name the
// others, and the page stays where it was; an instance's Content tab takes
// packs and mods and names each file it leaves out; the Library makes an
// instance of a dropped .mrpack, once the player agrees to its other host.
// The drag comes from a small GTK window, moved by the X server's test
// pointer.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { skinPng } from '../screens/fixtures';
import type { Rig } from './fakes';
import { createInstance, endFlow, gameDir, unexpectedToasts, startFlow, waitInstalled, type TaskSeen } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
// Debian's Python, which has GTK's bindings.
const PYTHON = '/usr/bin/python3';

let rig: Rig;
let driver: Driver;
let s: Session;
let source: ChildProcess | undefined;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary));
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { first: { 'ending the drag source': () => source?.stdin?.end() } }));

// Shows the drag source at (x, y) on the screen, offering `files`.
async function dragSource(x: number, y: number, files: string[]): Promise<ChildProcess> {
  const child = spawn(PYTHON, [join(__dirname, 'drag_source.py'), String(x), String(y), ...files], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise<void>((done, fail) => {
    const timer = setTimeout(() => fail(new Error('the drag source did not show')), 15_000);
    child.once('exit', (code) => fail(new Error(`the drag source exited with ${code}`)));
    createInterface({ input: child.stdout! }).once('line', () => {
      clearTimeout(timer);
      done();
    });
  });
  return child;
}

// Drags with the test pointer from one screen point to another, in steps,
// and lets go there.
function drag(from: { x: number; y: number }, to: { x: number; y: number }): void {
  const xdo = (...args: string[]) => execFileSync('xdotool', args);
  xdo('mousemove', String(from.x), String(from.y));
  xdo('mousedown', '1');
  for (let i = 1; i <= 12; i++) {
    xdo('mousemove', String(Math.round(from.x + ((to.x - from.x) * i) / 12)), String(Math.round(from.y + ((to.y - from.y) * i) / 12)));
    execFileSync('sleep', ['0.05']);
  }
  execFileSync('sleep', ['0.3']);
  xdo('mouseup', '1');
}

describe('files dropped from another program', () => {
  it('adds the dropped PNG to the skins and names the other file', async () => {
    const png = skinPng(64, 64, (x, y) => [(x * 4) % 256, (y * 4) % 256, 120, 255]);
    const skin = join(rig.home, 'Dropped Skin.png');
    writeFileSync(skin, Buffer.from(png.slice(png.indexOf(',') + 1), 'base64'));
    const notes = join(rig.home, 'notes.txt');
    writeFileSync(notes, 'not a skin');

    await s.click('[data-testid=account-chip]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=skins-drop]')");
    const win = await s.windowRect();
    const zone = await s.run<{ x: number; y: number; width: number; height: number }>(
      "const r = document.querySelector('[data-testid=skins-drop]').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }",
    );
    // The source beside the launcher's window, or below it when the screen
    // has no room there.
    const at = win.x + win.width + 100 < 1400 ? { x: win.x + win.width + 10, y: 10 } : { x: 10, y: win.y + win.height + 10 };
    source = await dragSource(at.x, at.y, [skin, notes]);
    const before = await s.run<string>('return location.hash');
    drag({ x: at.x + 30, y: at.y + 30 }, { x: Math.round(win.x + zone.x + zone.width / 2), y: Math.round(win.y + zone.y + 20) });

    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=skin] input[type=text]')].some((i) => i.value === 'Dropped Skin')", 20_000);
    expect(await s.text('[data-testid=skin-drop-note]')).toBe('Only PNG pictures can be skins: notes.txt left out.');
    // The page is still the launcher's, where it was.
    expect(await s.run<string>('return location.hash')).toBe(before);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=skin-error]').length")).toBe(0);
  });

  it('adds a dropped pack to the Content tab and names each file left out with its reason', async () => {
    const id = await createInstance(s, rig, 'Plain Drops');
    await waitInstalled(s, id);
    const dir = await gameDir(s, id);
    // A resource pack, a mod (this instance has no loader) and a text file.
    const pack = join(rig.home, 'Bright Pack.zip');
    execFileSync('/usr/bin/python3', [
      '-c',
      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n  z.writestr('pack.mcmeta', '{\"pack\": {\"pack_format\": 46, \"description\": \"bright\"}}')\n  z.writestr('assets/minecraft/textures/block/stone.png', 'x')",
      pack,
    ]);
    const mod = join(rig.home, 'some-mod.jar');
    writeFileSync(mod, 'PK');
    const notes = join(rig.home, 'notes.txt');
    writeFileSync(notes, 'not content');

    await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/content/resourcepack'`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=content-empty]')");
    const win = await s.windowRect();
    const zone = await s.run<{ x: number; y: number; width: number; height: number }>(
      "const r = document.querySelector('[data-testid=content-tab]').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }",
    );
    const at = win.x + win.width + 100 < 1400 ? { x: win.x + win.width + 10, y: 10 } : { x: 10, y: win.y + win.height + 10 };
    source?.stdin?.end();
    source = await dragSource(at.x, at.y, [pack, mod, notes]);
    drag({ x: at.x + 30, y: at.y + 30 }, { x: Math.round(win.x + zone.x + zone.width / 2), y: Math.round(win.y + zone.y + zone.height / 2) });

    await s.until<boolean>("return !!document.querySelector('[data-testid=add-report]')", 20_000);
    expect(await s.text('[data-testid=added-file]')).toContain('Bright Pack.zip');
    const skipped = await s.run<string[]>("return [...document.querySelectorAll('[data-testid=skipped-file]')].map((e) => e.textContent)");
    expect(skipped).toEqual(['some-mod.jar is a mod: this instance has no mod loader', "notes.txt isn't a mod, resource pack, shader pack or data pack"]);
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=content-name]')].some((e) => e.textContent === 'Bright Pack')", 20_000);
    expect(readdirSync(join(dir, 'resourcepacks'))).toEqual(['Bright Pack.zip']);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=toast]').length")).toBe(0);
  });

  it('makes an instance of a .mrpack dropped on the Library, after consent to its other host', { timeout: 120_000 }, async () => {
    await s.click('[data-testid=rail-library]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=library]')");
    const win = await s.windowRect();
    const zone = await s.run<{ x: number; y: number; width: number; height: number }>(
      "const r = document.querySelector('[data-testid=library]').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }",
    );
    const at = win.x + win.width + 100 < 1400 ? { x: win.x + win.width + 10, y: 10 } : { x: 10, y: win.y + win.height + 10 };
    source?.stdin?.end();
    source = await dragSource(at.x, at.y, [rig.fakes.foreignPack]);
    drag({ x: at.x + 30, y: at.y + 30 }, { x: Math.round(win.x + zone.x + zone.width / 2), y: Math.round(win.y + zone.y + zone.height / 2) });

    await s.until<boolean>("return !!document.querySelector('[data-testid=consent-dialog]')", 20_000);
    expect(await s.text('[data-testid=consent-hosts]')).toContain('localhost');
    await s.click('[data-testid=consent-yes]');
    const task = await s.until<TaskSeen & { instanceId: string }>(
      "return window.__flowEvents.task.find((t) => t.kind === 'modpack_install' && t.state !== 'running')",
      90_000,
    );
    expect(task.state, JSON.stringify(task)).toBe('done');
    await s.until<boolean>(`return !!document.querySelector('[data-testid=instance-card][data-id="${task.instanceId}"]')`, 20_000);
    expect(readdirSync(join(await gameDir(s, task.instanceId), 'mods'))).toEqual(['sky-core-1.0.jar']);
  });
});

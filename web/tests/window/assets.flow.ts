// Pictures from the data folder through the asset scheme in the real window:
// a world icon and a full screenshot load with their natural size, from an
// instance written into the test's own data folder.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { skinPng } from '../screens/fixtures';
import { Rig } from './fakes';
import { endFlow, openTab } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

function png(width: number, height: number): Buffer {
  const url = skinPng(width, height, (x, y) => [(x * 7) % 256, (y * 5) % 256, 90, 255]);
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  const dir = join(rig.data, 'instances', 'pictures');
  const game = join(dir, 'minecraft');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'instance.json'), JSON.stringify({ name: 'Pictures', gameVersion: rig.fakes.version }));
  mkdirSync(join(game, 'saves', 'Sunny Hills'), { recursive: true });
  writeFileSync(join(game, 'saves', 'Sunny Hills', 'level.dat'), '');
  writeFileSync(join(game, 'saves', 'Sunny Hills', 'icon.png'), png(64, 64));
  mkdirSync(join(game, 'screenshots'), { recursive: true });
  writeFileSync(join(game, 'screenshots', '2026-12-26_20.00.00.png'), png(320, 180));
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The natural size of the first image the selector finds, once it has loaded.
function naturalSize(selector: string): Promise<string> {
  return s.until<string>(
    `const img = document.querySelector(${JSON.stringify(selector)});
     return !!img && img.complete && img.naturalWidth > 0 && img.naturalWidth + 'x' + img.naturalHeight`,
    15_000,
  );
}

describe('pictures of the data folder', () => {
  it('shows the world icon and the full screenshot through the asset scheme', async () => {
    await s.click('[data-testid=rail-library]');
    await s.click('[data-testid=instance-card][data-id=pictures]');
    await openTab(s, 'worlds');
    expect(await naturalSize('[data-testid=world][data-folder="Sunny Hills"] img')).toBe('64x64');

    await openTab(s, 'screenshots');
    // The thumbnail comes through its own scheme, the full view through asset.
    await s.until<boolean>("const i = document.querySelector('[data-testid=screenshot] img'); return !!i && i.complete && i.naturalWidth > 0", 15_000);
    await s.click('[data-testid=screenshot]');
    expect(await naturalSize('[data-testid=screenshot-full]')).toBe('320x180');
  });
});

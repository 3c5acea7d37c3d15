// A Fabric instance against the loopback Fabric meta service: its loader
// versions are offered, the instance installs with the loader's profile and
// libraries, and the game starts with them.
import { readdirSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import {
  argAfter,
  clearReport,
  createInstance,
  endFlow,
  exitsSoFar,
  gameDir,
  nextExit,
  readReport,
  recordEvents,
  refusalToasts,
  signInWithCode,
  waitInstalled,
} from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  driver = await Driver.start(rig.env(rig.signInEnv()));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task', 'game_exit']);
});

afterEach(async () => {
  if (s) expect(await refusalToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

describe('a Fabric instance', () => {
  it('installs with the loader the meta service offers and plays with its libraries', async () => {
    const id = await createInstance(s, rig, 'Fabric Fields', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, id);
    // The page names the loader and the version the install settled on.
    expect(await s.text('[data-testid=instance-page] .meta')).toContain(`${rig.fakes.version} · Fabric ${rig.fakes.fabricLoader}`);

    await signInWithCode(s, rig);
    await s.click('[data-testid=rail-library]');
    await s.click(`[data-testid=instance-card][data-id=${id}]`);
    const dir = await gameDir(s, id);
    clearReport(dir);
    const before = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    expect(await nextExit(s, id, before)).toMatchObject({ code: 0, crashed: false });
    expect(argAfter(readReport(dir), '--username')).toBe(rig.fakes.profileName);
    // The loader's libraries came from the profile's maven and sit in the store.
    const stored = (readdirSync(rig.data, { recursive: true }) as string[]).filter((f) => /net\/loader\/lib\d\//.test(f) && f.endsWith('.jar'));
    expect(stored.map((f) => f.slice(f.indexOf('net/loader/'))).sort()).toEqual(['net/loader/lib0/1.0/lib0-1.0.jar', 'net/loader/lib1/1.1/lib1-1.1.jar']);
  });
});

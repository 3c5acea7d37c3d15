// A Forge instance against the loopback Forge maven: its build is offered,
// the installer's processor runs with the instance's Java and writes the
// patched client, and the game starts with Forge's version.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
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
  unexpectedToasts,
  signInWithCode,
  startFlow,
  waitInstalled,
} from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => r.signInEnv()));
  await recordEvents(s, ['task', 'game_exit']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

describe('a Forge instance', () => {
  it('installs through its installer and plays Forge', { timeout: 180_000 }, async () => {
    const id = await createInstance(s, rig, 'Forge Fields', { kind: 'forge', version: rig.fakes.forgeBuild });
    await waitInstalled(s, id);
    expect(await s.text('[data-testid=instance-page] .meta')).toContain(`${rig.fakes.version} · Forge ${rig.fakes.forgeBuild}`);
    // The processor wrote the patched client where Forge's version wants it.
    const maven = `${rig.fakes.version}-${rig.fakes.forgeBuild}`;
    const clients = (readdirSync(rig.data, { recursive: true }) as string[]).filter((f) => f.endsWith(`net/minecraftforge/forge/${maven}/forge-${maven}-client.jar`));
    expect(clients).toHaveLength(1);
    expect(readFileSync(join(rig.data, clients[0]), 'utf8')).toBe(`patched forge client for ${maven}`);

    await signInWithCode(s, rig);
    await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/overview'`);
    const dir = await gameDir(s, id);
    clearReport(dir);
    const before = await exitsSoFar(s, id);
    await s.click('[data-testid=play]');
    expect(await nextExit(s, id, before)).toMatchObject({ code: 0, crashed: false });
    const report = readReport(dir);
    expect(argAfter(report, '--launchTarget')).toBe('forgeclient');
    expect(argAfter(report, '--username')).toBe(rig.fakes.profileName);
  });
});

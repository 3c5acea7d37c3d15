// The maker's catalogue in the real window: Home shows the fake service's
// news and games; Play of a catalogue game makes its Varu Optimized instance
// for the game's version and starts the fake game joining the game's
// address, and the game then shows as joined. A second start with a
// varu://play link opens the Games confirm, whose Play starts it again.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import {
  argAfter,
  clearReport,
  endFlow,
  exitsSoFar,
  gameDir,
  nextExit,
  readReport,
  recordEvents,
  unexpectedToasts,
  secondStart,
  signInWithCode,
  startFlow,
} from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const GAME = 'flowcraft';
const ADDRESS = '127.0.0.1:25599';

let rig: Rig;
let driver: Driver;
let s: Session;
let env: Record<string, string>;
let id: string;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => {
    env = { ...r.signInEnv(), VARU_API_URL: r.fakes.varuService };
    return env;
  }));
  await recordEvents(s, ['task', 'game_exit', 'deep_link']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The instance made for the game: the one Varu Optimized instance.
function optimizedInstance(): Promise<string> {
  return s.runAsync<string>(
    `const done = arguments[arguments.length - 1];
     window.__VARU__.invoke('instance_list', {}).then(
       (list) => done(list.filter((i) => i.source?.kind === 'varu-optimized').map((i) => i.id).join(',')),
       () => done(''));`,
  );
}

describe('the catalogue', () => {
  it('shows the service news and games on Home', async () => {
    await s.run("location.hash = '#/home'");
    await s.until<boolean>(
      `return (document.querySelector('[data-testid=home-news] [data-testid=news-item][data-id=flow-news]')?.textContent ?? '').includes('Flow Craft opens')`,
      30_000,
    );
    await s.until<boolean>(`return !!document.querySelector('[data-testid=home-games] [data-testid=game][data-id=${GAME}] [data-testid=game-play]')`);
    // The game coming soon has no Play.
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=game][data-id=later] [data-testid=game-play]')")).toBe(false);
  });

  it('plays a catalogue game on its own Varu Optimized instance, then shows it joined', { timeout: 180_000 }, async () => {
    // Playing needs an account.
    await signInWithCode(s, rig);
    await s.run("location.hash = '#/home'");
    await s.click(`[data-testid=home-games] [data-testid=game][data-id=${GAME}] [data-testid=game-play]`);
    id = await s.until<string>(
      `return window.__flowEvents.task.find((t) => t.instanceId && ['install', 'pack_install'].includes(t.kind))?.instanceId`,
      60_000,
    );
    expect(await optimizedInstance()).toBe(id);
    const exit = await nextExit(s, id, 0, 150_000);
    expect(exit).toMatchObject({ code: 0, crashed: false });
    expect(argAfter(readReport(await gameDir(s, id)), '--quickPlayMultiplayer')).toBe(ADDRESS);

    await s.click('[data-testid=rail-games]');
    await s.until<boolean>(`return !!document.querySelector('[data-testid=games-page] [data-testid=game][data-id=${GAME}] [data-testid=game-joined]')`, 20_000);
  });

  it('opens the Games confirm for a play link from a second start, and plays', { timeout: 120_000 }, async () => {
    const dir = await gameDir(s, id);
    clearReport(dir);
    const exits = await exitsSoFar(s, id);
    await s.run("location.hash = '#/library'");
    expect(await secondStart(driver, binary, rig.env(env), [`varu://play/${GAME}`])).toBe(0);
    await s.until<boolean>(`return (document.querySelector('[data-testid=game-confirm]')?.textContent ?? '').includes(${JSON.stringify(ADDRESS)})`, 20_000);
    expect(await s.run<string>('return location.hash')).toBe('#/games');
    await s.click('[data-testid=game-confirm-play]');
    expect(await nextExit(s, id, exits, 60_000)).toMatchObject({ code: 0, crashed: false });
    expect(argAfter(readReport(dir), '--quickPlayMultiplayer')).toBe(ADDRESS);
    // The same instance played again: no second one was made.
    expect(await optimizedInstance()).toBe(id);
    await s.until<boolean>("return !document.querySelector('[data-testid=game-confirm]')");
  });
});

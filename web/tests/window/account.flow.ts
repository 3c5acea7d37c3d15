import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { addOfflineAccount, argAfter, browserOpened, clearReport, createInstance, endFlow, exitsSoFar, fakeBrowser, gameDir, nextExit, readReport, recordEvents, unexpectedToasts, waitInstalled } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let opened: string;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  // Dev mode, for the offline account the play below starts with.
  rig = await Rig.start({ devMode: true });
  const browser = fakeBrowser(rig.home);
  opened = browser.opened;
  driver = await Driver.start(rig.env({ ...browser.env, ...rig.signInEnv() }));
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task', 'game_exit']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

describe('an account against the loopback sign-in services', () => {
  it('signs in through the browser and makes the account the active one', async () => {
    await s.click('[data-testid=account-chip]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
    await s.click('[data-testid=signin-browser]');

    // The browser's step: the sign-in page hands the code back to the
    // launcher's loopback address with the state it was given.
    const authorize = new URL(await browserOpened(opened));
    expect(authorize.href.startsWith(rig.fakes.microsoft)).toBe(true);
    const back = new URL(authorize.searchParams.get('redirect_uri')!);
    back.searchParams.set('code', rig.fakes.authorizationCode);
    back.searchParams.set('state', authorize.searchParams.get('state')!);
    expect((await fetch(back)).ok).toBe(true);

    await s.until<boolean>(
      `return [...document.querySelectorAll('[data-testid=account]')].some((a) => a.textContent.includes(${JSON.stringify(rig.fakes.profileName)}))`,
      20_000,
    );

    // The new account is the active one, in the list and in the title bar.
    await s.until<boolean>("return !!document.querySelector('[data-testid=account].active')");
    expect(await s.run<string>("return document.querySelector('[data-testid=account].active').textContent")).toContain(
      rig.fakes.profileName,
    );
    await s.until<boolean>(
      `return (document.querySelector('[data-testid=account-chip]')?.textContent ?? '').includes(${JSON.stringify(rig.fakes.profileName)})`,
    );
  });

  it('plays with the account chosen in the accounts screen', async () => {
    // The instance installs while the accounts are set up.
    const id = await createInstance(s, rig, 'Account World');
    const dir = await gameDir(s, id);

    // An offline account (dev mode is on, a Microsoft account is signed in)
    // becomes the active one.
    await addOfflineAccount(s, 'FlowOffline');

    // Plays the instance from its card and gives what the game was started with.
    async function play(): Promise<ReturnType<typeof readReport>> {
      await s.click('[data-testid=rail-library]');
      await s.click(`[data-testid=instance-card][data-id=${id}]`);
      await waitInstalled(s, id);
      clearReport(dir);
      const before = await exitsSoFar(s, id);
      await s.click('[data-testid=play]');
      expect(await nextExit(s, id, before)).toMatchObject({ code: 0, crashed: false });
      return readReport(dir);
    }

    const offline = await play();
    expect(argAfter(offline, '--username')).toBe('FlowOffline');
    expect(argAfter(offline, '--accessToken')).toBe('0');

    // Back to the signed-in account, chosen in the list.
    await s.click('[data-testid=account-chip]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
    const name = JSON.stringify(rig.fakes.profileName);
    await s.run(
      `[...document.querySelectorAll('[data-testid=account]')].find((a) => a.textContent.includes(${name}))
         .querySelector('[data-testid=account-use]').dataset.flowPick = '1'`,
    );
    await s.click('[data-flow-pick]');
    await s.until<boolean>(`return (document.querySelector('[data-testid=account].active')?.textContent ?? '').includes(${name})`);
    await s.until<boolean>(`return (document.querySelector('[data-testid=account-chip]')?.textContent ?? '').includes(${name})`);

    const signedIn = await play();
    expect(argAfter(signedIn, '--username')).toBe(rig.fakes.profileName);
    // The game token the loopback Minecraft service issued at the sign-in.
    expect(argAfter(signedIn, '--accessToken')).toMatch(/^eyJ[A-Za-z0-9_-]+\.mcaccess\d+x[0-9a-f]{16}\.sig_\d+$/);
  });

  it("copies a player's skin from the texture host, wears it, and takes the account's cape off", async () => {
    await s.click('[data-testid=account-chip]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
    await s.type('[data-testid=skin-player]', rig.fakes.skinPlayer);
    await s.click('[data-testid=skin-add-player]');
    const skin = `[data-testid=skin] input[type=text]`;
    await s.until<boolean>(`return document.querySelector(${JSON.stringify(skin)})?.value === ${JSON.stringify(rig.fakes.skinPlayer)}`, 20_000);
    // The copied texture is drawn in 3D, as the slim model its profile names.
    await s.until<boolean>("return document.querySelector('[data-testid=skin] [data-testid=skin-3d]')?.dataset.layout === '64'");
    expect(await s.run<string>("return document.querySelector('[data-testid=skin] select').value")).toBe('slim');
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=skin] [data-testid=skin-missing]').length")).toBe(0);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=skin-error]').length")).toBe(0);
    // The signed-in account's wardrobe: its cape, chosen.
    await s.until<boolean>("return document.querySelector('[data-testid=cape]')?.value === 'c1'", 20_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=cape] option[value=c1]').textContent")).toBe('Migrator');

    // Wearing the copied skin uploads its picture as its model; "No cape"
    // takes the cape off. The fake tells what its profile now holds.
    const held = async () => (await (await fetch(`${rig.fakes.textures}/fake/wardrobe`)).json()) as { uploads: number; variant: string; uploadedSha1: string; cape: boolean };
    const until = async (what: string, ok: (w: Awaited<ReturnType<typeof held>>) => boolean) => {
      const end = Date.now() + 20_000;
      for (let w = await held(); !ok(w); w = await held()) {
        if (Date.now() > end) throw new Error(`the profile never ${what}: ${JSON.stringify(w)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    await s.click('[data-testid=skin] [data-testid=skin-apply]');
    await until('took the skin', (w) => w.uploads === 1);
    expect(await held()).toMatchObject({ variant: 'SLIM', uploadedSha1: rig.fakes.skinPlayerSha1 });
    // The cape is off until the wardrobe is read again after the wear.
    await s.until<boolean>("return document.querySelector('[data-testid=cape]')?.disabled === false");
    await s.run(
      "const sel = document.querySelector('[data-testid=cape]'); sel.value = ''; sel.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await until('took the cape off', (w) => !w.cape);
    // The wardrobe read again says so too, and nothing went wrong on the way.
    await s.until<boolean>("const c = document.querySelector('[data-testid=cape]'); return !!c && !c.disabled && c.value === ''");
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=skin-error]').length")).toBe(0);
  });
});

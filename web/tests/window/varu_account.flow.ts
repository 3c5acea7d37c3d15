// The maker's online account in the real window, against the fake service:
// the sign-in opens the browser on the service's login page, whose answer
// (a varu://auth/callback link with a code for the sign-in's state) comes
// back through a second start; the title bar's chip then shows the Discord
// name. The Microsoft account signed in against the sign-in fakes is linked
// (its player listed), an offline one is refused in words, an API key's
// secret is shown once, and the account signs out.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { addOfflineAccount, browserOpened, endFlow, fakeBrowser, provokedToasts, recordEvents, secondStart, signInWithCode, textOf, unexpectedToasts } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let env: NodeJS.ProcessEnv;
let opened: string;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  // Dev mode, for the offline account.
  rig = await Rig.start({ devMode: true });
  const browser = fakeBrowser(rig.home);
  opened = browser.opened;
  env = rig.env({ ...browser.env, ...rig.signInEnv(), VARU_API_URL: rig.fakes.varuService });
  driver = await Driver.start(env);
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['varu_account_changed']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The launcher again on the same data folder, with `next` as its environment.
async function restart(next: NodeJS.ProcessEnv): Promise<void> {
  await s.close();
  await driver.stop();
  driver = await Driver.start(next);
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
}

async function openAccount(): Promise<void> {
  await s.run("location.hash = '#/settings/account'");
  await s.until<boolean>("return !!document.querySelector('[data-testid=varu-account]')", 20_000);
}

// Picks the launcher account whose row names `name` in the link picker.
async function linkAccountNamed(name: string): Promise<void> {
  // The button is off while one of the section's calls runs, and a call can
  // start between seeing it on and clicking it: a click then does nothing,
  // so it is clicked again, while it is on, until the picker shows.
  await s.until<boolean>(
    "if (document.querySelector('[data-testid=varu-link-picker]')) return true; const b = document.querySelector('[data-testid=varu-link]'); if (b && !b.disabled) b.click(); return false;",
    20_000,
  );
  const id = await s.until<string>(
    `return [...document.querySelectorAll('[data-testid=varu-link-pick]')].find((b) => b.textContent.includes(${JSON.stringify(name)}))?.dataset.id`,
    10_000,
  );
  await s.click(`[data-testid=varu-link-pick][data-id="${id}"]`);
}

describe('the online account against the fake service', () => {
  it('signs in through the browser and a varu:// callback, and the chip shows the Discord name', { timeout: 90_000 }, async () => {
    await openAccount();
    await s.until<boolean>("return document.querySelector('[data-testid=varu-account]')?.dataset.situation === 'signedOut'", 20_000);
    // A read of the service that failed on a loaded machine marks it down,
    // which holds Sign in until the service is asked again: Try again, as
    // the player would. Its ask holds the section busy, which the page draws
    // only after this script, so Sign in is looked at on the next round.
    // Such a read can also begin between seeing Sign in on and clicking it,
    // and a click on a button gone off does nothing: Sign in is clicked, in
    // the same script that sees it on, until the wait for the browser shows
    // (a second click can't start a second sign-in: the section runs one
    // call at a time).
    await s.until<boolean>(
      "if (document.querySelector('[data-testid=varu-signing-in]')) return true; const retry = document.querySelector('[data-testid=varu-api-retry]'); if (retry && !retry.disabled) { retry.click(); return false; } const b = document.querySelector('[data-testid=varu-sign-in]'); if (b && !b.disabled) b.click(); return false;",
      30_000,
    );

    // The browser's step: the login page sends it back with a code bound to
    // the state the launcher gave.
    const login = new URL(await browserOpened(opened));
    expect(login.href.startsWith(rig.fakes.varuService)).toBe(true);
    const page = await fetch(login, { redirect: 'manual' });
    expect(page.status).toBe(302);
    const back = page.headers.get('location')!;
    expect(back.startsWith('varu://auth/callback?')).toBe(true);
    expect(new URL(back).searchParams.get('state')).toBe(login.searchParams.get('state'));

    expect(await secondStart(driver, binary, env, [back])).toBe(0);
    await s.until<boolean>("return (document.querySelector('[data-testid=varu-chip]')?.textContent ?? '').includes('Flow Player')", 30_000);
    await s.until<boolean>("return document.querySelector('[data-testid=varu-account]')?.dataset.situation === 'signedIn'");
  });

  it('links the signed-in Microsoft account, its player listed, and refuses an offline one in words', { timeout: 90_000 }, async () => {
    await signInWithCode(s, rig);
    await openAccount();
    await linkAccountNamed(rig.fakes.profileName);
    await s.until<boolean>(
      `return [...document.querySelectorAll('[data-testid=varu-player]')].some((p) => p.textContent.includes(${JSON.stringify(rig.fakes.profileName)}))`,
      30_000,
    );

    await addOfflineAccount(s, 'Offliner');
    await openAccount();
    await linkAccountNamed('Offliner');
    await s.until<boolean>(
      `return [...document.querySelectorAll('[data-testid=toast-text]')].some((t) => t.textContent.includes("Offline accounts can't be linked"))`,
      20_000,
    );
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=varu-player]').length")).toBe(1);
    expect(await provokedToasts(s, [/^Offline accounts can't be linked\./])).toEqual([]);
  });

  it('shows a new API key once', { timeout: 60_000 }, async () => {
    await s.click('[data-testid=varu-key-name]');
    await s.type('[data-testid=varu-key-name]', 'flow-bot');
    await s.click('[data-testid=varu-key-create]');
    const secret = await s.until<string>("return document.querySelector('[data-testid=varu-new-key-secret]')?.textContent", 20_000);
    expect(secret.length).toBeGreaterThan(8);
    await s.click('[data-testid=varu-new-key-close]');
    await s.until<boolean>("return !document.querySelector('[data-testid=varu-new-key]')");
    expect(await s.run<boolean>('return document.documentElement.outerHTML.includes(arguments[0])', secret)).toBe(false);
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=varu-key]')].some((k) => k.textContent.includes('flow-bot'))",
    );
  });

  it("says in the section, without a toast, that the keys can't be read while the service is down", { timeout: 120_000 }, async () => {
    // The same data folder, the service at a port nothing listens on.
    await restart({ ...env, VARU_API_URL: 'http://127.0.0.1:9' });
    for (let visit = 0; visit < 2; visit++) {
      await openAccount();
      await s.until<boolean>("return document.querySelector('[data-testid=varu-account]')?.dataset.situation === 'signedIn'", 20_000);
      const said = await s.until<string>("return document.querySelector('[data-testid=varu-keys-unread]')?.textContent", 30_000);
      expect(said).toMatch(/^Your API keys can't be read right now\. Couldn't reach 127\.0\.0\.1/);
      expect(await textOf(s, '[data-testid=varu-account]')).not.toContain('No API keys yet.');
      await s.click('[data-testid=varu-keys-retry]');
      await s.until<boolean>("return !!document.querySelector('[data-testid=varu-keys-unread]')", 30_000);
      await s.run("location.hash = '#/library'");
      await s.until<boolean>("return !document.querySelector('[data-testid=varu-account]')");
    }
    expect(await unexpectedToasts(s)).toEqual([]);

    // The service back: the key is listed again.
    await restart(env);
    await openAccount();
    await s.until<boolean>(
      "return [...document.querySelectorAll('[data-testid=varu-key]')].some((k) => k.textContent.includes('flow-bot'))",
      30_000,
    );
  });

  it('signs out', { timeout: 60_000 }, async () => {
    await s.click('[data-testid=varu-sign-out]');
    await s.until<boolean>("return document.querySelector('[data-testid=varu-account]')?.dataset.situation === 'signedOut'", 20_000);
    await s.until<boolean>("return document.querySelector('[data-testid=varu-chip]')?.dataset.situation === 'signedOut'");
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Rig } from './fakes';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let opened: string;

// The desktop's default browser for http links is a script that writes the
// link down; the test then does what the browser would.
function fakeBrowser(home: string): Record<string, string> {
  opened = join(home, 'opened-url');
  const script = join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'share', 'applications', 'varu-flow-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Flow Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=varu-flow-browser.desktop\nx-scheme-handler/https=varu-flow-browser.desktop\n',
  );
  return { XDG_DATA_HOME: join(home, 'share'), XDG_CONFIG_HOME: join(home, 'config') };
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start();
  const f = rig.fakes;
  driver = await Driver.start(
    rig.env({
      ...fakeBrowser(rig.home),
      VARU_MSA_CLIENT_ID: '6b1e5a2c-4d3f-4a8b-9c7d-2e1f0a9b8c7d',
      // Tokens in the data folder's file: the private session bus has no keychain to wait for.
      VARU_SECRET_STORE: 'file',
      VARU_MICROSOFT_LOGIN_URL: f.microsoft,
      VARU_XBOX_USER_AUTH_URL: f.xbox,
      VARU_XBOX_XSTS_URL: f.xsts,
      VARU_MINECRAFT_SERVICES_URL: f.minecraft,
      VARU_MINECRAFT_SESSION_URL: f.session,
      VARU_MINECRAFT_TEXTURES_URL: 'http://127.0.0.1:9',
    }),
  );
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
});

afterAll(async (suite) => {
  if (suite.tasks.some((t) => t.result?.state === 'fail')) console.log(driver?.output.join(''), rig?.logs());
  await s?.close();
  await driver?.stop();
  await rig?.stop();
});

describe('an account against the loopback sign-in services', () => {
  it('signs in through the browser and makes the account the active one', async () => {
    await s.click('[data-testid=account-chip]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=accounts]')");
    await s.click('[data-testid=signin-browser]');

    // The browser's step: the sign-in page hands the code back to the
    // launcher's loopback address with the state it was given.
    const until = Date.now() + 20_000;
    while (!existsSync(opened) || !readFileSync(opened, 'utf8')) {
      if (Date.now() > until) throw new Error('the browser was never opened');
      await new Promise((r) => setTimeout(r, 100));
    }
    const authorize = new URL(readFileSync(opened, 'utf8'));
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
});

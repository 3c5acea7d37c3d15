// The launcher's own update as an AppImage, against a download site whose
// newer release is signed with a test key, not the launcher's: the update
// moves to downloading, then fails with the signature sentence and its
// Details, and the AppImage file is left as it was.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { endFlow, recordEvents, unexpectedToasts, seen, startFlow } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const OLD = '#!/bin/sh\necho the running launcher\n';

let rig: Rig;
let driver: Driver;
let s: Session;
let appimage: string;

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => {
    appimage = join(r.home, 'Varu_Launcher.AppImage');
    writeFileSync(appimage, OLD, { mode: 0o755 });
    return { VARU_AUTOMATION_BUNDLE_TYPE: 'appimage', APPIMAGE: appimage, VARU_MAKER_DOWNLOADS_URL: r.fakes.downloads };
  }));
  await recordEvents(s, ['update_status']);
});

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

describe('self-update', () => {
  it('downloads the newer release, sets it aside for its signature and leaves the AppImage alone', { timeout: 120_000 }, async () => {
    await s.run("location.hash = '#/settings/updates'");
    await s.until<boolean>("return !!document.querySelector('[data-testid=update-section]')", 20_000);
    await s.until<boolean>("return !document.querySelector('[data-testid=update-check]')?.disabled", 30_000);
    await s.click('[data-testid=update-check]');
    await s.until<boolean>("return document.querySelector('[data-testid=update-section]')?.dataset.state === 'failed'", 60_000);
    const states = (await seen<{ state: string }>(s, 'update_status')).map((u) => u.state);
    expect(states).toContain('downloading');
    expect(states.indexOf('downloading')).toBeLessThan(states.lastIndexOf('failed'));
    expect(await s.text('[data-testid=update-section] [data-testid=update-error]')).toContain('set aside');

    // The Home banner says the same, with its Details.
    await s.run("location.hash = '#/home'");
    await s.until<boolean>("return document.querySelector('[data-testid=update-banner]')?.dataset.state === 'failed'", 20_000);
    expect(await s.text('[data-testid=update-banner] [data-testid=update-error]')).toContain('set aside');
    // It names the release that failed.
    expect(await s.text('[data-testid=update-banner] [data-testid=update-headline]')).toBe("The update to 9.9.9 didn't work");
    await s.click('[data-testid=update-banner] [data-testid=details-toggle]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=update-banner] [data-testid=details-copy]')");
    expect(readFileSync(appimage, 'utf8')).toBe(OLD);
  });
});

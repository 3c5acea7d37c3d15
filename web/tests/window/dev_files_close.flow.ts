// A dev server's file edited on its Files tab and not saved, in the real
// window against the launcher's own dev host. With closeToTray off (a close
// that goes on ends the launcher): the editor's Back asks before the edit
// goes; the title bar's × asks Save, Discard or Cancel and the window stays
// until the answer, as the title bar's Quit does; Cancel keeps the window
// and the edit, Save writes the file and the close goes on. Then a second
// launcher on the same data folder (the dev host outlived the first) with
// closeToTray on and a tray host: × hides the window and asks nothing, the
// tray's Quit brings the window back to ask, and Discard ends the launcher
// without writing.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { createDevServer, endFlow, flowPorts, recordEvents, setValue, textOf, unexpectedToasts } from './steps';
import { TrayHost } from './tray';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session | undefined;
let portBase: number;
let serverId: string;
let properties: string;
// The file as made, as saved at the first launcher's close, and as edited
// then discarded in the second.
let made: string;
let saved: string;
let discarded: string;
let tray: TrayHost | undefined;

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  portBase = await flowPorts();
  // The fakes compile the fake dev server first: a loaded machine takes a while.
  rig = await Rig.start({ devMode: true, closeToTray: false }, { paper: true });
  // The bench as a developer leaves it: the EULA accepted, the flow's own
  // ports, no memory floor.
  mkdirSync(join(rig.data, 'dev'), { recursive: true });
  writeFileSync(join(rig.data, 'dev', 'dev.json'), JSON.stringify({ eulaAcceptedAt: '2026-01-01T00:00:00Z', portBase, memoryFloorMb: 0 }));
  // A home of the rig's own: the page's storage (what it has explained once)
  // starts empty.
  driver = await Driver.start(rig.env({ VARU_PAPERMC_FILL_URL: rig.fakes.paperFill, ...rig.homeEnv() }));
  await openLauncher();
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig, { first: { 'stopping the tray host': () => tray?.stop() } }));

async function openLauncher(): Promise<void> {
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['close_asked']);
}

// Opens server.properties on the server's Files tab (its page open) and
// puts `text` into the editor as typing would.
async function editProperties(text: string): Promise<void> {
  await s!.click('[data-testid=dev-tab-files]');
  await s!.until<boolean>("return !!document.querySelector('[data-testid=dev-file][data-name=\"server.properties\"]')", 30_000);
  await s!.click('[data-testid=dev-file][data-name="server.properties"] button');
  await s!.until<boolean>("return (document.querySelector('[data-testid=dev-file-text]')?.value ?? '').includes('server-port=')", 20_000);
  await setValue(s!, '[data-testid=dev-file-text]', text);
}

const editorText = () => s!.run<string | null>("return document.querySelector('[data-testid=dev-file-text]')?.value ?? null");

// Clicks × (or what else leaves) and waits for the question, giving its title.
async function asked(leave: () => Promise<void>, quit: boolean): Promise<string> {
  const before = (await s!.run<unknown[]>('return window.__flowEvents.close_asked')).length;
  await leave();
  await s!.until<boolean>("return !!document.querySelector('[data-testid=dev-file-close-ask]')");
  const events = await s!.run<{ quit: boolean }[]>('return window.__flowEvents.close_asked');
  expect(events.slice(before)).toEqual([{ quit }]);
  return textOf(s!, '[data-testid=dev-file-close-ask] h2');
}

const closeWindow = () => s!.click('#close');

// What a command of the launcher answers the page.
const answer = (command: string) =>
  s!.runAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     window.__VARU__.invoke(arguments[0]).then(done, (e) => done(String(e)));`,
    command,
  );

// Whether the main window is shown, as the launcher has it.
const visible = () => answer('plugin:window|is_visible');

// Waits until the command answers `want`: each look asks it once more and
// reads the answer the look before got.
async function answers(command: string, want: unknown): Promise<void> {
  await s!.until<boolean>(
    `const [command, want] = arguments;
     const asked = (window.__flowAsked ??= {});
     const last = asked[command];
     if (last && last.done && last.value === want) { delete asked[command]; return true; }
     if (!last || last.done) {
       const got = (asked[command] = { done: false, value: undefined });
       window.__VARU__.invoke(command).then((v) => Object.assign(got, { done: true, value: JSON.stringify(v) }), (e) => Object.assign(got, { done: true, value: String(e) }));
     }
     return false;`,
    15_000,
    command,
    JSON.stringify(want),
  );
}

// Clicks an answer that ends the launcher (the click's own answer may not
// come back: the window goes with it) and waits until it has ended; its
// session is gone with it.
async function answerAndEnd(css: string): Promise<void> {
  const session = s!;
  s = undefined;
  await session.click(css).catch(() => {});
  await driver.launcherGone(binary);
  await session.close();
}

// The launcher's log: the page was asked before the close or quit, and
// acknowledged each question, so none went on for want of an answer.
function expectNoUnansweredQuestion(what: 'close' | 'quit'): void {
  const log = readFileSync(join(rig.data, 'logs', 'launcher.log'), 'utf8');
  expect(log).toContain(`the page holds an edit that isn't saved: asking it before the ${what}`);
  expect(log).not.toContain("the page didn't answer the question about its edit");
}

describe('an edit not saved at a close', () => {
  it("asks at the editor's Back before the edit goes", { timeout: 240_000 }, async () => {
    await s!.click('[data-testid=rail-dev]');
    // The host starts with the bench: its settings come through it.
    await s!.until<boolean>(`return document.querySelector('[data-testid=dev-set-portBase]')?.value === '${portBase}'`, 90_000);
    serverId = await createDevServer(s!, 'Close Flow', rig.fakes.version);
    properties = join(rig.data, 'dev', 'servers', serverId, 'server', 'server.properties');
    made = readFileSync(properties, 'utf8');
    saved = `${made}\n# saved at the close\n`;
    discarded = `${saved}# discarded at the quit\n`;
    await editProperties(saved);

    await s!.click('[data-testid=dev-pane-files] .row > button:first-child');
    await s!.until<boolean>("return !!document.querySelector('[data-testid=dev-file-discard]')");
    expect(await textOf(s!, '[data-testid=dev-file-discard] h2')).toBe('Discard the edits?');
    await s!.click('[data-testid=dev-file-discard-keep]');
    await s!.until<boolean>("return !document.querySelector('[data-testid=dev-file-discard]')");
    expect(await editorText()).toBe(saved);
  });

  it('asks at a close of the window, and Cancel keeps the window and the edit', { timeout: 60_000 }, async () => {
    expect(await asked(closeWindow, false)).toBe('Close with edits not saved?');
    expect(await textOf(s!, '[data-testid=dev-file-close-ask] p')).toBe("server.properties has edits that aren't saved. Save them before the launcher closes?");
    await s!.click('[data-testid=dev-file-close-cancel]');
    await s!.until<boolean>("return !document.querySelector('[data-testid=dev-file-close-ask]')");
    // The window answers on, with the edit in its editor and not on disk.
    expect(await editorText()).toBe(saved);
    expect(readFileSync(properties, 'utf8')).toBe(made);
  });

  it("asks at the title bar's Quit too, and Cancel keeps the launcher", { timeout: 60_000 }, async () => {
    const quit = async () => {
      await s!.click('[data-testid=app-menu]');
      await s!.click('[data-testid=app-quit]');
    };
    expect(await asked(quit, true)).toBe('Quit with edits not saved?');
    await s!.click('[data-testid=dev-file-close-cancel]');
    await s!.until<boolean>("return !document.querySelector('[data-testid=dev-file-close-ask]')");
    expect(await editorText()).toBe(saved);
  });

  it('writes the file at Save, then the close goes on and ends the launcher', { timeout: 60_000 }, async () => {
    await asked(closeWindow, false);
    await answerAndEnd('[data-testid=dev-file-close-save]');
    expect(readFileSync(properties, 'utf8')).toBe(saved);
    expectNoUnansweredQuestion('close');
  });

  it("hides into the tray with the edit, and the tray's Quit brings the window back to ask; Cancel keeps it", { timeout: 150_000 }, async () => {
    // closeToTray on, and a tray host shows the icon: a close hides the
    // window and loses nothing, a quit asks.
    const settings = join(rig.data, 'settings.json');
    writeFileSync(settings, JSON.stringify({ ...JSON.parse(readFileSync(settings, 'utf8')), closeToTray: true }));
    await openLauncher();
    tray = await TrayHost.start(driver, binary);
    await tray.registered;
    // The page decides on the notice by what the launcher says of its tray.
    await answers('tray_status', { shown: true });
    await s!.run(`location.hash = '#/dev/server/${encodeURIComponent(serverId)}'`);
    await s!.until<boolean>("return !!document.querySelector('[data-testid=dev-server-page]')", 30_000);
    await editProperties(discarded);

    // The close into the tray is explained once, then hides the window (the
    // click is the page's own: the driver's would wait for the hidden
    // window to draw it).
    await closeWindow();
    await s!.until<boolean>("return !!document.querySelector('[data-testid=tray-notice-ok]')");
    await s!.run("document.querySelector('[data-testid=tray-notice-ok]').click()");
    await answers('plugin:window|is_visible', false);
    expect(await s!.run<unknown[]>('return window.__flowEvents.close_asked')).toEqual([]);

    expect(await asked(() => tray!.click('Quit'), true)).toBe('Quit with edits not saved?');
    await answers('plugin:window|is_visible', true);
    await s!.click('[data-testid=dev-file-close-cancel]');
    await s!.until<boolean>("return !document.querySelector('[data-testid=dev-file-close-ask]')");
    expect(await editorText()).toBe(discarded);
    expect(await visible()).toBe(true);
  });

  it("ends the launcher at Discard after the tray's Quit, without writing the file", { timeout: 60_000 }, async () => {
    await asked(() => tray!.click('Quit'), true);
    await answerAndEnd('[data-testid=dev-file-close-discard]');
    expect(readFileSync(properties, 'utf8')).toBe(saved);
    expectNoUnansweredQuestion('quit');
  });
});

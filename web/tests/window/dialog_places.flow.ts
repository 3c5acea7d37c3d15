// Dialogs whose content comes after they open, in the real window at both
// sizes: each one's answer (or the status a click brings) is held while the
// dialog stands, every control's box is recorded, the answer is let go and
// every control must stay within half a pixel. The share dialog of an
// instance that has a link, with many jars of the player's own that aren't
// on Modrinth; the share link dialog opened by a second start; export once
// its file chooser answers; import's list; New server's wait for the
// download service, then its refusal of the version; and the progress of
// Start test clients, then their refusal. What the player must read after
// an act (a failure and its details, a task's row, the lines that come)
// must stand in the body's view, clear of the sign of more below; a
// refusal moves no field; every scrolled room must be reachable, and read
// to its end, from the keyboard; and a body says it has more below just
// when content stands below its view.
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { SIZES, emit, failHeld, heldCall, hold, laidOut, letGo, moved, movesOf, readable, sizeWindow, staysPut, unreachableRooms, unreadByKey } from './hold';
import { Portal } from './portal';
import { createInstance, endFlow, gameDir, secondStart, startFlow, textOf, unexpectedToasts, waitInstalled } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let env: Record<string, string>;
let portal: Portal | undefined;
let made = '';
let code = '';

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(
    binary,
    (r) => {
      // The bench as a developer leaves it: the EULA accepted.
      mkdirSync(join(r.data, 'dev'), { recursive: true });
      writeFileSync(join(r.data, 'dev', 'dev.json'), JSON.stringify({ eulaAcceptedAt: '2026-01-01T00:00:00Z', memoryFloorMb: 0 }));
      env = { ...r.homeEnv(), VARU_API_URL: r.fakes.varuService, GTK_USE_PORTAL: '1' };
      return env;
    },
    { settings: { devMode: true } },
  ));
  // A MultiMC root whose list reaches the window's bottom.
  const mmc = join(rig.userHome, '.local/share/multimc');
  rig.writeMmcRoot(mmc);
  for (let i = 1; i <= 12; i++) {
    const folder = join(mmc, 'instances', `extra-${i}`);
    cpSync(join(mmc, 'instances', 'sand'), folder, { recursive: true });
    writeFileSync(join(folder, 'instance.cfg'), `[General]\nname=Extra Age ${i}\n`);
  }
  portal = await Portal.start(driver, binary);
}, 120_000);

afterEach(async () => {
  if (!s) return;
  // A step that failed leaves its dialog open: the next one starts without.
  const open = () => s.run<number>("return document.querySelectorAll('[role=dialog]').length");
  for (let n = await open(); n > 0; n = await open()) {
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await s.until<boolean>('return document.querySelectorAll(\'[role=dialog]\').length < arguments[0]', 15_000, n);
  }
  expect(await unexpectedToasts(s)).toEqual([]);
});

// The end removes a home holding the MultiMC root's 20000 small files and
// stops the dev host: a loaded machine takes a while.
afterAll(async (suite) => {
  portal?.stop();
  await endFlow(suite, s, driver, rig);
}, 180_000);

const dialogGone = (id: string) => s.until<boolean>(`return !document.querySelector('[data-testid=${id}]')`);
const shown = (css: string, timeoutMs = 30_000) => s.until<boolean>(`return !!document.querySelector(${JSON.stringify(css)})`, timeoutMs);
const closeDialog = async (id: string) => {
  await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  await dialogGone(id);
};

// Whether what `css` names in the dialog stands wholly inside its body's
// view (no scroll needed to read it).
function inBody(dialog: string, css: string): Promise<boolean> {
  return s.run<boolean>(
    `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const el = box.querySelector(arguments[1]).getBoundingClientRect();
     const body = box.querySelector('.body').getBoundingClientRect();
     return el.top >= body.top - 0.5 && el.bottom <= body.bottom + 0.5`,
    dialog,
    css,
  );
}

// A body with content (not its padding) below its view shows its sign; one
// without, none.
function moreSaid(dialog: string): Promise<{ below: boolean; sign: boolean }> {
  return s.run(
    `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const body = box.querySelector('.body');
     const end = body.getBoundingClientRect().top + body.clientTop + body.clientHeight;
     const sign = box.querySelector('[data-testid=modal-more]');
     return {
       below: [...body.children].some((c) => c.getBoundingClientRect().bottom > end + 1),
       sign: sign.getClientRects().length > 0 && getComputedStyle(sign).visibility === 'visible',
     };`,
    dialog,
  );
}

const dialogTop = (dialog: string) => s.run<number>('return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').getBoundingClientRect().top', dialog);

async function openInstanceMenu(item: string, dialog: string): Promise<void> {
  await s.run(`location.hash = '#/instance/${encodeURIComponent(made)}/overview'`);
  await s.click('[data-testid=instance-menu-button]');
  await s.click(`[data-testid=${item}]`);
  await shown(`[data-testid=${dialog}]`);
}

// The share dialog open with its files listed, its first draft held.
async function openShareHeld(): Promise<void> {
  await hold(s, 'share_draft');
  await openInstanceMenu('menu-share', 'share-dialog');
  await shown('[data-testid=share-file-pick]');
  await heldCall(s, 'share_draft');
}

const draftReady = () => s.until<boolean>("return document.querySelector('[data-testid=share-draft]')?.dataset.state === 'ready'", 30_000);

// The share service down, as the back end answers it, with the lines of
// its answer behind "Show details".
const shareDown = () => ({ code: 'network', message: 'HTTP 503', params: { host: new URL(rig.fakes.varuService).host, status: 503 }, detail: 'HTTP/1.1 503 Service Unavailable\nretry-after: 120' });

// A failure the dialog shows after the player's act, and its details once
// opened, stand where they are read.
async function failureRead(dialog: string, error: string, at: string): Promise<void> {
  await shown(`[data-testid=${error}]`);
  expect(await readable(s, dialog, `[data-testid=${error}]`), `the failure at ${at}`).toBe('in view');
  expect(await readable(s, dialog, '[data-testid=details-toggle]'), `its "Show details" at ${at}`).toBe('in view');
  const more = await moreSaid(dialog);
  expect(more.sign, `the sign of more below at ${at}`).toBe(more.below);
  await s.click(`[data-testid=${dialog}] [data-testid=details-toggle]`);
  await shown('[data-testid=details-copy]');
  for (const part of ['error-detail', 'details-copy']) expect(await readable(s, dialog, `[data-testid=${part}]`), `${part} at ${at}`).toBe('in view');
}

describe('dialogs whose content comes after they open', () => {
  it('shows a failed Create link where it is read, clear of the sign, with its details', { timeout: 240_000 }, async () => {
    made = await createInstance(s, rig, 'Gift', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, made);
    const dir = await gameDir(s, made);
    writeFileSync(join(dir, 'options.txt'), 'lang:en_us\n');
    mkdirSync(join(dir, 'config'), { recursive: true });
    writeFileSync(join(dir, 'config', 'lumen.toml'), 'glow = true\n');
    writeFileSync(join(dir, 'config', 'zeta.toml'), 'zeta = 1\n');
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      await sizeWindow(s, size);
      await openInstanceMenu('menu-share', 'share-dialog');
      await draftReady();
      await s.until<boolean>("return !document.querySelector('[data-testid=share-create]')?.disabled", 30_000);
      await hold(s, 'share_create');
      await s.click('[data-testid=share-create]');
      await heldCall(s, 'share_create');
      await failHeld(s, 'share_create', shareDown());
      await failureRead('share-dialog', 'share-error', at);
      await closeDialog('share-dialog');
    }
  });

  it('keeps the share dialog\'s controls in place while its first draft comes, and makes a link', { timeout: 240_000 }, async () => {
    // Without a link: the first draft's answer ("Drafting…" before it).
    await openShareHeld();
    const firstDraft = await movesOf(s, 'share-dialog', async () => {
      await letGo(s, 'share_draft');
      await draftReady();
    }, 'the first draft without a link');
    await s.run("[...document.querySelectorAll('[data-testid=share-file]')].find((f) => f.textContent.includes('options.txt')).dataset.flow = 'options'");
    await s.click('[data-flow=options] input');
    await s.until<boolean>("return !document.querySelector('[data-testid=share-create]')?.disabled", 30_000);
    // The pointer rests on Create link: the link that comes leaves the
    // footer where it stood.
    const footerAt = () => s.run<number[]>("const f = document.querySelector('[data-testid=share-dialog] .footer').getBoundingClientRect(); return [f.top, f.bottom];");
    const footer = await footerAt();
    await s.click('[data-testid=share-create]');
    const url = await s.until<string>("return document.querySelector('[data-testid=share-url]')?.textContent", 30_000);
    await shown('[data-testid=share-changes]');
    const footerThen = await footerAt();
    // What the link brings is seen, or a sign says it stands below: under
    // the body, and at the foot of each scrolled room inside it.
    const more = await moreSaid('share-dialog');
    const unsigned = await s.run<string[]>(
      `const body = document.querySelector('[data-testid=share-dialog] .body');
       return [...body.querySelectorAll('*')]
         .filter((r) => !r.matches('input, textarea, select, pre') && /auto|scroll/.test(getComputedStyle(r).overflowY) && r.clientHeight > 0)
         .filter((r) => {
           const end = r.getBoundingClientRect().top + r.clientTop + r.clientHeight;
           const below = [...r.children].some((c) => c.getBoundingClientRect().bottom > end + 1);
           return below !== getComputedStyle(r, '::after').content.includes('More below');
         })
         .map((r) => r.dataset.testid || r.className);`,
    );
    code = url.slice(url.lastIndexOf('/') + 1);
    await closeDialog('share-dialog');
    // The link is made whatever moved, for the steps after this one.
    expect(firstDraft, 'the first draft without a link').toEqual([]);
    expect(footerThen, 'the footer once the link came').toEqual(footer);
    expect(more.sign, 'the sign of more below once the link came').toBe(more.below);
    expect(unsigned, 'scrolled rooms without their sign once the link came').toEqual([]);
  });

  it('keeps the share dialog\'s controls in place while the draft of an instance with a link comes', { timeout: 120_000 }, async () => {
    const dir = await gameDir(s, made);

    // Many jars of the player's own since version 1: what changed and the
    // long list of those not on Modrinth come with the draft.
    mkdirSync(join(dir, 'mods'), { recursive: true });
    for (let i = 1; i <= 14; i++) writeFileSync(join(dir, 'mods', `homemade-tweaks-for-the-flow-server-${i}.jar`), `homemade ${i}`);
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await openShareHeld();
      await staysPut(s, 'share-dialog', async () => {
        await letGo(s, 'share_draft');
        await draftReady();
        await shown('[data-testid=share-change]');
      }, `the draft of an instance with a link at ${size.width}x${size.height}`);
      expect(await textOf(s, '[data-testid=share-draft-missing]')).toContain('14 files aren\'t on Modrinth');
      expect(await textOf(s, '[data-testid=share-changes]')).toContain('Changed since version 1');
      const at = `${size.width}x${size.height}`;
      expect(await unreachableRooms(s), `scrolled rooms no key reaches at ${at}`).toEqual([]);
      const more = await moreSaid('share-dialog');
      expect(more.sign, `the sign of more below at ${at}`).toBe(more.below);
      // What changed, after the last field, is read from the keyboard too.
      expect(await unreadByKey(s, 'share-dialog'), `scrolled rooms no key reads to the end at ${at}`).toEqual([]);
      await closeDialog('share-dialog');
    }
  });

  it('shows a failed Publish changes where it is read, the dialog\'s top in place', { timeout: 120_000 }, async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      await sizeWindow(s, size);
      await openInstanceMenu('menu-share', 'share-dialog');
      await draftReady();
      await shown('[data-testid=share-change]');
      await s.until<boolean>("return !document.querySelector('[data-testid=share-push]')?.disabled", 30_000);
      const top = await dialogTop('share-dialog');
      // The share service is down: the back end's answer for its 503.
      await hold(s, 'share_push');
      await s.click('[data-testid=share-push]');
      await heldCall(s, 'share_push');
      await failHeld(s, 'share_push', shareDown());
      await shown('[data-testid=share-error]');
      expect(await textOf(s, '[data-testid=share-error]')).toContain('has a problem right now (error 503)');
      await s.until<boolean>("return document.querySelector('[data-testid=share-push]')?.textContent.trim() === 'Publish changes'");
      await failureRead('share-dialog', 'share-error', at);
      expect(Math.abs((await dialogTop('share-dialog')) - top), `the dialog's top at ${at}`).toBeLessThanOrEqual(0.5);
      await closeDialog('share-dialog');
    }
  });

  it('places the share link dialog of a second start as a waiting one and keeps its × in place', { timeout: 180_000 }, async () => {
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await s.click('[data-testid=rail-settings]');
      await hold(s, 'share_open');
      expect(await secondStart(driver, binary, rig.env(env), [`varu://share/${code}`])).toBe(0);
      await heldCall(s, 'share_open');
      await shown('[data-testid=share-link-opening]');
      // A waiting dialog stands no lower than a sixth of the window's room.
      const top = await s.run<number>("return document.querySelector('[data-testid=share-link-dialog]').getBoundingClientRect().top");
      const moves = await movesOf(
        s,
        'share-link-dialog',
        async () => {
          await letGo(s, 'share_open');
          await shown('[data-testid=share-link-summary]');
          await shown('[data-testid=share-link-check-ok], [data-testid=share-link-problem]');
        },
        `the share link's answer at ${size.width}x${size.height}`,
        false,
      );
      expect(top, `the waiting dialog's top at ${size.width}x${size.height}`).toBeLessThanOrEqual(40 + (size.height - 80) / 6 + 0.5);
      expect(moves, `the share link's answer at ${size.width}x${size.height}`).toEqual([]);
      // What the link installs stays in view, whatever the answer focused.
      expect(await readable(s, 'share-link-dialog', '[data-testid=share-link-summary]'), `the link's summary at ${size.width}x${size.height}`).toBe('in view');
      expect(await unreachableRooms(s), `scrolled rooms no key reaches at ${size.width}x${size.height}`).toEqual([]);
      await closeDialog('share-link-dialog');
    }
  });

  it('keeps the export dialog\'s fields in place when its task row comes after the file chooser', { timeout: 180_000 }, async () => {
    mkdirSync(join(rig.home, 'out'), { recursive: true });
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await openInstanceMenu('menu-export', 'export-dialog');
      await hold(s, 'instance_export');
      await staysPut(s, 'export-dialog', async () => {
        const chosen = portal!.choose(join(rig.home, 'out', `Gift-${size.width}.mrpack`));
        await s.click('[data-testid=export-go]');
        await chosen;
        await heldCall(s, 'instance_export');
        await shown('[data-testid=export-dialog] [data-testid=task]');
      }, `the export's row at ${size.width}x${size.height}`);
      expect(await inBody('export-dialog', '[data-testid=task]'), `the export's row in view at ${size.width}x${size.height}`).toBe(true);
      expect(await readable(s, 'export-dialog', '[data-testid=task]'), `the export's row at ${size.width}x${size.height}`).toBe('in view');
      await letGo(s, 'instance_export');
      await shown('[data-testid=export-result]', 60_000);
      await closeDialog('export-dialog');
    }
  });

  it('shows the failure of a loader\'s versions in New instance where it is read, with its Try again', { timeout: 120_000 }, async () => {
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      await sizeWindow(s, size);
      await s.click('[data-testid=rail-library]');
      await s.click('[data-testid=new-instance]');
      await s.until<boolean>(`return document.querySelector('[data-testid=ni-version]')?.dataset.value === ${JSON.stringify(rig.fakes.version)}`);
      // Quilt's metadata can't be reached. Pressing Quilt and its failure
      // move no control on the screen, the footer's among them, and scroll
      // nothing.
      await hold(s, 'loader_versions');
      await staysPut(
        s,
        'new-instance-dialog',
        async () => {
          // Clicked where it stands: WebDriver's click would scroll the body
          // to bring the button to the middle of the view first.
          await s.run("document.querySelector('[data-testid=ni-loader-quilt]').click()");
          await heldCall(s, 'loader_versions');
          await failHeld(s, 'loader_versions', { code: 'network', message: 'unreachable', params: { host: 'meta.quiltmc.org' } });
          await shown('[data-testid=ni-loader-failed]');
        },
        `pressing Quilt and its failure at ${at}`,
      );
      expect(await textOf(s, '[data-testid=ni-loader-failed]')).toContain("The versions of Quilt couldn't be loaded");
      for (const part of ['ni-loader-failed', 'ni-loader-retry']) expect(await readable(s, 'new-instance-dialog', `[data-testid=${part}]`), `${part} at ${at}`).toBe('in view');
      const more = await moreSaid('new-instance-dialog');
      expect(more.sign, `the sign of more below at ${at}`).toBe(more.below);
      expect(await unreachableRooms(s), `scrolled rooms no key reaches at ${at}`).toEqual([]);
      await closeDialog('new-instance-dialog');
    }
  });

  it('keeps the import dialog\'s × and tabs in place when the list comes', { timeout: 120_000 }, async () => {
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await s.click('[data-testid=rail-library]');
      await hold(s, 'import_detect');
      await s.click('[data-testid=import-open]');
      await heldCall(s, 'import_detect');
      await shown('[data-testid=import-looking]');
      await staysPut(
        s,
        'import-dialog',
        async () => {
          await letGo(s, 'import_detect');
          await shown('[data-testid=import-instance]');
        },
        `import's list at ${size.width}x${size.height}`,
        false,
      );
      await closeDialog('import-dialog');
    }
  });

  it('keeps New server\'s fields and buttons in place while it waits for the download service', { timeout: 180_000 }, async () => {
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await s.click('[data-testid=rail-dev]');
      // The bench's settings read (the EULA accepted), New server on.
      await s.until<boolean>("return !!document.querySelector('[data-testid=dev-set-portBase]')?.value", 90_000);
      await s.until<boolean>("const b = document.querySelector('[data-testid=dev-new-server]'); return !!b && !b.disabled", 90_000);
      await s.click('[data-testid=dev-new-server]');
      await shown('[data-testid=dev-create-name]');
      await s.type('[data-testid=dev-create-name]', 'Held Server');
      // The creation is never sent: only what the dialog says meanwhile, and
      // then of the host's refusal, counts.
      await hold(s, 'dev_server_create');
      await staysPut(s, 'dev-create', async () => {
        await s.click('[data-testid=dev-create-go]');
        await heldCall(s, 'dev_server_create');
        await shown('[data-testid=dev-create-waiting]');
      }, `New server's wait at ${size.width}x${size.height}`);
      // What it waits for is in view without a scroll, at both sizes.
      expect(await inBody('dev-create', '[data-testid=dev-create-waiting]'), `the wait's line in view at ${size.width}x${size.height}`).toBe(true);
      // The host doesn't know the version: its refusal comes where the wait
      // stood, below the fields, and moves none of them.
      const fields = await laidOut(s, 'dev-create');
      await failHeld(s, 'dev_server_create', { code: 'dev_version_not_found', message: 'Paper has no version 9.9.9.' });
      await shown('[data-testid=dev-create-version-error]');
      expect(moved(fields, await laidOut(s, 'dev-create')), `the refusal at ${size.width}x${size.height}`).toEqual([]);
      expect(await readable(s, 'dev-create', '[data-testid=dev-create-version-error]'), `the refusal at ${size.width}x${size.height}`).toBe('in view');
      await s.click('[data-testid=modal-close]');
      await dialogGone('dev-create');
    }
  });

  it('keeps Start test clients\' fields and buttons in place when its progress comes', { timeout: 120_000 }, async () => {
    for (const size of SIZES) {
      await sizeWindow(s, size);
      await s.run("location.hash = '#/dev/clients'");
      await s.until<boolean>("const b = document.querySelector('[data-testid=clients-spawn]'); return !!b && !b.disabled", 60_000);
      await s.click('[data-testid=clients-spawn]');
      await shown('[data-testid=spawn-address]');
      await s.type('[data-testid=spawn-address]', '127.0.0.1:9');
      // The spawn is never sent: only what the dialog says meanwhile, and then
      // of the host's refusal, counts.
      await hold(s, 'dev_clients_spawn');
      await staysPut(s, 'spawn-dialog', async () => {
        await s.click('[data-testid=spawn-go]');
        await heldCall(s, 'dev_clients_spawn');
        await shown('[data-testid=spawn-progress]');
      }, `the spawn's progress at ${size.width}x${size.height}`);
      // The template's task and the clients as they appear: the row and
      // the newest line are in view as they come.
      const at = `${size.width}x${size.height}`;
      const template = { id: `${1_000_000_900 + size.width}`, kind: 'dev_clients_prepare', title: { code: 'prepareTestClients', params: { minecraft: '1.21.4' } }, state: 'running' };
      await emit(s, 'task', template);
      await shown('[data-testid=spawn-progress] [data-testid=task]');
      expect(await readable(s, 'spawn-dialog', '[data-testid=spawn-progress] [data-testid=task]'), `the template's row at ${at}`).toBe('in view');
      const client = (i: number) => ({ id: `held-${size.width}-${i}`, name: `Held Client ${i}`, state: 'launching', dir: '/tmp', fps: 0, heapMb: 512, height: 480, width: 854, lean: true, loadsPacks: false, minecraft: '1.21.4', sandbox: 'none', startedAt: '2026-12-28T10:00:00Z', target: '127.0.0.1:9' });
      for (let n = 1; n <= 6; n++) {
        await emit(s, 'dev_clients_changed', Array.from({ length: n }, (_, i) => client(i + 1)));
        await s.until<boolean>('return document.querySelectorAll(\'[data-testid=spawn-appearing]\').length === arguments[0]', 15_000, n);
        expect(await readable(s, 'spawn-dialog', '[data-testid=spawn-appearing]'), `client line ${n} at ${at}`).toBe('in view');
      }
      await emit(s, 'task', { ...template, state: 'done' });
      await emit(s, 'dev_clients_changed', []);
      // The spawn is refused: the refusal comes after the fields, moves none
      // of them, and is brought into view.
      const fields = await laidOut(s, 'spawn-dialog');
      await failHeld(s, 'dev_clients_spawn', { code: 'dev_budget', message: 'Not enough memory: 1.2 GiB free, 2.0 GiB needed, floor 4.0 GiB.', detail: 'free 1228 MiB' });
      await shown('[data-testid=spawn-error]');
      expect(moved(fields, await laidOut(s, 'spawn-dialog')), `the refusal at ${at}`).toEqual([]);
      expect(await readable(s, 'spawn-dialog', '[data-testid=spawn-error]'), `the refusal at ${at}`).toBe('in view');
      await s.click('[data-testid=modal-close]');
      await dialogGone('spawn-dialog');
    }
  });
});

// A link's life as a player meets it in the real window, against the maker's
// share service fake: a vanilla instance shared with a server to join, the
// Share dialog giving the focus back to ⋯ as it closes; the link pasted and
// installed, the new instance's server list holding the link's server; then
// the sharer stops sharing, and the instance made from the link says the link
// was taken down.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { createInstance, endFlow, gameDir, startFlow, textOf, unexpectedToasts, waitInstalled } from './steps';
import type { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let made = '';
let code = '';
let installed = '';

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => ({ VARU_API_URL: r.fakes.varuService })));
}, 120_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const focused = () => s.run<string>("return document.activeElement?.dataset?.testid ?? document.activeElement?.tagName.toLowerCase()");

async function openShare(id: string): Promise<void> {
  await s.run(`location.hash = '#/instance/${encodeURIComponent(id)}/overview'`);
  await s.click('[data-testid=instance-menu-button]');
  await s.click('[data-testid=menu-share]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=share-dialog]')");
}

async function closeShare(): Promise<void> {
  await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  await s.until<boolean>("return !document.querySelector('[data-testid=share-dialog]')");
}

describe('a link from sharing to taken down', () => {
  it('shares an instance with a server to join, and the closed dialog gives the focus back to ⋯', { timeout: 120_000 }, async () => {
    made = await createInstance(s, rig, 'Lobby Trip');
    await waitInstalled(s, made);
    await openShare(made);
    await s.type('[data-testid=share-server-address]', '127.0.0.1:25598');
    await s.type('[data-testid=share-server-name]', 'Flow Lobby');
    await s.until<boolean>(
      "return document.querySelector('[data-testid=share-draft]')?.dataset.state === 'ready' && !document.querySelector('[data-testid=share-create]')?.disabled",
      30_000,
    );
    await s.click('[data-testid=share-create]');
    code = (await s.until<string>("return document.querySelector('[data-testid=share-code]')?.textContent", 30_000)).replace(/^Code /, '');
    expect(code).toMatch(/^[A-Za-z0-9]{8}$/);
    await closeShare();
    await s.until<boolean>("return document.activeElement?.dataset.testid === 'instance-menu-button'");
  });

  it('installs the pasted link with its server in the new instance\'s server list', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=rail-library]');
    await s.click('[data-testid=share-link-open]');
    await s.type('[data-testid=share-link-input]', code);
    await s.click('[data-testid=share-link-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-link-install]')", 30_000);
    await s.type('[data-testid=share-link-name]', 'Lobby Trip from a link');
    await s.click('[data-testid=share-link-install]');
    installed = await s.until<string>(
      "const page = document.querySelector('[data-testid=instance-page]'); return page?.querySelector('[data-testid=instance-name]')?.textContent === 'Lobby Trip from a link' && page.dataset.id",
      30_000,
    );
    await waitInstalled(s, installed);
    // NBT keeps its texts as they are: the entry's name and address are in the file.
    const list = readFileSync(join(await gameDir(s, installed), 'servers.dat')).toString('latin1');
    expect(list).toContain('Flow Lobby');
    expect(list).toContain('127.0.0.1:25598');
  });

  it('says on the instance made from the link that the link was taken down once the sharer stops sharing', { timeout: 120_000 }, async () => {
    await openShare(made);
    // The draft's answer grows the dialog and moves its buttons down: a
    // click aimed while it comes in can land beside Stop sharing.
    await s.until<boolean>("return document.querySelector('[data-testid=share-draft]')?.dataset.state === 'ready'", 30_000);
    await s.click('[data-testid=share-delete]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-delete-ask]')");
    expect(await focused()).toBe('share-delete-keep');
    await s.click('[data-testid=share-delete-confirm]');
    await s.until<boolean>("return document.querySelector('[data-testid=share-notice]')?.textContent === 'The link was stopped.'", 30_000);
    await closeShare();

    await s.run(`location.hash = '#/instance/${encodeURIComponent(installed)}/modpack'`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-gone]')", 30_000);
    expect(await textOf(s, '[data-testid=share-gone]')).toBe(
      'The link was taken down by its sharer: the instance keeps what it has, and no new versions will come.',
    );
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=share-current]')")).toBe(true);
  });
});

// Share links in the real window, against the maker's share service fake:
// a Fabric instance with a Modrinth mod, a mod of the player's own and a
// config file shared under the sharer's name, its link copied; the link opened by a second start and installed as a new
// instance, which the library then shows with the file in its game folder;
// the link pasted again offering that instance; a new version published
// and taken by that instance from its Modpack tab; and, with the service
// gone, the link page and a new version end in words, not a spinner.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Rig } from './fakes';
import { createInstance, endFlow, gameDir, unexpectedToasts, secondStart, seen, setValue, startFlow, textOf, waitInstalled, type TaskSeen } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const OPTIONS = 'lang:en_us\nfov:0.25\n';
const NEWER = 'glow = true\n';

let rig: Rig;
let driver: Driver;
let s: Session;
let env: Record<string, string>;
let made = '';
let url = '';
let code = '';
let installed = '';

beforeAll(async () => {
  ({ rig, driver, s } = await startFlow(binary, (r) => {
    env = { VARU_API_URL: r.fakes.varuService };
    return env;
  }));
}, 120_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

const dialogGone = (id: string) => s.until<boolean>(`return !document.querySelector('[data-testid=${id}]')`);

describe('share links', () => {
  it('shares an instance with a Modrinth mod, a mod of the player\'s own and a config file, and copies its link', { timeout: 120_000 }, async () => {
    made = await createInstance(s, rig, 'Gift', { kind: 'fabric', version: rig.fakes.fabricLoader });
    await waitInstalled(s, made);
    const dir = await gameDir(s, made);
    writeFileSync(join(dir, 'options.txt'), OPTIONS);
    // A mod of Modrinth's, from Browse, and one of the player's own.
    await s.click('[data-testid=tab-content]');
    await s.click('[data-testid=content-browse]');
    await s.until<boolean>(`return document.querySelector('[data-testid=hit-title]')?.textContent === ${JSON.stringify(rig.fakes.modTitle)}`, 20_000);
    await s.click('[data-testid=browse-hit]');
    await s.until<boolean>("return document.querySelectorAll('[data-testid=project-version]').length === 2", 20_000);
    await s.click('[data-testid=project-install]');
    await s.until<boolean>(`return document.querySelector('[data-testid=install-instance][data-id="${made}"] input')?.checked === true`);
    await s.click('[data-testid=install-next]');
    await s.until<boolean>(
      `return window.__flowEvents.task.some((t) => t.kind === 'content_install' && t.instanceId === ${JSON.stringify(made)} && t.state === 'done')`,
      60_000,
    );
    writeFileSync(join(dir, 'mods', 'homemade.jar'), 'not on Modrinth');
    await s.run(`location.hash = '#/instance/${encodeURIComponent(made)}/overview'`);

    await s.click('[data-testid=instance-menu-button]');
    await s.click('[data-testid=menu-share]');
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=share-file]')].some((f) => f.textContent.includes('options.txt'))");
    await s.click('[data-testid=share-file-pick]');
    // The click took, on the box it was aimed at, though the first draft's
    // answer may have come while it was on its way.
    expect(await s.run<boolean>("return [...document.querySelectorAll('[data-testid=share-file]')].find((f) => f.textContent.includes('options.txt'))?.querySelector('input').checked === true")).toBe(true);
    await s.type('[data-testid=share-shared-by]', 'Flow Player');
    // The draft follows the fields: the file and the name are in it.
    await s.until<boolean>(
      "const d = document.querySelector('[data-testid=share-draft]'); return d?.dataset.state === 'ready' && document.querySelector('[data-testid=share-draft-counts]')?.textContent.startsWith('1 mod, 0 packs, 1 file')",
      30_000,
    );
    expect(await textOf(s, '[data-testid=share-draft-missing]')).toContain('1 file isn\'t on Modrinth');
    await s.until<boolean>("return !document.querySelector('[data-testid=share-create]')?.disabled");
    await s.click('[data-testid=share-create]');
    url = await s.until<string>("return document.querySelector('[data-testid=share-url]')?.textContent", 30_000);
    code = (await textOf(s, '[data-testid=share-code]')).replace(/^Code /, '');
    expect(code).toMatch(/^[A-Za-z0-9]{8}$/);
    expect(url.endsWith(`/p/${code}`)).toBe(true);
    await s.click('[data-testid=share-copy]');
    await s.until<boolean>("return document.querySelector('[data-testid=share-copy]')?.textContent === 'Copied'");
    expect(await textOf(s, '[data-testid=share-changes]')).toContain('Nothing changed since version 1.');
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await dialogGone('share-dialog');
  });

  it('opens the link from a second start and installs it as a new instance', { timeout: 180_000 }, async () => {
    await s.click('[data-testid=rail-settings]');
    expect(await secondStart(driver, binary, rig.env(env), [`varu://share/${code}`])).toBe(0);
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-link-summary]')", 30_000);
    expect(await textOf(s, '[data-testid=share-link-counts]')).toBe('1 mod, 0 packs, 1 file');
    expect(await s.run<string[]>("return [...document.querySelectorAll('[data-testid=share-link-item] .name')].map((n) => n.textContent)")).toEqual([rig.fakes.modTitle]);
    expect(await textOf(s, '[data-testid=share-link-missing-item]')).toContain('wasn\'t on Modrinth, so the link doesn\'t carry it.');
    expect(await textOf(s, '[data-testid=share-link-summary]')).toContain('shared by Flow Player');
    expect(await textOf(s, '[data-testid=share-link-files]')).toBe('Config files: options.txt');
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-link-check-ok]')", 30_000);

    await s.type('[data-testid=share-link-name]', 'Gift from a link');
    await s.click('[data-testid=share-link-install]');
    installed = await s.until<string>(
      "const page = document.querySelector('[data-testid=instance-page]'); return page?.querySelector('[data-testid=instance-name]')?.textContent === 'Gift from a link' && page.dataset.id",
      30_000,
    );
    expect(installed).not.toBe(made);
    await waitInstalled(s, installed);
    const copy = await gameDir(s, installed);
    expect(readFileSync(join(copy, 'options.txt'), 'utf8')).toBe(OPTIONS);
    // The mod came from Modrinth; the player's own stayed behind.
    expect(readdirSync(join(copy, 'mods')).sort()).toEqual(['lumen-lights-1.1.jar']);

    await s.click('[data-testid=rail-library]');
    await s.until<boolean>(
      `return document.querySelector('[data-testid=instance-card][data-id=${JSON.stringify(installed)}]')?.textContent.includes('Gift from a link')`,
    );
  });

  it('offers the instance made from a pasted link instead of a second install', { timeout: 60_000 }, async () => {
    await s.click('[data-testid=share-link-open]');
    await s.type('[data-testid=share-link-input]', url);
    await s.click('[data-testid=share-link-go]');
    await s.until<boolean>("return document.querySelector('[data-testid=share-link-existing]')?.textContent === 'You already installed this link as Gift from a link.'", 30_000);
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=share-link-install]')")).toBe(true);
    await s.click('[data-testid=share-link-open-existing]');
    await s.until<boolean>(`return document.querySelector('[data-testid=instance-page]')?.dataset.id === ${JSON.stringify(installed)}`);
  });

  it('publishes a new version, which the installed instance shows and takes', { timeout: 180_000 }, async () => {
    const dir = await gameDir(s, made);
    mkdirSync(join(dir, 'config'), { recursive: true });
    writeFileSync(join(dir, 'config', 'flow.toml'), NEWER);
    await s.run(`location.hash = '#/instance/${encodeURIComponent(made)}/overview'`);
    await s.click('[data-testid=instance-menu-button]');
    await s.click('[data-testid=menu-share]');
    await s.until<boolean>("return [...document.querySelectorAll('[data-testid=share-file]')].some((f) => f.textContent.includes('config/flow.toml'))");
    await s.run("[...document.querySelectorAll('[data-testid=share-file]')].find((f) => f.textContent.includes('config/flow.toml')).querySelector('input').click()");
    await s.until<boolean>("return document.querySelector('[data-testid=share-change]')?.textContent === 'Files added: config/flow.toml'", 30_000);
    expect(await textOf(s, '[data-testid=share-changes]')).toContain('Changed since version 1:');
    await s.click('[data-testid=share-push]');
    await s.until<boolean>("return document.querySelector('[data-testid=share-notice]')?.textContent === 'Version 2 of the link is published.'", 30_000);
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await dialogGone('share-dialog');

    await s.run(`location.hash = '#/instance/${encodeURIComponent(installed)}/modpack'`);
    await s.until<boolean>("return document.querySelector('[data-testid=share-newer]')?.textContent === 'Version 2 of the link is out.'", 30_000);
    await s.click('[data-testid=modpack-plan-go]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=modpack-update]')", 60_000);
    await s.click('[data-testid=modpack-update]');
    await s.until<boolean>(
      `return window.__flowEvents.task.some((t) => t.kind === 'share_update' && t.instanceId === ${JSON.stringify(installed)} && t.state !== 'running')`,
      90_000,
    );
    const ended = (await seen<TaskSeen>(s, 'task')).filter((t) => t.kind === 'share_update' && t.state !== 'running');
    expect(ended.map((t) => t.state)).toEqual(['done']);
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-current]')", 30_000);
    expect(await textOf(s, '[data-testid=share-status]')).toContain('version 2');
    expect(readFileSync(join(await gameDir(s, installed), 'config', 'flow.toml'), 'utf8')).toBe(NEWER);
  });

  it('ends in words with a retry, not a spinner, when the service is gone', { timeout: 120_000 }, async () => {
    // The same data folder, the service now at a port nothing listens on.
    await s.close();
    await driver.stop();
    driver = await Driver.start(rig.env({ VARU_API_URL: 'http://127.0.0.1:9' }));
    s = await Session.open(driver, binary, ['--automation']);
    await s.until<boolean>("return !!document.querySelector('nav.rail')");

    await s.click('[data-testid=rail-library]');
    await s.click('[data-testid=share-link-open]');
    await s.type('[data-testid=share-link-input]', code);
    await s.click('[data-testid=share-link-go]');
    const said = await s.until<string>("return document.querySelector('[data-testid=share-link-error]')?.textContent", 60_000);
    expect(said).toMatch(/^Couldn't reach 127\.0\.0\.1/);
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=share-link-dialog] .spinner')")).toBe(true);
    await s.click('[data-testid=share-link-retry]');
    await s.until<boolean>("return document.querySelector('[data-testid=share-link-failed]') && !document.querySelector('[data-testid=share-link-opening]')", 60_000);
    await s.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await dialogGone('share-link-dialog');

    // A new version of the shared instance can't go out either: said in the dialog.
    await s.click(`[data-testid=instance-card][data-id=${JSON.stringify(made)}]`);
    await s.click('[data-testid=instance-menu-button]');
    await s.click('[data-testid=menu-share]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=share-url]')");
    await setValue(s, '[data-testid=share-shared-by]', 'Flow Player Two');
    await s.until<boolean>("return !document.querySelector('[data-testid=share-push]')?.disabled", 30_000);
    await s.click('[data-testid=share-push]');
    const refused = await s.until<string>("return document.querySelector('[data-testid=share-error]')?.textContent", 60_000);
    expect(refused).toMatch(/^Couldn't reach 127\.0\.0\.1/);
    expect(await s.run<boolean>("return !document.querySelector('[data-testid=share-dialog] .spinner')")).toBe(true);
  });
});

// Headless Chromium (the system's own `chromium`, no browser download) on
// the production bundle, with the fake transport in place of the
// launcher's. A content-policy violation, a page error or a call to a
// command the fake doesn't know fails the test.
import { chromium, type Browser, type Page } from 'playwright-core';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { delimiter, join, resolve } from 'node:path';
import { expect, inject } from 'vitest';
import { installFake, type FakeConfig, type Handler, type RecordedCall } from './fake-bridge';
import { accountsView } from './fixtures';

export const SIZES = [
  { width: 960, height: 600 },
  { width: 1280, height: 800 },
] as const;

export const ARTIFACTS = resolve(__dirname, '../../test-results/screens');

export function findChromium(): string {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium is not installed: run scripts/setup');
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// What every screen needs to start: the start-up reads and the calls the
// shell makes on its own.
export function defaultHandlers(): Record<string, Handler> {
  const nul = { value: null };
  return {
    app_ready: nul,
    tray_words: nul,
    app_language: nul,
    presence_page: nul,
    instance_watch: nul,
    instance_unwatch: nul,
    'plugin:window|is_maximized': { value: false },
    'plugin:window|start_dragging': nul,
    'plugin:window|toggle_maximize': nul,
    'plugin:window|minimize': nul,
    'plugin:window|close': nul,
    window_close_hold: nul,
    window_close_answer: nul,
    dev_mcp_token_seen: { value: false },
    settings_get: { value: { language: 'en', theme: 'dark', showSnapshots: false, closeToTray: false } },
    app_info: { value: { version: '0.3.0', os: 'linux', arch: 'x86_64', dataDir: '/home/player/.local/share/varu', devMode: false, devBuild: false, apiEnv: 'production' } },
    tasks_list: { value: [] },
    instance_list: { value: [] },
    accounts_list: { value: accountsView(['Steve']) },
    instance_logs: { value: [] },
    versions_list: { value: [] },
    system_info: { value: { totalMemoryMb: 16000, freeMemoryMb: 9000, recommendedMemoryMb: 4096, cpuThreads: 8, canChooseGpu: false, hasGamemode: true, hasMangohud: false } },
    java_list: { value: [] },
    storage_usage: { value: { total: 0, free: 1e11, kinds: [], instances: [], ms: 1 } },
    instance_worlds: { value: [] },
    world_backups: { value: [] },
    instance_screenshots: { value: [] },
    skins_list: { value: [] },
    polls_list: { value: [] },
    discover_find: { value: { data: null, fetchedAt: '2026-12-27T10:00:00Z' } },
    content_list: { value: [] },
    instance_retarget_kept: { value: null },
    instance_pack_report: { value: null },
    modpack_updates: { value: { updates: [] } },
    update_status: { value: { state: 'idle', current: '0.3.0' } },
    varu_account_get: { value: { available: false, apiDown: false, signedIn: false, recovery: false, profile: null } },
    varu_account_refresh: { value: { available: false, apiDown: false, signedIn: false, recovery: false, profile: null } },
    varu_api_keys_list: { value: [] },
    varu_games: { value: [] },
    varu_joined: { value: {} },
    varu_news: { value: [] },
    varu_store: { value: [] },
    modpack_status: { value: null },
    share_state: { value: {} },
    content_health: { value: { checked: true, ok: true, problems: [], warnings: [] } },
    security_notices: { value: [] },
    content_boost_overlaps: { value: [] },
    // A health problem's dependency looked up on Modrinth: unknown unless a
    // test says otherwise.
    modrinth_project: { error: { code: 'not_found', message: 'The Modrinth project wasn\'t found.' } },
    sync_status: {
      value: {
        enabled: false,
        categories: { options: true, servers: true, commandHistory: true, hotbars: true },
        groups: { video: true, controls: true, audio: true, accessibility: true, chat: true, other: true },
        waiting: false,
        offer: false,
        options: 0,
        servers: 0,
      },
    },
  };
}

export class Screen {
  readonly pageErrors: string[] = [];
  allowUnknown = false;

  constructor(readonly page: Page) {
    page.on('pageerror', (e) => this.pageErrors.push(String(e)));
  }

  calls(name?: string): Promise<RecordedCall[]> {
    return this.page.evaluate((n) => {
      const all = (window as unknown as { __FAKE__: { calls: RecordedCall[] } }).__FAKE__.calls;
      return n ? all.filter((c) => c.cmd === n) : all;
    }, name);
  }

  async waitForCall(name: string, count = 1): Promise<RecordedCall[]> {
    await this.page.waitForFunction(
      ([n, c]) => (window as unknown as { __FAKE__: { count(n: string): number } }).__FAKE__.count(n as string) >= (c as number),
      [name, count],
    );
    return this.calls(name);
  }

  set(name: string, h: Handler | Handler[]): Promise<void> {
    return this.page.evaluate(([n, x]) => (window as unknown as { __FAKE__: { set(n: unknown, h: unknown): void } }).__FAKE__.set(n, x), [name, h] as const);
  }

  emit(event: string, payload: unknown): Promise<number> {
    return this.page.evaluate(([e, p]) => (window as unknown as { __FAKE__: { emit(e: unknown, p: unknown): number } }).__FAKE__.emit(e, p), [event, payload] as const);
  }

  release(name: string, outcome: { value?: unknown; error?: unknown }): Promise<boolean> {
    return this.page.evaluate(([n, o]) => (window as unknown as { __FAKE__: { release(n: unknown, o: unknown): boolean } }).__FAKE__.release(n, o), [name, outcome] as const);
  }

  testid(id: string) {
    return this.page.getByTestId(id);
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(ARTIFACTS, { recursive: true });
    const { width, height } = this.page.viewportSize()!;
    await this.page.screenshot({ path: join(ARTIFACTS, `${name}-${width}x${height}.png`) });
  }

  // Nothing overflows the window sideways, and no part of the page scrolls
  // sideways (a list wider than its box).
  async expectNoHorizontalOverflow(): Promise<void> {
    const over = await this.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(over).toBeLessThanOrEqual(0);
    expect(await this.sidewaysScrollers()).toEqual([]);
  }

  // The elements that scroll sideways, by test id or tag and class, with how
  // far. Text boxes and the log's unwrapped lines scroll by design.
  sidewaysScrollers(): Promise<string[]> {
    return this.page.evaluate(() =>
      [...document.querySelectorAll('body *')]
        .filter((e) => {
          if (e.matches('input, textarea, select, [data-scrolls-sideways]') || e.closest('[data-scrolls-sideways]')) return false;
          const st = getComputedStyle(e);
          return (st.overflowX === 'auto' || st.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1;
        })
        .map((e) => `${e.getAttribute('data-testid') ?? `${e.tagName.toLowerCase()}.${String(e.className).split(' ')[0]}`}: ${e.scrollWidth - e.clientWidth} px`),
    );
  }

  async close(): Promise<void> {
    const { csp, unknown } = await this.page.evaluate(() => ({
      csp: (window as unknown as { __CSP__: string[] }).__CSP__,
      unknown: (window as unknown as { __FAKE__: { unknown: string[] } }).__FAKE__.unknown,
    }));
    await this.page.context().close();
    expect(csp, 'content security policy violations').toEqual([]);
    expect(this.pageErrors, 'page errors').toEqual([]);
    if (!this.allowUnknown) expect(unknown, 'calls to commands the fake does not know').toEqual([]);
  }
}

export async function openScreen(
  browser: Browser,
  // `init` runs in the page before its own scripts (to watch what it does);
  // `clock` gives the page Playwright's clock from its start, which moves on
  // its own until the test pauses it or moves it on.
  o: { handlers?: Record<string, Handler | Handler[]>; size?: { width: number; height: number }; hash?: string; init?: () => void; clock?: boolean } = {},
): Promise<Screen> {
  const context = await browser.newContext({ viewport: o.size ?? SIZES[1] });
  const page = await context.newPage();
  const screen = new Screen(page);
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, '__CSP__', { value: seen });
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.violatedDirective}: ${e.blockedURI}`));
  });
  const config: FakeConfig = { handlers: { ...defaultHandlers(), ...(o.handlers ?? {}) } };
  await page.addInitScript(installFake, config);
  if (o.init) await page.addInitScript(o.init);
  if (o.clock) await page.clock.install();
  await page.goto(inject('baseUrl') + (o.hash ?? '#/library'));
  await screen.waitForCall('app_ready');
  return screen;
}

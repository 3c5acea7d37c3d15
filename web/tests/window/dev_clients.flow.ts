// Test clients in the real window, against the launcher's own dev host and
// the stand-in game (FakeClient running the stand-in Steward client mod of
// tests/peers/steward): a dev server made from the fake dev server (Paper's
// build on the fake Fill) runs with its game port served by an independent
// Minecraft protocol server; one client is spawned through the dialog, its
// template task shows in the dialog without a cancel, its row goes
// from launching to in game, a screenshot and the live view's frames come
// over the real transport, a Steward tool answers, the MCP's targets list
// it, and Stop removes it. A spawn against the stopped server says why.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { endFlow, unexpectedToasts, setValue, startClientsFlow, startGameServer, textOf } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;

let rig: Rig;
let driver: Driver;
let s: Session;
let serverId: string;
let clientId: string;
// The flow's own block of ports, for the bench's server.
let portBase: number;

beforeAll(async () => {
  ({ rig, driver, s, portBase } = await startClientsFlow(binary, ['task', 'dev_client_state']));
}, 150_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// The state of the client's row, or null while it has none.
function rowState(id: string): Promise<string | null> {
  return s.run<string | null>(
    "return document.querySelector(`[data-testid=client-row][data-id=\"${arguments[0]}\"]`)?.dataset.state ?? null",
    id,
  );
}

async function openSpawn(): Promise<void> {
  await s.run("location.hash = '#/dev/clients'");
  await s.until<boolean>("const b = document.querySelector('[data-testid=clients-spawn]'); return !!b && !b.disabled", 30_000);
  await s.click('[data-testid=clients-spawn]');
  await s.until<boolean>("return !!document.querySelector('[data-testid=spawn-go]')");
}

describe('test clients', () => {
  it('start a dev server whose game port lets offline players in', { timeout: 240_000 }, async () => {
    serverId = await startGameServer(s, rig, portBase, 'Flow Clients');
  });

  it('spawns one client through the dialog and sees it get in game', { timeout: 420_000 }, async () => {
    await openSpawn();
    await s.until<boolean>(`return !!document.querySelector('[data-testid=spawn-target] option[value="${serverId}"]')`, 30_000);
    await setValue(s, '[data-testid=spawn-target]', serverId, 'change');
    await setValue(s, '[data-testid=spawn-count]', '1');
    await s.click('[data-testid=spawn-go]');
    // The call lasts until the client is in game: the button can't send twice.
    await s.until<boolean>("return !!document.querySelector('[data-testid=spawn-progress]')", 20_000);
    expect(await s.run<boolean>("return document.querySelector('[data-testid=spawn-go]').disabled")).toBe(true);
    // The template's task (the fakes hold one of its mods back meanwhile) is
    // the dev host's: shown from the task store, without a cancel.
    const taskId = await s.until<string>(
      "return document.querySelector('[data-testid=spawn-progress] [data-testid=task][data-state=running]')?.dataset.taskId ?? null",
      120_000,
    );
    expect(Number(taskId)).toBeGreaterThanOrEqual(1e9);
    expect(await s.run<boolean>("return !!document.querySelector('[data-testid=spawn-progress] [data-testid=task-cancel]')")).toBe(false);
    const released = await fetch(`${rig.fakes.modrinthCdn}/fake/release-client-mods`);
    expect(released.status).toBe(204);
    await s.until<boolean>("return !!document.querySelector('[data-testid=spawn-result]') || !!document.querySelector('[data-testid=spawn-error]')", 360_000);
    expect(await textOf(s, '[data-testid=spawn-error]')).toBeNull();
    const made = await s.run<string[]>("return [...document.querySelectorAll('[data-testid=spawn-client]')].map((e) => e.textContent)");
    expect(made).toHaveLength(1);
    expect(await s.run<number>("return document.querySelectorAll('[data-testid=spawn-failure]').length")).toBe(0);

    // The client's states came live: launching first, in game last.
    const states = await s.run<{ clientId: string; state: string }[]>('return window.__flowEvents.dev_client_state');
    clientId = states[0].clientId;
    const mine = states.filter((e) => e.clientId === clientId).map((e) => e.state);
    expect(mine[0]).toBe('launching');
    expect(mine[mine.length - 1]).toBe('in_game');
    const template = await s.run<{ id: string; title?: { code: string } }[]>(
      "return window.__flowEvents.task.filter((e) => e.title?.code === 'prepareTestClients')",
    );
    expect(template.map((e) => e.id)).toContain(taskId);
    await s.click('[data-testid=spawn-close]');
    await s.until<boolean>(`return document.querySelector('[data-testid=client-row][data-id="${clientId}"]')?.dataset.state === 'in_game'`, 20_000);
  });

  it("shows the client's screenshot, live view and tools", { timeout: 180_000 }, async () => {
    await s.click(`[data-testid=client-row][data-id="${clientId}"] [data-testid=client-open]`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=client-shot]')", 20_000);

    await s.click('[data-testid=client-screenshot]');
    await s.until<boolean>("const i = document.querySelector('[data-testid=client-shot-image]'); return !!i && i.complete && i.naturalWidth > 0", 60_000);

    // Frames over the launcher's channel transport, each drawn and acknowledged.
    await s.click('[data-testid=live-start]');
    await s.until<boolean>("return Number(document.querySelector('[data-testid=live-canvas]')?.dataset.drawn ?? 0) >= 2", 60_000);
    expect(await s.run<string>("return document.querySelector('[data-testid=live-canvas]').dataset.painter")).toBe('worker');
    await s.click('[data-testid=live-stop]');

    await s.click('[data-testid=client-tools-list]');
    await s.until<boolean>("return !!document.querySelector('[data-testid=client-tool] option[value=client_state]')", 30_000);
    await setValue(s, '[data-testid=client-tool]', 'client_state', 'change');
    await s.click('[data-testid=client-tool-run]');
    await s.until<boolean>("return (document.querySelector('[data-testid=client-tool-text]')?.textContent ?? '').includes('in_game')", 30_000);
  });

  it("is one of the MCP's targets", { timeout: 90_000 }, async () => {
    await s.run("location.hash = '#/dev/mcp'");
    await s.until<boolean>("const b = document.querySelector('[data-testid=mcp-targets-refresh]'); return !!b && !b.disabled", 30_000);
    await s.click('[data-testid=mcp-targets-refresh]');
    await s.until<boolean>(`return !!document.querySelector('[data-testid=mcp-target][data-id="${clientId}"]')`, 30_000);
  });

  it('stops the client, and a spawn against the stopped server says why', { timeout: 180_000 }, async () => {
    await s.run("location.hash = '#/dev/clients'");
    await s.until<boolean>(`return !!document.querySelector('[data-testid=client-row][data-id="${clientId}"] [data-testid=client-stop]')`, 20_000);
    await s.click(`[data-testid=client-row][data-id="${clientId}"] [data-testid=client-stop]`);
    await s.until<boolean>(`return !document.querySelector('[data-testid=client-row][data-id="${clientId}"]')`, 90_000);
    expect(await rowState(clientId)).toBeNull();

    await s.run(`location.hash = '#/dev/server/${encodeURIComponent(serverId)}'`);
    await s.until<boolean>("return !!document.querySelector('[data-testid=dev-stop]')", 20_000);
    await s.click('[data-testid=dev-stop]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-server-page]')?.dataset.state === 'stopped'", 60_000);

    await openSpawn();
    // No running server to pick: the server's id, typed.
    await s.until<boolean>("return !!document.querySelector('[data-testid=spawn-address]')", 20_000);
    await setValue(s, '[data-testid=spawn-address]', serverId);
    await s.click('[data-testid=spawn-go]');
    await s.until<boolean>("return document.querySelector('[data-testid=spawn-error]')?.dataset.code === 'dev_server_not_running'", 60_000);
    expect(await textOf(s, '[data-testid=spawn-error] .field-error')).toContain("isn't running");
    // What was typed stays.
    expect(await s.run<string>("return document.querySelector('[data-testid=spawn-address]').value")).toBe(serverId);
  });
});

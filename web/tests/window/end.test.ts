// A flow's end: each stage bounded and named when it overruns or fails, the
// later stages run all the same, and the rig's folder is out of its place at
// once and removed behind.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { removeFolder, type Rig } from './fakes';
import { endFlow, endStage, signalIfRunning } from './steps';
import type { Driver } from './webdriver';

const made: string[] = [];
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
  delete process.env.VARU_WINDOW_TRASH;
});

function tempFolder(): string {
  const dir = mkdtempSync(join(tmpdir(), 'varu-end-test-'));
  made.push(dir);
  return dir;
}

describe("a flow's end", () => {
  it('names a stage that overruns its bound or fails', async () => {
    await expect(endStage('the held stage', 50, () => new Promise(() => {}))).rejects.toThrow("the flow's end: the held stage took more than 0.05 s");
    await expect(endStage('the failing stage', 10_000, () => Promise.reject(new Error('boom')))).rejects.toThrow(
      "the flow's end: the failing stage failed: Error: boom",
    );
    await expect(endStage('a quick stage', 10_000, () => Promise.resolve())).resolves.toBeUndefined();
  });

  it('runs the later stages after a failed one and throws the first failure', async () => {
    const ran: string[] = [];
    const driver = { stop: () => Promise.reject(new Error('still running')) } as unknown as Driver;
    const rig = {
      stopFakes: async () => void ran.push('fakes'),
      stop: async () => void ran.push('dev hosts'),
    } as unknown as Rig;
    await expect(endFlow({ tasks: [] }, undefined, driver, rig)).rejects.toThrow(
      "the flow's end: stopping the driver and its launcher failed: Error: still running",
    );
    expect(ran).toEqual(['fakes', 'dev hosts']);
  });

  // A step of the flow's own that throws (a signal to a process a test
  // already ended) keeps none of the rest from running, before the stages
  // or after them.
  it("runs the flow's own steps around the stages whatever one of them throws", async () => {
    const ran: string[] = [];
    const driver = { stop: async () => void ran.push('driver') } as unknown as Driver;
    const rig = { stopFakes: async () => void ran.push('fakes'), stop: async () => void ran.push('dev hosts') } as unknown as Rig;
    const gone = Object.assign(new Error('kill ESRCH'), { code: 'ESRCH' });
    await expect(
      endFlow({ tasks: [] }, undefined, driver, rig, {
        first: {
          'waking the stopped host': () => {
            throw gone;
          },
          "stopping the portal": () => void ran.push('portal'),
        },
        last: { 'stopping the peer': async () => void ran.push('peer') },
      }),
    ).rejects.toThrow("the flow's end: waking the stopped host failed: Error: kill ESRCH");
    expect(ran).toEqual(['portal', 'driver', 'fakes', 'dev hosts', 'peer']);
  });

  it('signals a process that has already ended without throwing', async () => {
    const child = spawn('true');
    await new Promise((done) => child.once('exit', done));
    expect(signalIfRunning(child.pid!, 'SIGCONT')).toBe(false);
    expect(signalIfRunning(process.pid, 0)).toBe(true);
  });

  it("moves the rig's folder into the run's trash at once and removes it there", async () => {
    const trash = tempFolder();
    process.env.VARU_WINDOW_TRASH = trash;
    const home = join(tempFolder(), 'varu-window-home');
    for (let i = 0; i < 200; ++i) {
      mkdirSync(join(home, 'data', String(i % 10)), { recursive: true });
      writeFileSync(join(home, 'data', String(i % 10), `f${i}`), 'x');
    }
    const removal = removeFolder(home);
    expect(existsSync(home)).toBe(false);
    expect(readdirSync(trash)).toEqual(['varu-window-home']);
    await removal;
    expect(readdirSync(trash)).toEqual([]);
  });

  it('removes the folder where it is without a trash folder', async () => {
    const home = join(tempFolder(), 'home');
    mkdirSync(join(home, 'a'), { recursive: true });
    await removeFolder(home);
    expect(existsSync(home)).toBe(false);
  });
});

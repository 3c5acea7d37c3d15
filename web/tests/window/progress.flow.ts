// An install slowed down by the fake metadata service: the install bar, its
// speed and the time left are seen moving on the instance page, with the
// stage in words, until the instance is ready.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { createInstance, endFlow, recordEvents, unexpectedToasts, waitInstalled } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
// The fakes add one asset of five seconds' worth at this speed.
const SPEED = 400_000;

let rig: Rig;
let driver: Driver;
let s: Session;

interface Sample {
  width: number;
  speed: string;
  left: string;
  progress: string;
  stage: string;
}

beforeAll(async () => {
  if (!binary) throw new Error('VARU_LAUNCHER_BIN names the launcher to drive');
  rig = await Rig.start({}, { bytesPerSecond: SPEED });
  driver = await Driver.start(rig.env());
  s = await Session.open(driver, binary, ['--automation']);
  await s.until<boolean>("return !!document.querySelector('nav.rail')");
  await recordEvents(s, ['task']);
});

afterAll((suite) => endFlow(suite, s, driver, rig));

// Bytes per second from a speed text such as "391 KB/s" or "1.2 MB/s".
function perSecond(text: string): number {
  const m = /([\d.,]+)\s*(B|KB|MB|GB)\/s/.exec(text);
  if (!m) return NaN;
  const scale = { B: 1, KB: 1e3, MB: 1e6, GB: 1e9 }[m[2] as 'B' | 'KB' | 'MB' | 'GB'];
  return Number(m[1].replace(',', '')) * scale;
}

describe('a slow install', () => {
  it('shows its bar, speed and time left moving', async () => {
    // The page samples the instance page's task row every 200 ms.
    await s.run(`
      window.__flowSamples = [];
      window.__flowSampler = setInterval(() => {
        const row = document.querySelector('[data-testid=instance-page] [data-testid=task]');
        if (!row) return;
        const text = (id) => row.querySelector('[data-testid=' + id + ']')?.textContent.trim() ?? '';
        const bar = row.querySelector('[data-testid=task-bar] span');
        window.__flowSamples.push({
          width: bar && bar.style.width ? parseFloat(bar.style.width) : -1,
          speed: text('task-speed'), left: text('task-left'), progress: text('task-progress'), stage: text('task-stage'),
        });
      }, 200);
    `);
    const id = await createInstance(s, rig, 'Slow Lane');
    await waitInstalled(s, id);
    await s.run('clearInterval(window.__flowSampler)');
    const samples = await s.run<Sample[]>('return window.__flowSamples');

    // The bar grew through many widths, never back.
    const widths = samples.map((x) => x.width).filter((w) => w >= 0);
    expect(new Set(widths).size).toBeGreaterThanOrEqual(4);
    for (let i = 1; i < widths.length; i++) expect(widths[i]).toBeGreaterThanOrEqual(widths[i - 1]);
    // Bytes done of the total, in words.
    expect(samples.some((x) => /\d.*(KB|MB).*\/.*\d/.test(x.progress) || /of/.test(x.progress))).toBe(true);
    // A speed near the fake's (the machine may be busy: within a wide band).
    const speeds = samples.map((x) => perSecond(x.speed)).filter((v) => v > 0);
    expect(speeds.length).toBeGreaterThanOrEqual(3);
    const middle = speeds.sort((a, b) => a - b)[Math.floor(speeds.length / 2)];
    expect(middle).toBeGreaterThan(SPEED / 4);
    expect(middle).toBeLessThan(SPEED * 4);
    // The time left was shown and changed.
    const lefts = samples.map((x) => x.left).filter(Boolean);
    expect(new Set(lefts).size).toBeGreaterThanOrEqual(2);
    // The stage in words, never a raw code.
    const stages = samples.map((x) => x.stage).filter(Boolean);
    expect(stages.length).toBeGreaterThan(0);
    for (const stage of stages) expect(stage).toMatch(/^[A-Z][a-z]/);
    expect(await unexpectedToasts(s)).toEqual([]);
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen } from './harness';
import { commandError, planned, retargetPlan, summary, taskRecord, version } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const opt = summary({ id: 'opt', name: 'Fast', gameVersion: '1.21.4', loader: { kind: 'fabric', version: '0.16.9' }, source: { kind: 'varu-optimized', version: 3 } });
const base = {
  instance_list: { value: [opt] },
  instance_get: { value: opt },
  versions_list: { value: [version('1.21.4'), version('1.21.1'), version('1.20.1')] },
  loader_versions: { value: [{ version: '0.16.10', stable: true, recommended: true }, { version: '0.16.9', stable: true }] },
  pack_optimized: { value: { name: 'Varu Optimized', revision: 3, supported: true, mods: [] } },
};

describe('change version', () => {
  it('shows the plan for the picked target, warns when it leaves the pack, and moves on confirm', async () => {
    const plan = retargetPlan({
      gameVersion: '1.20.1',
      loader: 'neoforge',
      loaderVersion: '47.1.3',
      changes: [planned({ projectId: 'P', versionId: 'e2', title: 'Embeddium', version: '0.3', from: '0.2' })],
      kept: ['a.jar', 'b.jar'],
      turnedOff: [{ file: 'sodium.jar', title: 'Sodium', why: { code: 'notMadeFor', loader: 'neoforge' } }],
      unchecked: [{ file: 'lib.jar', title: 'Some Library' }],
      turnedOn: [{ file: 'old.jar.disabled', title: 'Old Mod' }],
      leftOff: 2,
      leavesPack: true,
    });
    const s = await openScreen(browser, {
      hash: '#/instance/opt/overview',
      handlers: {
        ...base,
        instance_retarget_plan: [
          { error: commandError('network', 'x') },
          { error: commandError('loader_unavailable', "Forge isn't available for Minecraft 1.21.1.", { params: { loader: 'Forge', minecraft: '1.21.1' } }) },
          { value: plan },
        ],
        instance_retarget: [
          // The instance is busy: the answer is the task it already runs.
          { value: taskRecord({ id: '7', kind: 'install', instanceId: 'opt', title: { code: 'install', params: { name: 'Fast' } } }) },
          { value: taskRecord({ id: '8', kind: 'instance_retarget', instanceId: 'opt', title: { code: 'retarget', params: { minecraft: '1.20.1' } } }) },
        ],
      },
    });
    await s.testid('instance-menu-button').click();
    await s.testid('menu-retarget').click();
    await s.testid('retarget-dialog').waitFor();
    expect(await s.calls('instance_retarget_plan')).toHaveLength(0);
    await s.testid('retarget-version').selectOption('1.21.1');
    await s.testid('retarget-error').waitFor();
    await s.testid('retarget-loader').selectOption('forge');
    await expect.poll(() => s.testid('retarget-error').textContent()).toBe("Forge isn't available for Minecraft 1.21.1.");
    expect(await s.testid('retarget-confirm').isDisabled()).toBe(true);

    await s.testid('retarget-loader').selectOption('neoforge');
    await s.testid('retarget-version').selectOption('1.20.1');
    await s.testid('retarget-plan').waitFor();
    expect((await s.calls('instance_retarget_plan')).at(-1)?.args).toEqual({ instanceId: 'opt', gameVersion: '1.20.1', loader: 'neoforge', loaderVersion: null });
    expect(await s.testid('retarget-leaves-pack').count()).toBe(1);
    expect(await s.testid('retarget-kept').textContent()).toBe('2 files stay as they are.');
    expect(await s.testid('retarget-off').textContent()).toBe("Sodium: It isn't made for NeoForge.");
    expect(await s.testid('retarget-on').textContent()).toBe('Old Mod');
    expect(await s.testid('retarget-unchecked').textContent()).toBe('Some Library');
    expect(await s.testid('retarget-change').textContent()).toBe('Replaces Embeddium 0.2 with 0.3');
    expect(await s.testid('retarget-left-off').textContent()).toBe('2 files that are off now stay off.');

    await s.testid('retarget-confirm').click();
    await s.testid('retarget-busy').waitFor();
    expect(await s.testid('retarget-busy').textContent()).toContain('Installing Fast');
    await s.testid('retarget-confirm').click();
    await expect.poll(() => s.testid('retarget-dialog').count()).toBe(0);
    expect((await s.calls('instance_retarget')).map((c) => c.args)).toEqual([
      { instanceId: 'opt', gameVersion: '1.20.1', loader: 'neoforge', loaderVersion: null },
      { instanceId: 'opt', gameVersion: '1.20.1', loader: 'neoforge', loaderVersion: null },
    ]);
    await expect.poll(() => s.testid('instance-page').textContent()).toContain('Moving to Minecraft 1.20.1');
    await s.close();
  });

  it('offers undo from the kept change, and discards it with the time exactly as received', async () => {
    const kept = { gameVersion: '1.21.4', loader: 'fabric', loaderVersion: '0.16.9', optimized: 3, changedAt: '2026-12-27T16:59:59.123456789Z' };
    const s = await openScreen(browser, {
      hash: '#/instance/opt/overview',
      handlers: {
        ...base,
        instance_retarget_kept: [{ value: kept }, { value: kept }, { value: null }],
        instance_retarget_undo: [
          { error: commandError('retarget_game_running', 'Close the game before changing its version.') },
          { value: taskRecord({ id: '9', kind: 'instance_retarget', instanceId: 'opt', title: { code: 'retargetUndo' } }) },
        ],
        instance_retarget_discard: { value: null },
      },
    });
    await s.testid('retarget-undo-banner').waitFor();
    expect(await s.testid('retarget-undo-banner').textContent()).toContain('Changed from Minecraft 1.21.4 with Fabric.');
    await s.testid('retarget-undo').click();
    await expect.poll(() => s.testid('toast').textContent()).toContain('Close the game before changing its version.');
    await s.testid('retarget-undo').click();
    await expect.poll(() => s.testid('retarget-undo-banner').count()).toBe(0);
    await expect.poll(() => s.testid('instance-page').textContent()).toContain('Undoing the version change');
    await s.close();

    const d = await openScreen(browser, {
      hash: '#/instance/opt/overview',
      handlers: { ...base, instance_retarget_kept: { value: kept }, instance_retarget_discard: { value: null } },
    });
    await d.testid('retarget-discard').click();
    expect((await d.waitForCall('instance_retarget_discard'))[0].args).toEqual({ instanceId: 'opt', changedAt: '2026-12-27T16:59:59.123456789Z' });
    await expect.poll(() => d.testid('retarget-undo-banner').count()).toBe(0);
    await d.close();
  });
});

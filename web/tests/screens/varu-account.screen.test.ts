// The online account in Settings and its title-bar chip: the four
// situations, sign-in with its cancel, linking players, API keys whose secret
// is shown once, and the e-mailed codes of deletion and recovery.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openScreen, SIZES } from './harness';
import { apiKey, commandError, newApiKey, varuProfile, varuState } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const steve = { uuid: '069a79f4-44e9-4726-a5be-fca90e38aaf5', username: 'Notch', linkedAt: '2026-12-01T10:00:00Z' };
const alex = { uuid: 'ec561538-f3fd-461d-aff5-086b22154bce', username: 'Alex', linkedAt: '2026-12-02T10:00:00Z' };
const signedIn = (over: Parameters<typeof varuProfile>[0] = {}) => varuState({ signedIn: true, profile: varuProfile(over) });
const open = (state: unknown, handlers: Record<string, unknown> = {}) =>
  openScreen(browser, { hash: '#/settings/account', handlers: { varu_account_get: { value: state }, varu_api_keys_list: { value: [] }, ...handlers } as never });

describe('online account', () => {
  it.each([
    ['off', varuState({ available: false }), ['varu-off'], ['varu-sign-in', 'varu-chip']],
    ['signedOut', varuState(), ['varu-sign-in', 'varu-recover', 'varu-chip'], ['varu-name', 'varu-change-discord']],
    ['recovery', varuState({ signedIn: true, recovery: true }), ['varu-recovery-only', 'varu-change-discord'], ['varu-sign-in', 'varu-sign-out', 'varu-link', 'varu-delete', 'varu-key-create']],
    ['signedIn', signedIn({ players: [steve] }), ['varu-name', 'varu-sign-out', 'varu-link', 'varu-key-create', 'varu-delete'], ['varu-sign-in', 'varu-off']],
  ] as const)('shows the %s situation with only its own actions', async (situation, state, shown, hidden) => {
    const s = await open(state);
    await s.page.locator(`[data-testid=varu-account][data-situation=${situation}]`).waitFor();
    for (const id of shown) expect(await s.testid(id).count(), id).toBeGreaterThan(0);
    for (const id of hidden) expect(await s.testid(id).count(), id).toBe(0);
    if (situation === 'off') expect(await s.testid('varu-account').locator('button').count()).toBe(0);
    await s.screenshot(`varu-account-${situation}`);
    await s.close();
  });

  it('says when the service is down, over what was known', async () => {
    const s = await open(varuState({ ...signedIn({ players: [steve] }), apiDown: true }));
    await s.testid('varu-api-down').waitFor();
    expect(await s.testid('varu-player').count()).toBe(1);
    await s.close();
  });

  it("starts no sign-in against a service known to be down, and Try again asks it again", async () => {
    const s = await open(varuState({ apiDown: true }), { varu_account_refresh: { value: varuState() } });
    await s.testid('varu-sign-in-down').waitFor();
    expect(await s.testid('varu-sign-in').isDisabled()).toBe(true);
    await s.testid('varu-api-retry').click();
    await s.waitForCall('varu_account_refresh');
    await expect.poll(() => s.testid('varu-sign-in').isEnabled()).toBe(true);
    expect(await s.testid('varu-sign-in-down').count()).toBe(0);
    expect(await s.calls('varu_account_sign_in')).toEqual([]);
    await s.close();
  });

  it('shows the wait of a Refresh and says what came of it', async () => {
    const s = await open(signedIn(), { varu_account_refresh: [{ hold: true }, { hold: true }] });
    await s.testid('varu-refresh').click();
    await s.waitForCall('varu_account_refresh');
    await s.testid('varu-refresh').locator('.spinner').waitFor();
    expect(await s.testid('varu-sign-out').isDisabled()).toBe(true);
    await s.release('varu_account_refresh', { value: signedIn() });
    await expect.poll(() => s.testid('varu-refresh-note').textContent()).toBe('Up to date.');
    await s.testid('varu-refresh').click();
    await s.waitForCall('varu_account_refresh', 2);
    await s.release('varu_account_refresh', { value: { ...signedIn(), apiDown: true } });
    await expect.poll(() => s.testid('varu-refresh-note').textContent()).toBe("The Varu servers can't be reached right now.");
    await s.close();
  });

  it('follows varu_account_changed in the chip, on any route', async () => {
    const s = await openScreen(browser, { hash: '#/library' });
    expect(await s.testid('varu-chip').count()).toBe(0);
    await s.emit('varu_account_changed', varuState());
    await expect.poll(() => s.testid('varu-chip').textContent()).toContain('Varu sign-in');
    await s.emit('varu_account_changed', signedIn());
    await expect.poll(() => s.testid('varu-chip').textContent()).toContain('Steve');
    await s.testid('varu-chip').click();
    await s.page.locator('[data-testid=varu-account][data-situation=signedIn]').waitFor();
    await s.close();
  });

  it('waits for the browser with a cancel, and a cancelled sign-in shows nothing', async () => {
    const s = await open(varuState(), { varu_account_sign_in: { hold: true }, varu_account_sign_in_cancel: { value: null } });
    await s.testid('varu-sign-in').click();
    await s.testid('varu-signing-in').waitFor();
    await s.testid('varu-sign-in-cancel').click();
    await s.waitForCall('varu_account_sign_in_cancel');
    await s.release('varu_account_sign_in', { error: commandError('cancelled', 'Cancelled.') });
    await s.testid('varu-sign-in').waitFor();
    expect(await s.page.locator('.toast').count()).toBe(0);

    // A timeout is said, with the sign-in offered again.
    await s.set('varu_account_sign_in', { error: commandError('varu_signin_timeout', 'Timed out.', { detail: 'no callback in 600 s' }) });
    await s.testid('varu-sign-in').click();
    await expect.poll(() => s.page.locator('.toast').textContent()).toContain('The sign-in took too long');
    await s.close();
  });

  it('makes the first linked player the main one', async () => {
    const one = signedIn({ players: [alex] });
    const s = await open(signedIn({ players: [] }), {
      accounts_list: { value: { accounts: [{ id: 'm1', uuid: alex.uuid, kind: 'microsoft', username: 'Alex', needsLogin: false }], activeId: 'm1' } },
      varu_account_link: { value: { ...alex, claimed: false } },
      varu_account_set_main_player: { value: signedIn({ players: [alex], account: { mainPlayerUuid: alex.uuid } }) },
    });
    await s.testid('varu-account').waitFor();
    await s.set('varu_account_get', { value: one });
    await s.testid('varu-link').click();
    await s.page.locator('[data-testid=varu-link-pick][data-id=m1]').click();
    expect((await s.waitForCall('varu_account_set_main_player'))[0].args).toEqual({ uuid: alex.uuid });
    await expect.poll(() => s.testid('varu-make-main').count()).toBe(0);
    await s.close();
  });

  it('links a player from the picker, names a claimed player, unlinks and lists claimed-away players', async () => {
    const before = signedIn({ players: [steve], claimedAway: [{ uuid: alex.uuid, username: 'Herobrine', claimedAt: '2026-12-20T10:00:00Z' }], account: { mainPlayerUuid: steve.uuid } });
    const after = signedIn({ players: [steve, alex], account: { mainPlayerUuid: steve.uuid } });
    const s = await open(before, {
      accounts_list: { value: { accounts: [{ id: 'o1', uuid: 'o1', kind: 'offline', username: 'Offline', needsLogin: false }, { id: 'm1', uuid: alex.uuid, kind: 'microsoft', username: 'Alex', needsLogin: false }], activeId: 'm1' } },
      varu_account_link: [{ value: { ...alex, claimed: true } }, { error: commandError('varu_link_offline', 'Offline accounts cannot be linked.') }],
      varu_account_unlink: { value: signedIn({ players: [steve] }) },
    });
    await expect.poll(() => s.testid('varu-claimed-away').textContent()).toContain('Herobrine');
    s.set('varu_account_get', { value: after });
    await s.testid('varu-link').click();
    // Microsoft accounts come first.
    expect(await s.testid('varu-link-pick').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(['m1', 'o1']);
    await s.page.locator('[data-testid=varu-link-pick][data-id=m1]').click();
    expect((await s.waitForCall('varu_account_link'))[0].args).toEqual({ accountId: 'm1' });
    await expect.poll(() => s.page.locator('.toast').textContent()).toContain('Alex is linked, and no longer linked');
    await expect.poll(() => s.testid('varu-player').count()).toBe(2);

    await s.testid('varu-link').click();
    await s.page.locator('[data-testid=varu-link-pick][data-id=o1]').click();
    await expect.poll(() => s.page.locator('.toast').allTextContents()).toContainEqual(expect.stringContaining("Offline accounts can't be linked"));

    await s.page.locator(`[data-testid=varu-player][data-uuid="${alex.uuid}"] [data-testid=varu-unlink]`).click();
    expect((await s.waitForCall('varu_account_unlink'))[0].args).toEqual({ uuid: alex.uuid });
    await expect.poll(() => s.testid('varu-player').count()).toBe(1);
    await s.close();
  });

  it('leads from a link picker without accounts to Accounts, and closes by its own button', async () => {
    const s = await open(signedIn(), { accounts_list: { value: { accounts: [], activeId: null } } });
    await s.testid('varu-link').click();
    await s.testid('varu-link-picker').waitFor();
    await s.testid('varu-link-picker').getByTestId('modal-close').click();
    await expect.poll(() => s.testid('varu-link-picker').count()).toBe(0);
    await s.testid('varu-link').click();
    await s.testid('varu-link-accounts').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/accounts');
    expect(await s.testid('varu-link-picker').count()).toBe(0);
    await s.close();
  });

  it('shows a new key once, with a copy, and forgets it when the dialog closes', async () => {
    const secret = 'vk_live_0123456789abcdef';
    const s = await open(signedIn(), {
      varu_api_keys_list: { value: [apiKey({ id: 'k1', name: 'ci', lastUsedAt: '2026-12-28T10:00:00Z' })] },
      varu_api_key_create: [{ error: commandError('varu_key_name_invalid', 'Bad name.') }, { value: newApiKey({ id: 'k2', name: 'bot', key: secret }) }],
      varu_api_key_revoke: { value: null },
      copy_text: { value: null },
    });
    await expect.poll(() => s.testid('varu-key').count()).toBe(1);
    await s.testid('varu-key-create').click();
    await expect.poll(() => s.testid('varu-key-error').textContent()).toContain('Name the key');
    expect(await s.testid('varu-new-key').count()).toBe(0);
    // Mending the name takes the old error away.
    await s.testid('varu-key-name').fill('b');
    expect(await s.testid('varu-key-error').count()).toBe(0);

    await s.testid('varu-key-name').fill('bot');
    await s.testid('varu-key-create').click();
    expect((await s.waitForCall('varu_api_key_create', 2))[1].args).toEqual({ name: 'bot' });
    await expect.poll(() => s.testid('varu-new-key-secret').textContent()).toBe(secret);
    await s.testid('varu-new-key-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: secret });
    await s.testid('varu-new-key-close').click();
    await expect.poll(() => s.testid('varu-new-key').count()).toBe(0);
    expect(await s.page.content()).not.toContain(secret);
    expect(await s.testid('varu-key').count()).toBe(2);

    // Revoke asks first, naming the key; Cancel sends nothing.
    await s.page.locator('[data-testid=varu-key][data-id=k1] [data-testid=varu-key-revoke]').click();
    expect(await s.testid('varu-revoke-ask').locator('h2').textContent()).toBe('Revoke the key ci?');
    await s.testid('varu-revoke-ask').getByText('Cancel').click();
    expect(await s.calls('varu_api_key_revoke')).toEqual([]);
    await s.page.locator('[data-testid=varu-key][data-id=k1] [data-testid=varu-key-revoke]').click();
    await s.testid('varu-revoke-go').click();
    expect((await s.waitForCall('varu_api_key_revoke'))[0].args).toEqual({ keyId: 'k1' });
    await expect.poll(() => s.testid('varu-key').count()).toBe(1);
    await s.close();
  });

  it("says in the section that the keys can't be read, without a toast, and Try again reads them", async () => {
    const down = { error: commandError('network', "Couldn't reach the service.", { params: { host: '127.0.0.1:9' } }) };
    const s = await open(signedIn(), { varu_api_keys_list: [down, down, { value: [apiKey({ id: 'k1', name: 'ci' })] }] });
    await expect.poll(() => s.testid('varu-keys-unread').locator('span').textContent()).toBe(
      "Your API keys can't be read right now. Couldn't reach 127.0.0.1:9. Check your internet connection and try again.",
    );
    expect(await s.page.getByText('No API keys yet.').count()).toBe(0);
    expect(await s.testid('toast').count()).toBe(0);
    await s.testid('varu-keys-retry').click();
    await s.waitForCall('varu_api_keys_list', 2);
    await s.testid('varu-keys-unread').waitFor();
    // Another visit of the section reads again, still without a toast.
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.testid('varu-account').waitFor({ state: 'detached' });
    await s.page.evaluate(() => (location.hash = '#/settings/account'));
    await expect.poll(() => s.testid('varu-key').count()).toBe(1);
    expect(await s.calls('varu_api_keys_list')).toHaveLength(3);
    expect(await s.testid('varu-keys-unread').count()).toBe(0);
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('deletes the account through a wait and a wrong code', async () => {
    const s = await open(signedIn(), {
      varu_account_delete_code: [{ value: { result: 'wait', retryAfter: 42 } }, { value: { result: 'sent', sentTo: 's***@example.org' } }],
      varu_account_delete: [
        { error: commandError('varu_code_missing', 'Enter the code.') },
        { value: { result: 'wrong_code', triesLeft: 2 } },
        { value: { result: 'deleted', state: varuState() } },
      ],
    });
    await s.testid('varu-delete').click();
    await s.testid('varu-delete-code').click();
    await expect.poll(() => s.testid('varu-wait').textContent()).toMatch(/Ask again in 0:4[12]/);
    expect(await s.testid('varu-delete-code').isDisabled()).toBe(true);
    // The page's clock moves on; the second ask sends the code.
    await s.page.evaluate(() => {
      const real = Date.now;
      Date.now = () => real() + 60_000;
    });
    await expect.poll(() => s.testid('varu-delete-code').isDisabled(), { timeout: 5000 }).toBe(false);
    await s.testid('varu-delete-code').click();
    await expect.poll(() => s.testid('varu-delete-form').textContent()).toContain('s***@example.org');

    await s.testid('varu-delete-confirm').click();
    await expect.poll(() => s.testid('varu-code-error').textContent()).toContain('Enter the code');
    await s.testid('varu-code').fill('AB12');
    await s.testid('varu-delete-confirm').click();
    await expect.poll(() => s.testid('varu-wrong-code').textContent()).toBe("That code isn't right. 2 tries left.");
    await s.testid('varu-code').fill('AB13');
    await s.testid('varu-delete-confirm').click();
    expect((await s.waitForCall('varu_account_delete', 3))[2].args).toEqual({ code: 'AB13' });
    await s.page.locator('[data-testid=varu-account][data-situation=signedOut]').waitFor();
    await s.close();
  });

  it('recovers by e-mail: a bad address inline, a wrong code, then signed in', async () => {
    const s = await open(varuState(), {
      varu_account_recovery_start: [{ error: commandError('varu_email_invalid', 'Bad address.') }, { value: { result: 'sent' } }],
      varu_account_recovery_verify: [{ value: { result: 'wrong_code' } }, { value: { result: 'signed_in', state: varuState({ signedIn: true, recovery: true }) } }],
    });
    await s.testid('varu-recover').click();
    await s.testid('varu-recover-send').click();
    await expect.poll(() => s.testid('varu-code-error').textContent()).toContain('Enter the email address');
    await s.testid('varu-recover-email').fill('steve@example.org');
    await s.testid('varu-recover-send').click();
    await s.testid('varu-code').fill('XY99');
    await s.testid('varu-verify').click();
    await expect.poll(() => s.testid('varu-wrong-code').textContent()).toBe("That code isn't right");
    await s.testid('varu-verify').click();
    expect((await s.waitForCall('varu_account_recovery_verify', 2))[1].args).toEqual({ email: 'steve@example.org', code: 'XY99' });
    // A recovered account has to connect a new Discord first.
    await s.testid('varu-recovery-only').waitFor();
    await s.close();
  });

  // The pointer rests on Send a code while the service hangs: the notice
  // that it is down comes in and moves nothing under it.
  it('says the service is down during a recovery without moving Send a code', async () => {
    for (const size of SIZES) {
      const s = await openScreen(browser, { size, hash: '#/settings/account', handlers: { varu_account_get: { value: varuState() }, varu_api_keys_list: { value: [] }, varu_account_recovery_start: { hold: true } } as never });
      await s.testid('varu-recover').click();
      await s.testid('varu-recover-email').fill('steve@example.org');
      await s.testid('varu-recover-send').click();
      await s.waitForCall('varu_account_recovery_start');
      const place = () => s.testid('varu-recover-send').evaluate((b) => b.getBoundingClientRect().top);
      const before = await place();
      await expect.poll(() => s.page.evaluate(() => (window as unknown as { __FAKE__: { listening(e: string): number } }).__FAKE__.listening('varu_account_changed'))).toBeGreaterThan(0);
      await s.emit('varu_account_changed', varuState({ apiDown: true }));
      await s.testid('varu-api-down').waitFor();
      await s.testid('varu-sign-in-down').waitFor();
      expect(await place(), `${size.width}x${size.height}`).toBe(before);
      await s.close();
    }
  });

  it('shows a signed-out answer as the sign-in again', async () => {
    const s = await open(signedIn({ players: [steve] }), { varu_account_refresh: { error: commandError('varu_signed_out', 'Signed out.') } });
    await s.testid('varu-name').waitFor();
    await s.set('varu_account_get', { value: varuState() });
    await s.testid('varu-refresh').click();
    await s.testid('varu-sign-in').waitFor();
    expect(await s.page.locator('.toast').count()).toBe(0);
    await s.close();
  });
});

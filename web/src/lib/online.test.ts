import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { latest } from './latest';
import { accountName, situation, waitText, wrongCodeText } from './varu';
import { bannerShown, progressPercent } from './updates';
import type { UpdateStatus, VaruAccountState } from './types';

const view = (over: Partial<VaruAccountState>): VaruAccountState => ({
  available: true,
  apiDown: false,
  signedIn: false,
  recovery: false,
  profile: null,
  ...over,
});

describe('the online account', () => {
  it.each([
    [view({ available: false, signedIn: true }), 'off'],
    [null, 'off'],
    [view({}), 'signedOut'],
    // A stale recovery flag without a sign-in is still signed out.
    [view({ recovery: true }), 'signedOut'],
    [view({ signedIn: true }), 'signedIn'],
    [view({ signedIn: true, recovery: true }), 'recovery'],
  ] as const)('situation %#', (state, want) => {
    expect(situation(state)).toBe(want);
  });

  it('names the account by Discord, then e-mail', () => {
    const account = { id: 'a', createdAt: '', apiBanned: false, notifyClaims: false };
    const named = (over: object) => accountName(view({ signedIn: true, profile: { account: { ...account, ...over }, players: [], claimedAway: [] } }));
    expect(named({ discord: { id: '1', username: 'steve', globalName: 'Steve' } })).toBe('Steve');
    expect(named({ discord: { id: '1', username: 'steve' } })).toBe('steve');
    expect(named({ email: 's@example.org' })).toBe('s@example.org');
  });

  it('words waits and wrong codes', () => {
    expect(waitText(42)).toBe('Ask again in 0:42');
    expect(waitText(61.2)).toBe('Ask again in 1:02');
    expect(waitText(-3)).toBe('Ask again in 0:00');
    expect(wrongCodeText({ result: 'wrong_code' })).toBe("That code isn't right");
    expect(wrongCodeText({ result: 'wrong_code', triesLeft: 2 })).toBe("That code isn't right. 2 tries left.");
    expect(wrongCodeText({ result: 'wrong_code', triesLeft: 1 })).toBe("That code isn't right. 1 try left.");
  });
});

describe('the update status', () => {
  const status = (over: Partial<UpdateStatus>): UpdateStatus => ({ state: 'idle', current: '0.3.0', ...over });
  it('fills the bar only with a progress', () => {
    expect(progressPercent(status({ state: 'downloading' }))).toBeNull();
    expect(progressPercent(status({ state: 'downloading', progress: 0.256 }))).toBe(26);
    expect(progressPercent(status({ state: 'downloading', progress: 1.5 }))).toBe(100);
  });
  it('shows the Home banner only when there is something to see', () => {
    const shown = (['disabled', 'idle', 'checking', 'upToDate', 'downloading', 'ready', 'failed'] as const).filter((s) => bannerShown(status({ state: s })));
    expect(shown).toEqual(['downloading', 'ready', 'failed']);
  });
  it('keeps an event over an answer asked before it', () => {
    const v = latest(0);
    const since = v.mark();
    v.event(2);
    v.answered(1, since);
    expect(get(v)).toBe(2);
    v.answered(3, v.mark());
    expect(get(v)).toBe(3);
  });
});

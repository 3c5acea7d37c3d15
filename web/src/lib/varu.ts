// The online account as the page shows it: the account view (from
// `varu_account_get` at start, then `varu_account_changed`), its four
// situations, and the words for e-mailed-code answers.
import { latest } from './latest';
import { formatCountdown } from './countdown';
import { t } from './phrases';
import type { CodeSent, VaruAccountState, WrongCode } from './types';

export const varuAccount = latest<VaruAccountState | null>(null);

export type Situation = 'off' | 'signedOut' | 'signedIn' | 'recovery';

export function situation(s: VaruAccountState | null): Situation {
  if (!s || !s.available) return 'off';
  if (!s.signedIn) return 'signedOut';
  return s.recovery ? 'recovery' : 'signedIn';
}

// The name the chip and the page show: Discord's display name, else its
// user name, else the account's e-mail.
export function accountName(s: VaruAccountState | null): string | undefined {
  const a = s?.profile?.account;
  return a?.discord?.globalName || a?.discord?.username || a?.email;
}

// "Ask again in 0:42" for a wait answer, given the seconds still left.
export function waitText(secondsLeft: number): string {
  return t('varu.wait', { time: formatCountdown(Math.max(0, Math.ceil(secondsLeft))) });
}

// "That code isn't right", with "N tries left" when the service said.
export function wrongCodeText(o: WrongCode): string {
  const head = t('varu.wrongCode');
  return o.triesLeft === undefined ? head : `${head}. ${t('varu.triesLeft', { count: o.triesLeft })}.`;
}

// When a wait answer lets the user ask again, in the page's clock.
export function waitUntil(o: CodeSent, now: number): number | null {
  return o.result === 'wait' ? now + o.retryAfter * 1000 : null;
}

// The launcher's own update: its status (from `update_status` at start, then
// its event) and the words of each state.
import { latest } from './latest';
import { t } from './phrases';
import type { UpdateStatus } from './types';

export const updateStatus = latest<UpdateStatus | null>(null);

export function updateHeadline(s: UpdateStatus): string {
  // A failure names the version it tried, when it knows it.
  if (s.state === 'failed' && s.version) return t('update.state.failedVersion', { version: s.version });
  return t(`update.state.${s.state}`, { version: s.version ?? '' });
}

// States the Home banner shows: something the user may want to see or do.
export function bannerShown(s: UpdateStatus | null): boolean {
  return !!s && (s.state === 'downloading' || s.state === 'ready' || s.state === 'failed');
}

// The bar's fill from 0 to 100, or null for an indeterminate bar.
export function progressPercent(s: UpdateStatus): number | null {
  if (typeof s.progress !== 'number' || !Number.isFinite(s.progress)) return null;
  return Math.round(Math.min(1, Math.max(0, s.progress)) * 100);
}

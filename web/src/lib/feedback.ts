// Feedback reports and polls: records, and the draft kept until it is sent.
import { writable } from 'svelte/store';
import { codePoints } from './servers';

export const FEEDBACK_MAX = 5000;

export type { FeedbackDraft, Poll } from './types';
import type { FeedbackDraft } from './types';

// The draft lives outside the dialog, so closing it loses nothing.
export const feedbackDraft = writable<FeedbackDraft>({ kind: 'bug', text: '', instanceId: '', launcherLog: true, instanceLog: false, instanceInfo: true });

export function resetDraft(): void {
  feedbackDraft.set({ kind: 'bug', text: '', instanceId: '', launcherLog: true, instanceLog: false, instanceInfo: true });
}

// The draft as `feedback_send` takes it: instance parts only with an instance.
export function feedbackReport(d: FeedbackDraft): FeedbackDraft {
  const out: FeedbackDraft = { kind: d.kind, text: d.text, launcherLog: Boolean(d.launcherLog) };
  if (d.instanceId) {
    out.instanceId = d.instanceId;
    out.instanceLog = Boolean(d.instanceLog);
    out.instanceInfo = Boolean(d.instanceInfo);
  }
  return out;
}

export function overLimit(text: string): boolean {
  return codePoints(text) > FEEDBACK_MAX;
}

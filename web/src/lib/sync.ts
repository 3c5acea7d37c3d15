// Settings sync: the status the sync commands answer.
import type { InstanceSummary } from './types';

export interface SyncCategories {
  options: boolean;
  servers: boolean;
  commandHistory: boolean;
  hotbars: boolean;
}

export interface SyncGroups {
  video: boolean;
  controls: boolean;
  audio: boolean;
  accessibility: boolean;
  chat: boolean;
  other: boolean;
}

export interface SyncStatus {
  enabled: boolean;
  categories: SyncCategories;
  groups: SyncGroups;
  source?: { kind: string; instanceId?: string; name?: string; at?: string };
  waiting: boolean;
  offer: boolean;
  options: number;
  servers: number;
}

export interface SyncPatch {
  enabled?: boolean;
  categories?: Partial<SyncCategories>;
  groups?: Partial<SyncGroups>;
}

// Whether an instance's server list is the shared one, as the sync reads it:
// sync on with its servers, the instance taking part (absent is off), test
// clients never.
export function sharesServerList(status: SyncStatus | null | undefined, i: Pick<InstanceSummary, 'id' | 'group' | 'settings'>): boolean {
  if (!status?.enabled || !status.categories.servers) return false;
  if (i.id.startsWith('dev-clients-') || i.group === 'Dev') return false;
  return i.settings?.syncSettings === true;
}

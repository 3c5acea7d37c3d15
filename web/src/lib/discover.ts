// The server directory: its records, the list query and the sparkline.
import type { CommandError } from './types';

export type DiscoverSort = 'players' | 'peak' | 'growth';

export interface ListQuery {
  q?: string;
  language?: string;
  region?: string;
  sort?: DiscoverSort;
  tags?: string[];
  page?: number;
}

export interface TrackedServer {
  id: string;
  name: string;
  address: string;
  pageUrl: string;
  iconUrl?: string;
  website?: string;
  languages: string[];
  region?: string;
  country?: string;
  tags: string[];
  verified: boolean;
  flags: string[];
  online: boolean;
  players?: number;
  maxPlayers?: number;
  version?: string;
  versionRange?: string;
  motd?: string;
  peak24h?: number;
  change24h?: number;
  hourly24h: (number | null)[];
  readAt?: string;
  rank?: number;
}

export interface ServerDetail extends TrackedServer {
  description?: string;
  discord?: string;
  store?: string;
  bannerUrl?: string;
  media?: { url: string; thumbUrl?: string; title?: string }[];
  record: { peak?: number; at?: string };
  uptime: { d1?: number | null; d7?: number | null; d30?: number | null };
}

export interface TrackedPage {
  servers: TrackedServer[];
  page: number;
  pages: number;
  total: number;
}

export interface ServerHistory {
  range: string;
  times: number[];
  players: (number | null)[];
}

export interface MinetricAnswer<T> {
  data: T;
  fetchedAt: string;
  stale?: CommandError;
}

export const HISTORY_RANGES = ['24h', '7d', '30d', '90d', '1y', 'all'] as const;
export const SORTS: DiscoverSort[] = ['players', 'peak', 'growth'];

// The query as the command takes it: blank and default filters left out.
export function discoverQuery(f: { q?: string; language?: string; region?: string; sort?: DiscoverSort | ''; tags?: string[]; page?: number }): ListQuery {
  const out: ListQuery = {};
  const q = f.q?.trim();
  if (q) out.q = q;
  if (f.language) out.language = f.language;
  if (f.region) out.region = f.region;
  if (f.sort) out.sort = f.sort;
  if (f.tags && f.tags.length) out.tags = [...f.tags];
  if (f.page && f.page > 1) out.page = f.page;
  return out;
}

// An SVG path through the points, gaps (null) breaking the line.
export function sparklinePath(points: (number | null)[], width: number, height: number): string {
  const known = points.filter((p): p is number => p !== null && Number.isFinite(p));
  if (known.length === 0) return '';
  const max = Math.max(...known, 1);
  const step = points.length > 1 ? width / (points.length - 1) : 0;
  let d = '';
  let pen = false;
  points.forEach((p, i) => {
    if (p === null || !Number.isFinite(p)) {
      pen = false;
      return;
    }
    const x = (i * step).toFixed(1);
    const y = (height - (p / max) * height).toFixed(1);
    d += `${pen ? 'L' : 'M'}${x} ${y}`;
    pen = true;
  });
  return d;
}

// Browsing Modrinth: the search form as a query, which instances a project
// fits, and which remote addresses the page may load or open.
import type { InstanceSummary, LoaderKind, ProjectType, SearchQuery, SearchSort } from './types';

export const PAGE_SIZE = 20;

export interface SearchForm {
  text: string;
  type: ProjectType;
  sort: SearchSort;
  gameVersion: string;
  loader: LoaderKind | '';
  categories: string[];
  environment: '' | 'client' | 'server';
  openSource: boolean;
  page: number;
}

export function emptyForm(type: ProjectType, target?: InstanceSummary): SearchForm {
  const loader = target && target.loader.kind !== 'vanilla' && takesLoader(type) ? target.loader.kind : '';
  return { text: '', type, sort: 'relevance', gameVersion: target?.gameVersion ?? '', loader, categories: [], environment: '', openSource: false, page: 0 };
}

// Only mods and modpacks are told apart by loader.
export function takesLoader(type: ProjectType): boolean {
  return type === 'mod' || type === 'modpack';
}

// The form as the search command takes it: blank fields left out, the page
// as an offset.
export function searchQuery(f: SearchForm): SearchQuery {
  const q: SearchQuery = { projectType: f.type, sort: f.sort, offset: Math.max(0, f.page) * PAGE_SIZE, limit: PAGE_SIZE };
  const text = f.text.trim();
  if (text) q.query = text;
  if (f.gameVersion.trim()) q.gameVersion = f.gameVersion.trim();
  if (f.loader && takesLoader(f.type)) q.loader = f.loader;
  const categories = f.categories.map((c) => c.trim()).filter(Boolean);
  if (categories.length) q.categories = categories;
  if (f.environment) q.environment = f.environment;
  if (f.openSource) q.openSource = true;
  return q;
}

// What a search asks for apart from its page: two queries with the same key
// are pages of one search.
export function searchKey(q: SearchQuery): string {
  const { offset: _offset, ...rest } = q;
  return JSON.stringify(rest);
}

export function pageCount(total: number, limit = PAGE_SIZE): number {
  return Math.max(1, Math.ceil(total / Math.max(1, limit)));
}

// The loaders whose mods run on an instance's loader.
function runsOn(loader: LoaderKind): string[] {
  return loader === 'quilt' ? ['quilt', 'fabric'] : [loader];
}

// Whether a project has something for an instance: its game version, and
// for mods and modpacks a loader that runs there.
export function fits(project: { projectType: ProjectType; gameVersions: string[]; loaders: string[] }, instance: InstanceSummary): boolean {
  if (!project.gameVersions.includes(instance.gameVersion)) return false;
  if (!takesLoader(project.projectType)) return true;
  if (instance.loader.kind === 'vanilla') return false;
  return runsOn(instance.loader.kind).some((l) => project.loaders.includes(l));
}

// Instances the project fits first, each group in the list's own order.
export function compatibleFirst<T extends { projectType: ProjectType; gameVersions: string[]; loaders: string[] }>(
  project: T,
  list: InstanceSummary[],
): { instance: InstanceSummary; fits: boolean }[] {
  const rows = list.map((instance) => ({ instance, fits: fits(project, instance) }));
  return [...rows.filter((r) => r.fits), ...rows.filter((r) => !r.fits)];
}

// Remote pictures load only over https (or from the page's own origin, as a
// path); anything else shows the placeholder.
export function imageUrl(url: string | undefined): string | undefined {
  if (!url) return undefined;
  return /^https:\/\//i.test(url) || (url.startsWith('/') && !url.startsWith('//')) ? url : undefined;
}

// Links a user may follow from a project: web pages only.
export function webLink(url: string | undefined): string | undefined {
  return url && /^https?:\/\//i.test(url) ? url : undefined;
}

// Modrinth's own categories, by project type, for the filter chips.
export const CATEGORIES: Record<ProjectType, string[]> = {
  mod: ['adventure', 'cursed', 'decoration', 'economy', 'equipment', 'food', 'game-mechanics', 'library', 'magic', 'management', 'minigame', 'mobs', 'optimization', 'social', 'storage', 'technology', 'transportation', 'utility', 'worldgen'],
  modpack: ['adventure', 'challenging', 'combat', 'kitchen-sink', 'lightweight', 'magic', 'multiplayer', 'optimization', 'quests', 'technology'],
  resourcepack: ['16x', '32x', '64x', '128x', 'realistic', 'simplistic', 'themed', 'tweaks', 'vanilla-like', 'utility'],
  shader: ['cartoon', 'cursed', 'fantasy', 'realistic', 'semi-realistic', 'vanilla-like', 'bloom', 'shadows', 'path-tracing'],
  datapack: ['adventure', 'decoration', 'equipment', 'game-mechanics', 'magic', 'mobs', 'utility', 'worldgen'],
};

// The content of an instance as the screens use it: the requests sent to the
// checks, what a chosen option or an answer of "ok" carries out, and the
// words for an item's issue, a skipped file and a security notice.
import { nameCollator } from './collate';
import { call, type ArgsOf } from './commands';
import { earlyAnswer } from './early';
import { keyText, t } from './phrases';
import type {
  ChangeRequest,
  CheckOption,
  ContentFolderKind,
  ContentHealth,
  ContentIssue,
  ContentItem,
  LoaderKind,
  ProjectType,
  SecurityNotice,
  SkipReason,
} from './types';

export const changeRequest = {
  install: (projectId: string, versionId?: string | null): ChangeRequest => ({ kind: 'install', projectId, versionId: versionId || null }),
  update: (files: string[]): ChangeRequest => ({ kind: 'update', files: [...files] }),
  updateAll: (): ChangeRequest => ({ kind: 'updateAll' }),
  enable: (file: string): ChangeRequest => ({ kind: 'enable', file }),
};

// The files of a list that have an update waiting.
export function updatableFiles(items: ContentItem[]): string[] {
  return items.filter((i) => i.update).map((i) => i.file);
}

// What carries out a change the check let through as asked. `updateAll`
// updates the files the list shows with an update.
export type GoAhead =
  | { cmd: 'content_install'; args: ArgsOf<'content_install'> }
  | { cmd: 'content_update'; args: ArgsOf<'content_update'> }
  | { cmd: 'content_toggle'; args: ArgsOf<'content_toggle'> }
  | null;

export function goAhead(instanceId: string, kind: ContentFolderKind, request: ChangeRequest, items: ContentItem[] = []): GoAhead {
  switch (request.kind) {
    case 'install':
      return { cmd: 'content_install', args: { instanceId, projectId: request.projectId, versionId: request.versionId ?? null } };
    case 'update':
      return { cmd: 'content_update', args: { instanceId, kind, files: request.files } };
    case 'updateAll': {
      const files = updatableFiles(items);
      return files.length ? { cmd: 'content_update', args: { instanceId, kind, files } } : null;
    }
    case 'enable':
      return { cmd: 'content_toggle', args: { instanceId, kind, file: request.file, enabled: true } };
    default:
      return null;
  }
}

// A chosen option of the check, as one install-versions task: its versions,
// the files it turns on and off, whether the change is an update, and the
// project when the change concerns one.
export function optionArgs(instanceId: string, request: ChangeRequest, option: CheckOption): ArgsOf<'content_install_versions'> {
  const update = request.kind === 'update' || request.kind === 'updateAll';
  return {
    instanceId,
    versionIds: option.installs.map((i) => i.versionId),
    update,
    projectId: request.kind === 'install' ? request.projectId : null,
    enable: option.enable?.length ? option.enable.map((f) => f.file) : null,
    disable: option.disable?.length ? option.disable.map((f) => f.file) : null,
  };
}

export function loaderWord(loader: LoaderKind | string): string {
  return keyText(`loader.${loader}`, loader);
}

export function issueText(issue: ContentIssue): string {
  switch (issue.code) {
    case 'vanilla':
      return t('issue.vanilla');
    case 'loader':
      return t('issue.loader', { loaders: issue.madeFor.map(loaderWord).join(', ') });
    case 'minecraft':
      return t('issue.minecraft', { declared: issue.declared.join(', ') });
    default:
      return t('issue.other');
  }
}

export function skipText(reason: SkipReason | string): string {
  return keyText(`skip.${reason}`, reason);
}

// A notice's message in the page's language, else English, else any.
export function noticeMessage(notice: SecurityNotice, language: string): string | undefined {
  const m = notice.message;
  if (!m) return undefined;
  return m[language] ?? m[language.split('-')[0]] ?? m.en ?? Object.values(m)[0];
}

// The folder a project type installs into.
export function folderOf(type: ProjectType): ContentFolderKind | null {
  if (type === 'shader') return 'shaderpack';
  if (type === 'modpack') return null;
  return type;
}

// The project type a folder's content is browsed under.
export function typeOf(kind: ContentFolderKind): ProjectType {
  return kind === 'shaderpack' ? 'shader' : kind;
}

// Each content kind's folder in the game folder.
export const CONTENT_FOLDERS: Record<ContentFolderKind, string> = {
  mod: 'mods',
  resourcepack: 'resourcepacks',
  shaderpack: 'shaderpacks',
  datapack: 'datapacks',
};

export type ContentSort = 'listed' | 'name' | 'updates' | 'off' | 'size';

// What the view keeps of a list, for as long as the list is the one shown:
// each item's searched texts, in lower case (made at the first search, not
// before anyone searches, and not again for each letter typed), and each
// order asked for (the items' places, sorted once per order).
interface ListMemo {
  keys: string[] | null;
  orders: Partial<Record<ContentSort, { places: number[]; items: ContentItem[] }>>;
}
const memos = new WeakMap<ContentItem[], ListMemo>();
// Between an item's texts: no search can hold it, so a match stays inside
// one of them.
const APART = '\u0000';

function memoOf(items: ContentItem[]): ListMemo {
  let m = memos.get(items);
  if (!m) memos.set(items, (m = { keys: null, orders: {} }));
  return m;
}

function searchKeys(items: ContentItem[], m: ListMemo): string[] {
  if (m.keys) return m.keys;
  const keys = new Array<string>(items.length);
  for (let n = 0; n < items.length; n++) {
    const i = items[n];
    let key = `${i.name.toLocaleLowerCase()}${APART}${i.file.toLocaleLowerCase()}${APART}${(i.description ?? '').toLocaleLowerCase()}`;
    for (const a of i.authors ?? []) key += APART + a.toLocaleLowerCase();
    keys[n] = key;
  }
  return (m.keys = keys);
}

// The items' places in `sort`'s order; the same order `Array.sort` gives
// the items (one collator for every comparison: a collator made per
// comparison takes seconds over 100,000 names).
function sorted(items: ContentItem[], sort: Exclude<ContentSort, 'listed'>, m: ListMemo): { places: number[]; items: ContentItem[] } {
  const kept = m.orders[sort];
  if (kept) return kept;
  const collator = nameCollator();
  const byName = (a: ContentItem, b: ContentItem) => collator.compare(a.name, b.name) || a.file.localeCompare(b.file);
  const first = (p: (i: ContentItem) => boolean) => (a: ContentItem, b: ContentItem) => Number(p(b)) - Number(p(a)) || byName(a, b);
  const order =
    sort === 'updates' ? first((i) => !!i.update) : sort === 'off' ? first((i) => !i.enabled) : sort === 'size' ? (a: ContentItem, b: ContentItem) => b.sizeBytes - a.sizeBytes || byName(a, b) : byName;
  // Equal items keep the list's order, as a stable sort of the items would.
  const places = Array.from({ length: items.length }, (_, n) => n).sort((x, y) => order(items[x], items[y]) || x - y);
  return (m.orders[sort] = { places, items: places.map((n) => items[n]) });
}

// The list as the search and the order ask: the search matches the name,
// the file, the authors and the description, letter case aside; "listed"
// keeps the launcher's order, "updates" and "off" put those rows first.
// Unsearched it is the list itself or the order kept for it, not a copy:
// what it returns is not to be changed.
export function viewContent(items: ContentItem[], query: string, sort: ContentSort): ContentItem[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q && sort === 'listed') return items;
  const m = memoOf(items);
  const order = sort === 'listed' ? null : sorted(items, sort, m);
  if (!q) return order!.items;
  const keys = searchKeys(items, m);
  const out: ContentItem[] = [];
  const apart = q.includes(APART);
  const matches = (n: number) => (apart ? [items[n].name, items[n].file, items[n].description ?? '', ...(items[n].authors ?? [])].some((s) => s.toLocaleLowerCase().includes(q)) : keys[n].includes(q));
  if (order) {
    for (const n of order.places) if (matches(n)) out.push(items[n]);
  } else for (let n = 0; n < items.length; n++) if (matches(n)) out.push(items[n]);
  return out;
}

// A content list read before the tab that shows it mounts: the one the
// page's first script sent for a window opened at an instance's content tab
// (lib/early.ts), taken as the instance page starts, and the mods' health
// asked for then beside it. Their answers then come in tasks before the
// instance's own, so the tab mounted with the instance has them at hand and
// draws its rows and health in that task, not in tasks and frames after it.
// Each is handed out once, to the tab's first load if it shows the same
// instance (and kind): the answer itself once it has come, else the promise
// of it; anything else reads afresh.
export interface ContentAhead {
  list(instanceId: string, kind: ContentFolderKind): ContentItem[] | Promise<ContentItem[]> | undefined;
  health(instanceId: string): ContentHealth | Promise<ContentHealth> | undefined;
}

// A promise's value, once it has one, else a promise of it: handed out once.
function once<T>(answer: Promise<T> | undefined): () => T | Promise<T> | undefined {
  if (!answer) return () => undefined;
  let value: { v: T } | null = null;
  let taken = false;
  answer.then(
    (v) => (value = { v }),
    () => {},
  );
  return () => {
    if (taken) return undefined;
    taken = true;
    return value ? value.v : Promise.resolve(answer);
  };
}

export function contentAhead(instanceId: string, kind: ContentFolderKind): ContentAhead | null {
  const answer = earlyAnswer('content_list', { instanceId, kind }) as Promise<ContentItem[]> | undefined;
  if (!answer) return null;
  const list = once(answer);
  const health = once(kind === 'mod' ? call('content_health', { instanceId }) : undefined);
  // The health goes with the list: to the load that took it.
  let listed = false;
  return {
    // The first load takes it, or does without it if it shows another
    // instance or kind: a later one would be handed a list read long ago.
    list: (id, k) => {
      const v = list();
      if (v === undefined || id !== instanceId || k !== kind) return undefined;
      listed = true;
      return v;
    },
    health: (id) => (listed && id === instanceId ? health() : undefined),
  };
}

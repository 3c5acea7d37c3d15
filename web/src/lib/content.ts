// The content of an instance as the screens use it: the requests sent to the
// checks, what a chosen option or an answer of "ok" carries out, and the
// words for an item's issue, a skipped file and a security notice.
import type { ArgsOf } from './commands';
import { hasKey, t } from './phrases';
import type {
  ChangeRequest,
  CheckOption,
  ContentFolderKind,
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
  return hasKey('ui', `loader.${loader}`) ? t(`loader.${loader}`) : loader;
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
  return hasKey('ui', `skip.${reason}`) ? t(`skip.${reason}`) : reason;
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

// The list as the search and the order ask: the search matches the name,
// the file, the authors and the description, letter case aside; "listed"
// keeps the launcher's order, "updates" and "off" put those rows first.
// Unsearched in the launcher's order it is the list itself, not a copy.
export function viewContent(items: ContentItem[], query: string, sort: ContentSort): ContentItem[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q && sort === 'listed') return items;
  const kept = q
    ? items.filter((i) => [i.name, i.file, i.description ?? '', ...(i.authors ?? [])].some((s) => s.toLocaleLowerCase().includes(q)))
    : [...items];
  const byName = (a: ContentItem, b: ContentItem) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base', numeric: true }) || a.file.localeCompare(b.file);
  const first = (p: (i: ContentItem) => boolean) => (a: ContentItem, b: ContentItem) => Number(p(b)) - Number(p(a)) || byName(a, b);
  if (sort === 'listed') return kept;
  if (sort === 'updates') return kept.sort(first((i) => !!i.update));
  if (sort === 'off') return kept.sort(first((i) => !i.enabled));
  if (sort === 'size') return kept.sort((a, b) => b.sizeBytes - a.sizeBytes || byName(a, b));
  return kept.sort(byName);
}

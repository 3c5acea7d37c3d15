// What an instance's Content tab keeps and does for one folder kind: the
// list as last read, its health, security notices and Boost overlaps, the
// player's search, order and picks, the update notes, the files added, and
// the calls that change the folder.
import { fromStore } from 'svelte/store';
import { call } from '../../lib/commands';
import { normalizeError } from '../../lib/bridge';
import { changeRequest, type ContentAhead, type ContentSort, typeOf, viewContent } from '../../lib/content';
import { FILE_DROP_EVENT } from '../../lib/drops';
import { on } from '../../lib/events';
import { errorText, resolveLanguage, t, whyText } from '../../lib/phrases';
import { go } from '../../lib/router';
import { settings } from '../../lib/session';
import { contentTask, isFinal, tasks } from '../../lib/tasks';
import { lookupProject, missingDependency, problemMod, withTitle, type NamedProject } from '../../lib/dependencies';
import { showError } from '../../lib/ui';
import type { AddFilesResult, BoostOverlap, ChangeRequest, ContentFolderKind, ContentHealth, ContentItem, SecurityNotice } from '../../lib/types';
import { Working } from '../../ui/busy.svelte';

export interface ContentProps {
  instanceId: string;
  kind: ContentFolderKind;
  // The list and health read before the tab mounted, if they were (see
  // lib/content.ts), taken by the first load.
  ahead: ContentAhead | null;
}

export class ContentList {
  // Replaced whole on every change, never changed in place: no deep proxy
  // of a thousand rows.
  items = $state.raw<ContentItem[] | null>(null);
  loadError = $state<string | null>(null);
  health = $state<ContentHealth | null>(null);
  notices = $state<SecurityNotice[]>([]);
  overlaps = $state<BoostOverlap[]>([]);
  report = $state<AddFilesResult | null>(null);
  // The rows whose toggle runs, by file; and the tab's own calls.
  readonly files = new Working();
  readonly doing = new Working<'check' | 'add' | 'remove' | 'bulk' | 'cancel'>();
  dragging = $state(false);
  removing = $state<ContentItem[] | null>(null);
  check = $state<{ request: ChangeRequest; title: string } | null>(null);
  broken = $state<Record<string, boolean>>({});
  zone = $state<HTMLElement | null>(null);

  // The list as the player narrows and orders it, and the rows picked for
  // the bulk actions (by file; gone files drop out).
  query = $state('');
  sortBy = $state<ContentSort>('listed');
  selected = $state<Set<string>>(new Set());
  readonly shown = $derived(this.items ? viewContent(this.items, this.query, this.sortBy) : []);
  // The picked set is read once, not through its signal per row; with
  // nothing picked the list isn't walked.
  readonly picked = $derived.by(() => {
    const chosen = this.selected;
    return chosen.size === 0 ? [] : (this.items ?? []).filter((i) => chosen.has(i.file));
  });

  // The update step: what's new in the version an update brings, read
  // before it is installed. The Markdown reader loads with the first one.
  news = $state.raw<{ item: ContentItem; text: string | null; failed: boolean } | null>(null);
  markdown = $state<typeof import('../../lib/markdown') | null>(null);

  private readonly taskStore = fromStore(tasks);
  private readonly settingsStore = fromStore(settings);
  readonly task = $derived(contentTask(this.taskStore.current, this.instanceId));
  // How many rows have an update waiting: counted, no list made.
  readonly updateCount = $derived.by(() => {
    let n = 0;
    for (const i of this.items ?? []) if (i.update) n++;
    return n;
  });
  readonly language = $derived(resolveLanguage(this.settingsStore.current.language));
  readonly boostOf = $derived(new Map(this.overlaps.map((o) => [o.projectId, o])));

  // The projects the health problems ask for, by mod id: titles for the
  // words and the install that fixes each.
  needed = $state<Record<string, NamedProject>>({});
  // The ids Modrinth has no project for: named by the id as the mod wrote
  // it, their fix a file from elsewhere.
  unknown = $state<Record<string, true>>({});
  readonly titles = $derived(Object.fromEntries(Object.entries(this.needed).map(([id, p]) => [id, p.title])));
  // The mods with a problem, by name, for the mark on their rows.
  readonly troubled = $derived(new Set((this.health?.problems ?? []).map(problemMod).filter((n): n is string => !!n)));

  // Only the newest answer counts: reloads can overlap.
  private listRequest = 0;
  private healthRequest = 0;

  constructor(private readonly props: () => ContentProps) {}

  get instanceId(): string {
    return this.props().instanceId;
  }
  get kind(): ContentFolderKind {
    return this.props().kind;
  }

  // The tab's reads and what it follows: a new list for each instance and
  // kind, the notices and overlaps of the instance, the projects its health
  // asks for, the picks of gone files dropped, and the files dropped on the
  // tab. Called as the tab is set up.
  follow(): void {
    $effect(() => {
      const chosen = this.selected;
      if (chosen.size === 0) return;
      // The list is walked once; only a pick that went with its file makes
      // a new set.
      const list = this.items ?? [];
      const kept = new Set<string>();
      for (let n = 0; n < list.length && kept.size < chosen.size; n++) if (chosen.has(list[n].file)) kept.add(list[n].file);
      if (kept.size !== chosen.size) this.selected = kept;
    });
    $effect(() => {
      for (const p of this.health?.problems ?? []) {
        const id = missingDependency(p);
        if (id && !this.needed[id] && !this.unknown[id])
          lookupProject(id).then((l) => {
            if (l.project) this.needed = { ...this.needed, [id]: l.project };
            else if (l.missing) this.unknown = { ...this.unknown, [id]: true };
          });
      }
    });
    $effect(() => {
      void `${this.instanceId}\n${this.kind}`;
      this.items = null;
      this.health = null;
      this.report = null;
      this.load();
    });
    $effect(() => {
      const id = this.instanceId;
      this.loadNotices();
      call('content_boost_overlaps').then(
        (list) => (this.overlaps = list),
        (e) => console.warn('content_boost_overlaps failed', e),
      );
      const offs = [
        on('mods_changed', (e) => e.instanceId === id && this.load()),
        on('task', (r) => r.instanceId === id && isFinal(r) && this.load()),
        on('security_rules_changed', () => this.loadNotices()),
      ];
      return () => offs.forEach((off) => off());
    });
    $effect(() => {
      const el = this.zone;
      if (!el) return;
      const dropped = (e: Event) => this.addPaths((e as CustomEvent<string[]>).detail);
      el.addEventListener(FILE_DROP_EVENT, dropped);
      return () => el.removeEventListener(FILE_DROP_EVENT, dropped);
    });
  }

  pick(file: string, on: boolean): void {
    const next = new Set(this.selected);
    if (on) next.add(file);
    else next.delete(file);
    this.selected = next;
  }
  clearPicks(): void {
    this.selected = new Set();
  }

  // Turns each picked file on or off; the list follows each answer.
  async bulkToggle(enabled: boolean): Promise<void> {
    await this.doing.run(
      'bulk',
      async () => {
        try {
          for (const item of this.picked.filter((i) => i.enabled !== enabled)) {
            this.replaceItem(item.file, await call('content_toggle', { instanceId: this.instanceId, kind: this.kind, file: item.file, enabled }));
          }
          this.selected = new Set();
        } catch (e) {
          showError(e);
          await this.load();
        }
      },
      showError,
    );
  }

  async showNews(item: ContentItem): Promise<void> {
    if (!item.update) return;
    this.news = { item, text: null, failed: false };
    try {
      const [m, v] = await Promise.all([this.markdown ?? import('../../lib/markdown'), call('modrinth_version', { versionId: item.update.versionId })]);
      this.markdown = m;
      if (this.news?.item === item) this.news = { item, text: v.changelog ?? '', failed: false };
    } catch (e) {
      console.warn('modrinth_version failed', e);
      if (this.news?.item === item) this.news = { item, text: null, failed: true };
    }
  }
  updateOne(item: ContentItem): void {
    this.news = null;
    this.check = { request: changeRequest.update([item.file]), title: t('check.updateTitle', { name: item.name }) };
  }
  updateAll(): void {
    this.check = { request: changeRequest.updateAll(), title: t('check.updateAllTitle', { count: this.updateCount }) };
  }
  install(project: NamedProject): void {
    this.check = { request: changeRequest.install(project.id), title: t('installTitle', { name: project.title }) };
  }
  updatePicked(files: string[]): void {
    this.check = { request: changeRequest.update(files), title: t('check.updateAllTitle', { count: files.length }) };
  }

  // A row's mark says its problems in words and leads to the health strip,
  // where the fix is offered.
  problemWords(name: string): string {
    return (this.health?.problems ?? [])
      .filter((p) => problemMod(p) === name)
      .map((p) => whyText(withTitle(p, this.titles)))
      .join(' ');
  }

  readonly load = async (): Promise<void> => {
    const request = ++this.listRequest;
    const { instanceId, kind: want, ahead } = this.props();
    const early = ahead?.list(instanceId, want);
    try {
      // A list already in hand is shown in this very task.
      const list = Array.isArray(early) ? early : await (early ?? call('content_list', { instanceId, kind: want }));
      if (request === this.listRequest) {
        this.items = list;
        this.loadError = null;
      }
    } catch (e) {
      if (request !== this.listRequest) return;
      const err = normalizeError(e);
      if (err.kind === 'command') this.loadError = errorText(err.error);
      else showError(err);
      this.items = this.items ?? [];
    }
    if (want === 'mod') this.loadHealth();
  };

  private async loadHealth(): Promise<void> {
    const request = ++this.healthRequest;
    const { instanceId, ahead } = this.props();
    const early = ahead?.health(instanceId);
    try {
      const h = early && !(early instanceof Promise) ? early : await (early ?? call('content_health', { instanceId }));
      if (request === this.healthRequest) this.health = h;
    } catch (e) {
      if (request === this.healthRequest) this.health = null;
      console.warn('content_health failed', e);
    }
  }

  private async loadNotices(): Promise<void> {
    try {
      this.notices = await call('security_notices', { instanceId: this.instanceId });
    } catch (e) {
      console.warn('security_notices failed', e);
    }
  }

  private replaceItem(file: string, next: ContentItem): void {
    if (!this.items) return;
    this.items = this.items.map((i) => (i.file === file ? next : i));
  }

  async toggle(item: ContentItem, enabled: boolean): Promise<void> {
    // Turning a mod on is checked first: it may need others or clash.
    if (enabled && item.kind === 'mod') {
      this.check = { request: changeRequest.enable(item.file), title: t('check.enableTitle', { name: item.name }) };
      return;
    }
    const { instanceId, kind } = this;
    await this.files.run(item.file, async () => this.replaceItem(item.file, await call('content_toggle', { instanceId, kind, file: item.file, enabled })), showError);
  }

  async remove(list: ContentItem[]): Promise<void> {
    const { instanceId, kind } = this;
    await this.doing.run(
      'remove',
      async () => {
        await call('content_remove', { instanceId, kind, files: list.map((i) => i.file) });
        this.removing = null;
        this.selected = new Set();
        await this.load();
      },
      showError,
    );
  }

  readonly checkUpdates = async (): Promise<void> => {
    const { instanceId, kind } = this;
    await this.doing.run('check', async () => (this.items = await call('content_check_updates', { instanceId, kind })), showError);
  };

  async addPaths(paths: string[]): Promise<void> {
    this.dragging = false;
    if (paths.length === 0) return;
    const instanceId = this.instanceId;
    await this.doing.run(
      'add',
      async () => {
        this.report = await call('content_add_files', { instanceId, paths });
        await this.load();
      },
      showError,
    );
  }

  readonly pickFiles = async (): Promise<void> => {
    const picked = await call('plugin:dialog|open', {
      title: t('content.addFiles'),
      multiple: true,
      filters: [{ name: t('content.files'), extensions: ['jar', 'zip'] }],
    }).catch((e) => {
      showError(e);
      return null;
    });
    if (picked) await this.addPaths(picked);
  };

  readonly checkDone = (answer: unknown): void => {
    // A toggle answers the item; tasks reload the list when they end.
    const item = answer as ContentItem;
    if (item && typeof item === 'object' && 'file' in item && 'kind' in item) {
      const base = item.file.replace(/\.disabled$/, '');
      if (this.items) this.items = this.items.map((i) => (i.file === `${base}.disabled` || i.file === base ? item : i));
    }
  };

  async cancelTask(taskId: string): Promise<void> {
    await this.doing.run('cancel', () => call('task_cancel', { taskId }), showError);
  }

  modrinthPage(item: ContentItem): void {
    if (!item.modrinth) return;
    go({ page: 'browse', type: typeOf(this.kind), project: item.modrinth.projectId, instanceId: this.instanceId });
  }
}

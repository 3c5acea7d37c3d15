import { describe, expect, it } from 'vitest';
import { call } from './commands';
import { changeRequest, contentAhead, folderOf, goAhead, noticeMessage, optionArgs, typeOf, viewContent, type ContentSort } from './content';
import { earlyCalls } from './early';
import { countingTransport } from '../../tests/counting_transport';
import { parseRoute, presenceName, routeHash, type Route } from './router';
import type { CheckOption, ContentItem } from './types';

const item = (file: string, update?: ContentItem['update']): ContentItem => ({ file, kind: 'mod', enabled: true, name: file, sizeBytes: 1, ...(update !== undefined ? { update } : {}) });

describe('content requests', () => {
  it('turns a chosen option into one install-versions call', () => {
    const option: CheckOption = {
      kind: 'withOthers',
      installs: [
        { projectId: 'P', versionId: 'v2', title: 'Sodium', version: '0.7', channel: 'release', from: '0.6', dependency: false },
        { projectId: 'Q', versionId: 'q1', title: 'Fabric API', version: '0.110', channel: 'beta', dependency: true },
      ],
      enable: [{ file: 'indium.jar.disabled', title: 'Indium' }],
      disable: [{ file: 'iris.jar', title: 'Iris' }],
    };
    const cases: [ReturnType<(typeof changeRequest)[keyof typeof changeRequest]>, CheckOption, object][] = [
      [changeRequest.install('P', 'v2'), option, { versionIds: ['v2', 'q1'], update: false, projectId: 'P', enable: ['indium.jar.disabled'], disable: ['iris.jar'] }],
      [changeRequest.update(['sodium.jar']), option, { update: true, projectId: null }],
      [changeRequest.updateAll(), option, { update: true, projectId: null }],
      [changeRequest.enable('x.jar.disabled'), { kind: 'turnOn', installs: [], enable: [{ file: 'x.jar.disabled', title: 'X' }] }, { versionIds: [], update: false, enable: ['x.jar.disabled'], disable: null }],
      // Empty lists go as null: the task turns nothing on or off.
      [changeRequest.install('P'), { kind: 'asked', installs: [], enable: [], disable: [] }, { versionIds: [], enable: null, disable: null }],
    ];
    for (const [request, o, want] of cases) expect(optionArgs('i1', request, o)).toMatchObject({ instanceId: 'i1', ...want });
  });

  it('builds the requests and what an ok answer carries out', () => {
    expect(changeRequest.install('sodium')).toEqual({ kind: 'install', projectId: 'sodium', versionId: null });
    expect(changeRequest.install('sodium', '')).toEqual({ kind: 'install', projectId: 'sodium', versionId: null });
    const files = ['a.jar'];
    const update = changeRequest.update(files);
    files.push('b.jar');
    expect(update).toEqual({ kind: 'update', files: ['a.jar'] });

    const items = [item('a.jar', { versionId: 'v', versionNumber: '2' }), item('b.jar', null), item('c.jar')];
    expect(goAhead('i', 'mod', changeRequest.install('P', 'v1'))).toEqual({ cmd: 'content_install', args: { instanceId: 'i', projectId: 'P', versionId: 'v1' } });
    expect(goAhead('i', 'mod', changeRequest.updateAll(), items)).toEqual({ cmd: 'content_update', args: { instanceId: 'i', kind: 'mod', files: ['a.jar'] } });
    expect(goAhead('i', 'mod', changeRequest.updateAll(), [item('b.jar', null)])).toBeNull();
    expect(goAhead('i', 'resourcepack', changeRequest.enable('p.zip.disabled'))).toEqual({
      cmd: 'content_toggle',
      args: { instanceId: 'i', kind: 'resourcepack', file: 'p.zip.disabled', enabled: true },
    });
  });

  it('keeps the project type and the folder apart', () => {
    expect(folderOf('shader')).toBe('shaderpack');
    expect(folderOf('modpack')).toBeNull();
    expect(typeOf('shaderpack')).toBe('shader');
    expect(typeOf('datapack')).toBe('datapack');
  });

  it('reads a notice in the page language, else English', () => {
    const n = { rule: 'r', kind: 'warn' as const, message: { en: 'Careful.', de: 'Vorsicht.' } };
    expect(noticeMessage(n, 'de')).toBe('Vorsicht.');
    expect(noticeMessage(n, 'fr')).toBe('Careful.');
    expect(noticeMessage({ rule: 'r', kind: 'block' }, 'en')).toBeUndefined();
  });
});

describe('the content list as searched and ordered', () => {
  // The view worked out afresh on every call, by the rules the screen
  // states: what the kept orders and search texts must give alike.
  function plain(items: ContentItem[], query: string, sort: ContentSort): ContentItem[] {
    const q = query.trim().toLocaleLowerCase();
    const kept = items.filter((i) => !q || [i.name, i.file, i.description ?? '', ...(i.authors ?? [])].some((s) => s.toLocaleLowerCase().includes(q)));
    const byName = (a: ContentItem, b: ContentItem) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base', numeric: true }) || a.file.localeCompare(b.file);
    const first = (p: (i: ContentItem) => boolean) => (a: ContentItem, b: ContentItem) => Number(p(b)) - Number(p(a)) || byName(a, b);
    if (sort === 'updates') return kept.sort(first((i) => !!i.update));
    if (sort === 'off') return kept.sort(first((i) => !i.enabled));
    if (sort === 'size') return kept.sort((a, b) => b.sizeBytes - a.sizeBytes || byName(a, b));
    if (sort === 'name') return kept.sort(byName);
    return kept;
  }
  const mod = (file: string, over: Partial<ContentItem> = {}): ContentItem => ({ ...item(file), name: file.replace(/\.jar.*$/, ''), ...over });
  // Numbers in names, letter case and accents (equal at base strength, then
  // by file), the same size, off files, updates, authors, no description,
  // and texts that a search could only match across two of them.
  const items: ContentItem[] = [
    mod('mod10.jar', { name: 'Mod 10', sizeBytes: 5 }),
    mod('mod2.jar', { name: 'Mod 2', sizeBytes: 5, update: { versionId: 'v', versionNumber: '2' } }),
    mod('b-e.jar', { name: 'Resume', description: 'Keeps going' }),
    mod('a-e.jar', { name: 'Résumé', enabled: false, authors: ['Zoë', 'ab'] }),
    mod('ab.jar', { name: 'ab', description: 'cd' }),
    mod('lower.jar.disabled', { name: 'lower', enabled: false, sizeBytes: 9, authors: ['CD'] }),
    mod('Upper.jar', { name: 'Upper', update: null, description: 'MOD 2 helper' }),
  ];
  const queries = ['', '  ', 'mod', 'MOD 2', 'é', 'zoë', 'bcd', 'ab', 'cd', 'jar', '.disabled', 'nothing', 'b\u0000c'];
  const sorts: ContentSort[] = ['listed', 'name', 'updates', 'off', 'size'];

  it('matches and orders as the plain rules, each order and search asked again and again', () => {
    // Twice over: the second round is answered from what the first kept.
    for (let round = 0; round < 2; round++)
      for (const sort of sorts)
        for (const q of queries) expect(viewContent(items, q, sort).map((i) => i.file), `${sort} "${q}" round ${round}`).toEqual(plain(items, q, sort).map((i) => i.file));
    // Unsearched in the launcher's order: the list itself.
    expect(viewContent(items, '', 'listed')).toBe(items);
  });

  it('follows a new list, never the texts or order kept for the one before', () => {
    expect(viewContent(items, 'keeps', 'name').map((i) => i.file)).toEqual(['b-e.jar']);
    const renamed = items.map((i) => (i.file === 'b-e.jar' ? { ...i, name: 'Aardvark', description: 'Stays' } : i));
    expect(viewContent(renamed, 'keeps', 'name')).toEqual([]);
    expect(viewContent(renamed, '', 'name').map((i) => i.name)).toEqual(plain(renamed, '', 'name').map((i) => i.name));
    expect(viewContent(renamed, '', 'name')[0].name).toBe('Aardvark');
    // The first list still answers as before.
    expect(viewContent(items, 'keeps', 'name').map((i) => i.file)).toEqual(['b-e.jar']);
  });
});

describe('content routes', () => {
  it('round-trips the content and browse routes with their presence pages', () => {
    const cases: [string, Route, string][] = [
      ['#/instance/a%2Fb/content/shaderpack', { page: 'instance', id: 'a/b', tab: 'content', kind: 'shaderpack' }, 'shaders'],
      ['#/instance/x/content/mod', { page: 'instance', id: 'x', tab: 'content', kind: 'mod' }, 'mods'],
      ['#/browse/shader', { page: 'browse', type: 'shader' }, 'shaders'],
      ['#/browse/modpack', { page: 'browse', type: 'modpack' }, 'modpacks'],
      ['#/browse/datapack/AANobbMI?for=x%201', { page: 'browse', type: 'datapack', project: 'AANobbMI', instanceId: 'x 1' }, 'datapacks'],
    ];
    for (const [hash, r, presence] of cases) {
      expect(parseRoute(hash)).toEqual(r);
      expect(routeHash(r)).toBe(hash);
      expect(presenceName(r)).toBe(presence);
    }
    // Unknown folders and types fall back to the first.
    expect(parseRoute('#/instance/x/content/plugins')).toEqual({ page: 'instance', id: 'x', tab: 'content', kind: 'mod' });
    expect(parseRoute('#/browse/plugin')).toEqual({ page: 'browse', type: 'mod' });
    expect(presenceName(parseRoute('#/instance/x/logs'))).toBe('instance');
  });
});

// The page opens at `hash` and its first script sends its reads.
function opened(hash: string): string[] {
  const sent = countingTransport(hash);
  earlyCalls();
  return sent;
}

describe('the content read ahead of its tab', () => {
  it('hands the first script\'s list and health once, to the same instance and kind, the health with the list', async () => {
    const sent = opened('#/instance/a/content/mod');
    // The answers are in before the page starts, as the first script's are.
    await earlyCalls().reads.accounts_list;
    const before = sent.length;
    const ahead = contentAhead('a', 'mod')!;
    expect(sent.slice(before)).toEqual([]);
    // Not the list's load: no health.
    expect(ahead.health('a')).toBeUndefined();
    // The page's own read, answered after the list (answers come in order):
    // the list is in by then, and handed out as it is.
    await call('instance_get', { instanceId: 'a' });
    const list = ahead.list('a', 'mod');
    expect(list).toMatch(/^content_list #/);
    expect(ahead.list('a', 'mod')).toBeUndefined();
    expect(ahead.health('b')).toBeUndefined();
    expect(await ahead.health('a')).toMatch(/^content_health #/);
    expect(ahead.health('a')).toBeUndefined();
    // Neither was asked again.
    expect(sent.filter((c) => c.startsWith('content_'))).toEqual(['content_list {"instanceId":"a","kind":"mod"}', 'content_health {"instanceId":"a"}']);
  });

  it('hands a list not yet come as its promise, reads no health for other kinds, and is none without the first script\'s read', async () => {
    const sent = opened('#/instance/a/content/shaderpack');
    const before = sent.length;
    const ahead = contentAhead('a', 'shaderpack')!;
    const list = ahead.list('a', 'shaderpack');
    expect(list).toBeInstanceOf(Promise);
    expect(await list).toMatch(/^content_list #/);
    expect(ahead.health('a')).toBeUndefined();
    expect(sent.slice(before)).toEqual([]);
    // A first load of another kind or instance does without it, and so
    // does every later one.
    for (const [id, kind] of [['a', 'mod'], ['b', 'shaderpack']] as const) {
      opened('#/instance/a/content/shaderpack');
      const other = contentAhead('a', 'shaderpack')!;
      expect(other.list(id, kind)).toBeUndefined();
      expect(other.list('a', 'shaderpack')).toBeUndefined();
      expect(other.health('a')).toBeUndefined();
    }
    for (const hash of ['#/instance/a/logs', '#/library']) {
      const none = opened(hash);
      const at = none.length;
      expect(contentAhead('a', 'mod'), hash).toBeNull();
      expect(none.slice(at), hash).toEqual([]);
    }
  });
});

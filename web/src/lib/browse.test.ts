import { describe, expect, it } from 'vitest';
import { compatibleFirst, emptyForm, imageUrl, pageCount, searchKey, searchQuery } from './browse';
import type { InstanceSummary } from './types';

const inst = (id: string, gameVersion: string, kind: InstanceSummary['loader']['kind']): InstanceSummary => ({
  id,
  name: id,
  gameVersion,
  loader: { kind },
  createdAt: '',
  playtimeSeconds: 0,
  installed: true,
  settings: {},
  state: 'idle',
  gameDir: '',
});

describe('search query', () => {
  it('leaves blank fields out and turns the page into an offset', () => {
    const base = emptyForm('mod');
    const cases: [Partial<typeof base>, object][] = [
      [{}, { projectType: 'mod', sort: 'relevance', offset: 0, limit: 20 }],
      [{ text: '  ', gameVersion: ' ', categories: [' ', ''] }, { projectType: 'mod', sort: 'relevance', offset: 0, limit: 20 }],
      [
        { text: ' sodium ', sort: 'downloads', gameVersion: '1.21.4', loader: 'fabric', categories: [' optimization ', 'utility'], environment: 'client', openSource: true, page: 2 },
        { projectType: 'mod', query: 'sodium', sort: 'downloads', offset: 40, limit: 20, gameVersion: '1.21.4', loader: 'fabric', categories: ['optimization', 'utility'], environment: 'client', openSource: true },
      ],
      // Packs aren't told apart by loader; open source false is no filter.
      [{ type: 'resourcepack', loader: 'fabric', openSource: false }, { projectType: 'resourcepack', sort: 'relevance', offset: 0, limit: 20 }],
    ];
    for (const [change, want] of cases) expect(searchQuery({ ...base, ...change })).toEqual(want);
  });

  it('tells another page of a search from a new search', () => {
    const base = emptyForm('mod');
    const key = (change: Partial<typeof base>) => searchKey(searchQuery({ ...base, ...change }));
    expect(key({ page: 3 })).toBe(key({}));
    expect(key({ text: 'sodium ' })).toBe(key({ text: 'sodium', page: 1 }));
    for (const change of [{ text: 'sodium' }, { sort: 'newest' as const }, { loader: 'fabric' as const }, { categories: ['magic'] }, { type: 'shader' as const }])
      expect(key(change), JSON.stringify(change)).not.toBe(key({}));
  });

  it('pre-fills from an instance', () => {
    expect(emptyForm('mod', inst('a', '1.20.1', 'neoforge'))).toMatchObject({ gameVersion: '1.20.1', loader: 'neoforge' });
    expect(emptyForm('mod', inst('a', '1.20.1', 'vanilla'))).toMatchObject({ gameVersion: '1.20.1', loader: '' });
    expect(emptyForm('shader', inst('a', '1.20.1', 'fabric'))).toMatchObject({ gameVersion: '1.20.1', loader: '' });
    expect(pageCount(0)).toBe(1);
    expect(pageCount(41)).toBe(3);
  });

  it('orders the instances a project fits first', () => {
    const list = [inst('van', '1.21.4', 'vanilla'), inst('old', '1.20.1', 'fabric'), inst('qu', '1.21.4', 'quilt'), inst('fab', '1.21.4', 'fabric'), inst('neo', '1.21.4', 'neoforge')];
    const mod = { projectType: 'mod' as const, gameVersions: ['1.21.4'], loaders: ['fabric'] };
    expect(compatibleFirst(mod, list).map((r) => `${r.instance.id}:${r.fits}`)).toEqual(['qu:true', 'fab:true', 'van:false', 'old:false', 'neo:false']);
    const pack = { projectType: 'resourcepack' as const, gameVersions: ['1.21.4'], loaders: ['minecraft'] };
    expect(compatibleFirst(pack, list).filter((r) => r.fits).map((r) => r.instance.id)).toEqual(['van', 'qu', 'fab', 'neo']);
    expect(['https://a/b.png', 'http://a/b.png', 'javascript:x', '//evil/x.png', '/icons/1.png', undefined].map(imageUrl)).toEqual(['https://a/b.png', undefined, undefined, undefined, '/icons/1.png', undefined]);
  });
});

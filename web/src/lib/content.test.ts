import { describe, expect, it } from 'vitest';
import { changeRequest, folderOf, goAhead, noticeMessage, optionArgs, typeOf } from './content';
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

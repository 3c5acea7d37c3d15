import { describe, expect, it } from 'vitest';
import { linkStep, type LinkAction } from './links';

describe('link router', () => {
  it.each<[LinkAction, unknown]>([
    [{ kind: 'join', address: '127.0.0.1:25570', ref: 'x' }, { kind: 'join', address: '127.0.0.1:25570' }],
    [{ kind: 'play', game: 'skywars', party: 'p1' }, { kind: 'play', game: 'skywars' }],
    [{ kind: 'share', code: 'AbC12345' }, { kind: 'share', code: 'AbC12345' }],
    [{ kind: 'install_modpack', projectId: 'pack9' }, { kind: 'modpack', projectId: 'pack9' }],
    [{ kind: 'install_modpack', projectId: 'pack9', versionId: 'v2' }, { kind: 'modpack', projectId: 'pack9', versionId: 'v2' }],
    [{ kind: 'unknown' }, { kind: 'toast', text: "The launcher couldn't read this link.", error: true }],
  ])('%j', (action, step) => expect(linkStep(action)).toEqual(step));
});

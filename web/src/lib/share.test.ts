import { describe, expect, it } from 'vitest';
import { changesSince, shareFields, shareOptions } from './share';
import type { ShareDraft, ShareOptions, ShareSent } from './types';

const sent: ShareSent = {
  code: 'AbC12345',
  url: 'https://varu.example/p/AbC12345',
  version: 4,
  digest: 'old',
  options: { files: ['config/a.json', 'options.txt'], server: { address: 'play.example.net', name: 'Lobby' }, sharedBy: 'Alex' },
  createdAt: '2026-12-01T10:00:00Z',
  updatedAt: '2026-12-02T10:00:00Z',
};
const draft = (digest: string) => ({ digest, sizeBytes: 1, summary: {} }) as ShareDraft;

describe('share options', () => {
  it('makes options of the fields: files sorted once, a server only with an address, blanks as none', () => {
    expect(shareOptions({ files: ['options.txt', 'config/b.json', 'options.txt'], serverAddress: '  ', serverName: 'Lobby', sharedBy: '  ' })).toEqual({
      files: ['config/b.json', 'options.txt'],
      server: null,
      sharedBy: null,
    });
    expect(shareOptions({ files: [], serverAddress: ' play.example.net ', serverName: ' ', sharedBy: ' Alex ' })).toEqual({
      files: [],
      server: { address: 'play.example.net' },
      sharedBy: 'Alex',
    });
    expect(shareOptions(shareFields(sent.options))).toEqual(sent.options);
  });

  it.each<[string, ShareOptions, string, string[]]>([
    ['the same recipe', sent.options, 'old', []],
    ['the instance alone', sent.options, 'new', ['The instance itself: its mods, packs, version or files']],
    ['files in and out', { ...sent.options, files: ['config/b.json', 'options.txt'] }, 'new', ['Files added: config/b.json', 'Files taken out: config/a.json']],
    ['the server and sharer gone', { files: sent.options.files, server: null, sharedBy: null }, 'new', ['No server any more', 'No sharer\'s name any more']],
    ['another server name', { ...sent.options, server: { address: 'play.example.net' } }, 'new', ['Server: play.example.net']],
  ])('words what changed since the last version: %s', (_, options, digest, words) => {
    expect(changesSince(sent, options, draft(digest))).toEqual(words);
  });
});

// Share links as the dialogs show them: the options the player's fields
// make, the recipe's game in words, and what changed since the link's last
// version.
import { t } from './phrases';
import type { ShareDraft, ShareOptions, ShareSent, SpecSummary } from './types';

export interface ShareFields {
  files: Iterable<string>;
  serverAddress: string;
  serverName: string;
  sharedBy: string;
}

// The options the fields make: files in byte order, a server only with an
// address, blanks as none.
export function shareOptions(f: ShareFields): ShareOptions {
  const address = f.serverAddress.trim();
  const name = f.serverName.trim();
  return {
    files: [...new Set(f.files)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)),
    server: address ? { address, ...(name ? { name } : {}) } : null,
    sharedBy: f.sharedBy.trim() || null,
  };
}

// The fields a sent link's options fill.
export function shareFields(o: ShareOptions | undefined): ShareFields {
  return {
    files: o?.files ?? [],
    serverAddress: o?.server?.address ?? '',
    serverName: o?.server?.name ?? '',
    sharedBy: o?.sharedBy ?? '',
  };
}

export function loaderText(l: SpecSummary['loader']): string {
  return l.kind === 'vanilla' ? t('loader.vanilla') : `${t(`loader.${l.kind}`)}${l.version ? ` ${l.version}` : ''}`;
}

// What a new version would change, in words: nothing when the recipe's
// digest is the last version's; else the options that differ from the last
// version's, or the instance itself when they are the same.
export function changesSince(sent: ShareSent, options: ShareOptions, draft: ShareDraft): string[] {
  const out: string[] = [];
  if (draft.digest === sent.digest) return out;
  const before = new Set(sent.options.files ?? []);
  const after = new Set(options.files);
  const added = [...after].filter((f) => !before.has(f));
  const removed = [...before].filter((f) => !after.has(f));
  if (added.length) out.push(t('share.change.filesAdded', { files: added.join(', ') }));
  if (removed.length) out.push(t('share.change.filesRemoved', { files: removed.join(', ') }));
  const server = (o: ShareOptions) => (o.server ? `${o.server.name ?? ''}\u0000${o.server.address}` : '');
  if (server(sent.options) !== server(options))
    out.push(options.server ? t('share.change.server', { address: options.server.address }) : t('share.change.serverRemoved'));
  if ((sent.options.sharedBy ?? null) !== (options.sharedBy ?? null))
    out.push(options.sharedBy ? t('share.change.sharedBy', { name: options.sharedBy }) : t('share.change.sharedByRemoved'));
  if (!out.length) out.push(t('share.change.instance'));
  return out;
}

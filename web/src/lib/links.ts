// `varu://` links the launcher hands over: what each asks of the page.
import { t } from './phrases';
import type { LinkAction } from './types';

export type { DeepLink, LinkAction } from './types';

export type LinkStep =
  | { kind: 'join'; address: string }
  | { kind: 'modpack'; projectId: string; versionId?: string }
  | { kind: 'play'; game: string }
  | { kind: 'share'; code: string }
  | { kind: 'toast'; text: string; error: boolean };

// The join dialog for a join link, the Games confirm for a play link, the modpack's page with its install
// dialog for a modpack link, the share link dialog for a share link; an
// unreadable link is an error toast.
export function linkStep(action: LinkAction): LinkStep {
  switch (action.kind) {
    case 'join':
      return { kind: 'join', address: action.address };
    case 'play':
      return { kind: 'play', game: action.game };
    case 'share':
      return { kind: 'share', code: action.code };
    case 'install_modpack':
      return { kind: 'modpack', projectId: action.projectId, ...(action.versionId ? { versionId: action.versionId } : {}) };
    default:
      return { kind: 'toast', text: t('link.unknown'), error: true };
  }
}

// Opening a web link in the system's browser. A link that can't be opened
// (no browser, or none that answers) is shown with its address, to copy and
// open by hand.
import { call } from './commands';
import { normalizeError } from './bridge';
import { t } from './phrases';
import { toast } from './ui';

export async function openLink(url: string): Promise<void> {
  try {
    await call('open_url', { url });
  } catch (e) {
    const err = normalizeError(e);
    if (err.kind === 'command' && err.error.code === 'cancelled') return;
    if (err.kind === 'refusal') console.error('launcher refusal:', err.text);
    toast(t('linkNotOpened'), 'error', err.kind === 'command' ? err.error : undefined, undefined, false, url);
  }
}

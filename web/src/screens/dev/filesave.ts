// Writes the open file's edit back: the Files tab's Save and the page's
// question at a close of the window share it.
import { call } from '../../lib/commands';
import type { ServerPage } from './ServerPage.svelte';

export async function saveFile(page: ServerPage): Promise<boolean> {
  const done = await page.run('files', () =>
    call('dev_server_files', { serverId: page.serverId, request: { action: 'write', path: page.path, content: page.editing } }),
  );
  if (!done) return false;
  page.fileText = page.editing;
  page.fileSaved = true;
  return true;
}

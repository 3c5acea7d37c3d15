// The run's trash folder for the rigs' folders (fakes.ts, `removeFolder`): a
// flow moves its folder in at its end and has it removed in the background;
// what is left in it when the run ends is removed then.
import { mkdtempSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export default function setup(): () => Promise<void> {
  const trash = mkdtempSync(join(tmpdir(), 'varu-window-trash-'));
  process.env.VARU_WINDOW_TRASH = trash;
  return () => rm(trash, { recursive: true, force: true, maxRetries: 3 });
}

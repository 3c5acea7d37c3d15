// The desktop's save dialog and file manager, which the command table has
// no rows for yet: typed here, so that screens name no raw command.
import { invoke } from './bridge';

export interface SaveDialog {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// The path picked, null when cancelled.
export const saveDialog = (options: SaveDialog) => invoke<string | null>('plugin:dialog|save', { ...options });

export const revealInFolder = (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path });

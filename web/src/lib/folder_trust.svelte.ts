// The user's trust of a folder others can change: a dev call that acts in a
// server's folder, a workspace or a project answers
// `dev_folder_others_can_change` where someone
// besides the user can rename or replace it (or a folder on its way), and
// the window asks, in one confirm that says what trusting allows, whether
// to trust it; "Trust this folder" sends the same call again with the
// trust given, Cancel changes nothing (the refusal stands as the answer).
import type { BridgeError } from './bridge';
import type { CommandError } from './types';

// The calls that take the trust, and the argument record it goes in ('' for
// the arguments themselves).
const TRUST_AT: Record<string, string> = {
  dev_server_start: 'options',
  dev_server_adopt_folder: 'request',
  dev_server_use_folder: '',
  dev_snapshot_create: '',
  dev_snapshot_restore: '',
  dev_deploy: '',
  dev_agent_setup: '',
  dev_workspace_settings_set: '',
  dev_workspace_save_manifest: '',
};

export const takesFolderTrust = (name: string): boolean => name in TRUST_AT;

// The same arguments with the trust given.
export function withFolderTrust(name: string, args: Record<string, unknown>): Record<string, unknown> {
  const at = TRUST_AT[name];
  if (at === undefined) return args;
  if (!at) return { ...args, trustFolder: true };
  const inner = args[at];
  return { ...args, [at]: { ...(inner && typeof inner === 'object' ? inner : {}), trustFolder: true } };
}

// The confirm standing now, when one does; `answerFolderTrust` ends it.
export const folderTrust = $state<{ asking: CommandError | null }>({ asking: null });
let answer: (trust: boolean) => void = () => {};

export function answerFolderTrust(trust: boolean): void {
  folderTrust.asking = null;
  answer(trust);
}

// `send` once; a refusal for a folder others can change asks the user, and
// when trusted the same call goes again with the trust given. A refusal
// while a confirm stands is answered as refused.
export async function withFolderTrustAsked<T>(
  name: string,
  args: Record<string, unknown>,
  send: (args: Record<string, unknown>) => Promise<T>,
): Promise<T> {
  try {
    return await send(args);
  } catch (e) {
    // The bridge rejects with the command's error inside (`BridgeError`).
    const refusal = (e as BridgeError)?.kind === 'command' ? (e as { error: CommandError }).error : undefined;
    if (!takesFolderTrust(name) || refusal?.code !== 'dev_folder_others_can_change' || folderTrust.asking) throw e;
    folderTrust.asking = refusal;
    if (!(await new Promise<boolean>((resolve) => (answer = resolve)))) throw e;
    return send(withFolderTrust(name, args));
  }
}

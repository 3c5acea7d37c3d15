import { describe, expect, it } from 'vitest';
import { answerFolderTrust, folderTrust, withFolderTrust, withFolderTrustAsked } from './folder_trust.svelte';

// As the bridge rejects a command's error.
const refusal = { kind: 'command', error: { code: 'dev_folder_others_can_change', message: 'm', params: { folder: '/team', who: 'every user', doing: 'start this server' } } };

describe('folder trust', () => {
  it('puts the trust where each call reads it, leaving other calls as they are', () => {
    expect(withFolderTrust('dev_server_start', { serverId: 'a' })).toEqual({ serverId: 'a', options: { trustFolder: true } });
    expect(withFolderTrust('dev_server_start', { serverId: 'a', options: { java: 'j' } })).toEqual({ serverId: 'a', options: { java: 'j', trustFolder: true } });
    expect(withFolderTrust('dev_server_adopt_folder', { request: { path: '/p' } })).toEqual({ request: { path: '/p', trustFolder: true } });
    expect(withFolderTrust('dev_snapshot_restore', { serverId: 'a', name: 's' })).toEqual({ serverId: 'a', name: 's', trustFolder: true });
    expect(withFolderTrust('dev_server_stop', { serverId: 'a' })).toEqual({ serverId: 'a' });
  });

  it('sends the same call again with the trust once the user trusts the folder, and nothing more on Cancel', async () => {
    for (const trust of [true, false]) {
      const sent: Record<string, unknown>[] = [];
      const send = (a: Record<string, unknown>) => {
        sent.push(a);
        return sent.length === 1 ? Promise.reject(refusal) : Promise.resolve('ran');
      };
      const answer = withFolderTrustAsked('dev_snapshot_create', { serverId: 'a', name: 's' }, send);
      await Promise.resolve();
      await Promise.resolve();
      expect(folderTrust.asking).toEqual(refusal.error);
      answerFolderTrust(trust);
      if (trust) {
        await expect(answer).resolves.toBe('ran');
        expect(sent).toEqual([{ serverId: 'a', name: 's' }, { serverId: 'a', name: 's', trustFolder: true }]);
      } else {
        await expect(answer).rejects.toBe(refusal);
        expect(sent).toEqual([{ serverId: 'a', name: 's' }]);
      }
      expect(folderTrust.asking).toBeNull();
    }
  });

  it('asks nothing for another refusal or a call that takes no trust', async () => {
    const other = { kind: 'command', error: { code: 'dev_server_running', message: 'm' } };
    await expect(withFolderTrustAsked('dev_server_start', {}, () => Promise.reject(other))).rejects.toBe(other);
    await expect(withFolderTrustAsked('dev_server_stop', {}, () => Promise.reject(refusal))).rejects.toBe(refusal);
    expect(folderTrust.asking).toBeNull();
  });
});

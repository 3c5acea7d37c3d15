import { describe, expect, it } from 'vitest';
import { call } from './commands';
import { earlyCalls } from './early';
import { countingTransport } from '../../tests/counting_transport';

describe('the first screen\'s reads', () => {
  const cases = [
    { hash: '#/instance/a/content/resourcepack', reads: ['instance_get {"instanceId":"a"}', 'content_list {"instanceId":"a","kind":"resourcepack"}'] },
    { hash: '#/instance/a%20b/content', reads: ['instance_get {"instanceId":"a b"}', 'content_list {"instanceId":"a b","kind":"mod"}', 'content_health {"instanceId":"a b"}'] },
    { hash: '#/instance/a/logs', reads: ['instance_get {"instanceId":"a"}'] },
    { hash: '#/library', reads: [] },
    { hash: '', reads: [] },
  ];
  for (const c of cases)
    it(`go out with the start-up reads for "${c.hash}"`, () => {
      const sent = countingTransport(c.hash);
      earlyCalls();
      const startUp = ['tasks_list', 'instance_list', 'settings_get', 'app_info', 'accounts_list'].map((r) => `${r} {}`);
      expect([...sent].sort()).toEqual([...startUp, ...c.reads].sort());
    });

  it('answer the screen once, and a later or different call goes to the launcher', async () => {
    const sent = countingTransport('#/instance/a/content/mod');
    earlyCalls();
    const before = sent.length;
    expect(await call('content_list', { instanceId: 'a', kind: 'mod' })).toMatch(/^content_list #/);
    expect(sent).toHaveLength(before);
    // Another kind, then the same call again: both asked afresh.
    await call('content_list', { instanceId: 'a', kind: 'shaderpack' });
    await call('content_list', { instanceId: 'a', kind: 'mod' });
    expect(sent.slice(before)).toEqual(['content_list {"instanceId":"a","kind":"shaderpack"}', 'content_list {"instanceId":"a","kind":"mod"}']);
  });

  it('are taken in the task that asks for them when every one had come and none is a long list, else in a task after', async () => {
    const long = Array.from({ length: 501 }, (_, i) => i);
    for (const c of [
      { answers: {}, waited: true, whole: true },
      { answers: { content_list: long }, waited: true, whole: false },
      { answers: {}, waited: false, whole: false },
    ]) {
      countingTransport('#/instance/a/content/mod', c.answers);
      const calls = earlyCalls();
      if (c.waited) await calls.reads.accounts_list;
      let taken = false;
      void call('instance_get', { instanceId: 'a' }).then(() => (taken = true));
      for (let i = 0; i < 10; i++) await Promise.resolve();
      expect({ whole: calls.screenWhole(), taken }).toEqual({ whole: c.whole, taken: c.whole });
    }
  });

  it('are dropped once the screen had its frame, and then asked afresh', async () => {
    const sent = countingTransport('#/instance/a/overview');
    earlyCalls().drop();
    const before = sent.length;
    await call('instance_get', { instanceId: 'a' });
    expect(sent.slice(before)).toEqual(['instance_get {"instanceId":"a"}']);
  });

  it('are not sent by a call made before the page\'s first script ran', async () => {
    const sent = countingTransport('#/instance/a/overview');
    await call('instance_get', { instanceId: 'a' });
    expect(sent).toEqual(['instance_get {"instanceId":"a"}']);
  });
});

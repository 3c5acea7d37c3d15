import { beforeEach, describe, expect, it, vi } from 'vitest';
import { startUp } from './startup';
import { earlyCalls } from './early';
import { get } from 'svelte/store';
import { instances } from './instances';
import { toasts } from './ui';

type Answer = { value?: unknown; error?: unknown; pending?: boolean; gate?: Promise<unknown> };

// A transport that answers from a table and records calls and listeners in
// one journal, so the order of the two can be checked.
function install(answers: Record<string, Answer>, o: { listenThrows?: boolean; handlers?: Map<string, (e: { event: string; payload: unknown }) => void> } = {}) {
  const journal: string[] = [];
  const w = globalThis as unknown as { window: { __VARU__: unknown } };
  w.window = {
    __VARU__: {
      invoke(command: string) {
        journal.push(`call ${command}`);
        const a = answers[command];
        if (!a) return Promise.reject(`Command ${command} not found`);
        if (a.pending) return new Promise(() => {});
        if (a.gate) return a.gate;
        return a.error !== undefined ? Promise.reject(a.error) : Promise.resolve(a.value ?? null);
      },
      listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
        journal.push(`listen ${event}`);
        if (o.listenThrows) throw new Error('no events');
        o.handlers?.set(event, handler);
        return Promise.resolve(() => {});
      },
    },
  };
  return journal;
}

const ok: Record<string, Answer> = {
  settings_get: { value: { language: 'en' } },
  app_info: { value: { version: '0.3.0' } },
  tasks_list: { value: [] },
  instance_list: { value: [] },
  accounts_list: { value: { accounts: [], activeId: null } },
  app_ready: {},
  tray_words: {},
  app_language: {},
};

describe('start-up', () => {
  beforeEach(() => toasts.set([]));

  const cases: { name: string; answers: Record<string, Answer>; toasts: number }[] = [
    { name: 'all start-up calls answer', answers: ok, toasts: 0 },
    { name: 'a start-up call fails with an error record', answers: { ...ok, instance_list: { error: { code: 'io', message: 'x' } } }, toasts: 1 },
    { name: 'a start-up call is refused by the framework', answers: { ...ok, accounts_list: { error: 'Command accounts_list not found' } }, toasts: 1 },
    { name: 'every start-up call fails', answers: { app_ready: {}, tray_words: {} }, toasts: 5 },
  ];
  for (const c of cases)
    it(`calls app_ready once, after every listener, when ${c.name}`, async () => {
      const journal = install(c.answers);
      await startUp();
      const ready = journal.indexOf('call app_ready');
      expect(journal.filter((j) => j === 'call app_ready')).toHaveLength(1);
      const lastListen = journal.map((j) => j.startsWith('listen ')).lastIndexOf(true);
      expect(lastListen).toBeGreaterThan(-1);
      expect(lastListen).toBeLessThan(ready);
      expect(journal.indexOf('call tray_words')).toBeGreaterThan(ready);
      expect(get(toasts)).toHaveLength(c.toasts);
    });

  it('calls app_ready even when registering the listeners throws', async () => {
    const journal = install(ok, { listenThrows: true });
    await startUp();
    expect(journal.filter((j) => j === 'call app_ready')).toHaveLength(1);
    expect(get(instances).loaded).toBe(true);
    expect(get(toasts)).toHaveLength(1);
  });

  it('fills in the instances as soon as they and the tasks land, whatever the other reads do', async () => {
    install({ ...ok, accounts_list: { pending: true }, app_info: { pending: true }, instance_list: { value: [{ id: 'a' }] } });
    void startUp();
    await vi.waitFor(() => expect(get(instances).list.map((i) => i.id)).toEqual(['a']));
    expect(get(instances).loaded).toBe(true);
  });

  // No task runs while a chain of settled promises is awaited: what is
  // there after `drain` came in the same task.
  const drain = async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  };
  const takes = [
    { name: 'a short list in hand in the task that mounts the shell', n: 3, later: false, sameTask: true },
    { name: 'a list of more than 500 in hand in a task after the mount', n: 501, later: false, sameTask: false },
    { name: 'a long list that comes later in the task it comes in', n: 501, later: true, sameTask: true },
  ];
  for (const c of takes)
    it(`takes ${c.name}`, async () => {
      const list = Array.from({ length: c.n }, (_, i) => ({ id: `${c.n}${c.later}-${i}` }));
      let answer = (_: unknown) => {};
      const gate = new Promise((done) => (answer = done));
      install({ ...ok, instance_list: c.later ? { gate } : { value: list } });
      earlyCalls();
      await drain();
      void startUp();
      // Once the mount's turn is over (its microtasks run in `drain`), the
      // list comes.
      if (c.later) {
        await drain();
        answer(list);
      }
      await drain();
      const ids = () => get(instances).list.map((i) => i.id);
      expect(ids()[0] === list[0].id, ids().slice(0, 2).join(' ')).toBe(c.sameTask);
      await vi.waitFor(() => expect(ids()).toHaveLength(c.n));
    });

  it('sends the start-up reads after the listeners and app_ready before it returns, without waiting for the reads', async () => {
    const journal = install({ ...ok, instance_list: { pending: true } });
    const done = startUp();
    // Nothing awaited yet: the window is shown in the task that mounted the shell.
    expect(journal).toContain('call app_ready');
    const ready = journal.indexOf('call app_ready');
    const lastListen = journal.map((j) => j.startsWith('listen ')).lastIndexOf(true);
    for (const read of ['settings_get', 'app_info', 'tasks_list', 'instance_list', 'accounts_list']) {
      expect(journal.indexOf(`call ${read}`), read).toBeGreaterThan(lastListen);
      expect(journal.indexOf(`call ${read}`), read).toBeLessThan(ready);
    }
    void done;
  });

  it("takes the reads the page's first script sent, and the events that came in before, newer than the answers", async () => {
    const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
    const journal = install({ ...ok, instance_list: { value: [{ id: 'answered' }] } }, { handlers });
    earlyCalls();
    // Before start-up: held until the event store takes them, in order.
    handlers.get('instances_changed')!({ event: 'instances_changed', payload: [{ id: 'old' }] });
    handlers.get('instances_changed')!({ event: 'instances_changed', payload: [{ id: 'changed' }] });
    expect(get(instances).list.map((i) => i.id)).not.toContain('changed');
    await startUp();
    expect(get(instances).list.map((i) => i.id)).toEqual(['changed']);
    for (const read of ['settings_get', 'app_info', 'tasks_list', 'instance_list', 'accounts_list'])
      expect(journal.filter((j) => j === `call ${read}`), read).toHaveLength(1);
    expect(journal.filter((j) => j === 'listen instances_changed')).toHaveLength(1);
    // Later events go straight to the store.
    handlers.get('instances_changed')!({ event: 'instances_changed', payload: [{ id: 'later' }] });
    expect(get(instances).list.map((i) => i.id)).toEqual(['later']);
  });
});

import { describe, expect, it } from 'vitest';
import { canCancel, dismissTask, KEPT_FINISHED, progressFraction, upsertTask, visibleTasks, FADE_MS, type TaskMap } from './tasks';
import { ALL_INSTANCES, applyState, EMPTY_INSTANCES, libraryListing, openedOrder, replaceFromAnswer, replaceList, upsertOne, type InstancesState } from './instances';
import type { InstanceSummary, RunState, TaskRecord } from './types';
import { Ring } from './ring';

function task(id: string, over: Partial<TaskRecord> = {}): TaskRecord {
  return { id, kind: 'install', title: { code: 'install', params: { name: 'a' } }, state: 'running', ...over };
}

function summary(id: string, over: Partial<InstanceSummary> = {}): InstanceSummary {
  return {
    id,
    name: id,
    gameVersion: '1.21',
    loader: { kind: 'vanilla' },
    createdAt: '2026-01-01T00:00:00Z',
    playtimeSeconds: 0,
    installed: true,
    settings: {},
    state: 'idle',
    gameDir: `/d/instances/${id}/minecraft`,
    ...over,
  };
}

const empty: TaskMap = new Map();

describe('task store', () => {
  // Each case feeds the same task's records in some order and names the
  // state and progress that must win.
  const running10 = task('7', { progress: { done: 10, total: 100, unit: 'bytes' } });
  const running50 = task('7', { progress: { done: 50, total: 100, unit: 'bytes' } });
  const done = task('7', { state: 'done', progress: { done: 100, total: 100, unit: 'bytes' } });
  const failed = task('7', { state: 'failed', error: { code: 'network', message: 'x' } });
  const cases: { name: string; feed: [TaskRecord, 'event' | 'answer'][]; state: string; done?: number }[] = [
    { name: 'answer, then a newer event', feed: [[running10, 'answer'], [running50, 'event']], state: 'running', done: 50 },
    { name: 'event, then an older answer', feed: [[running50, 'event'], [running10, 'answer']], state: 'running', done: 50 },
    { name: 'final event, then a running answer', feed: [[done, 'event'], [running10, 'answer']], state: 'done', done: 100 },
    { name: 'running answer, then the final event', feed: [[running10, 'answer'], [done, 'event']], state: 'done', done: 100 },
    { name: 'final answer, then a stale running event', feed: [[done, 'answer'], [running50, 'event']], state: 'done', done: 100 },
    { name: 'duplicate final records keep the first', feed: [[done, 'event'], [failed, 'event']], state: 'done' },
    { name: 'failure reaches the store', feed: [[running10, 'event'], [failed, 'event']], state: 'failed' },
  ];
  for (const c of cases)
    it(c.name, () => {
      let m = empty;
      c.feed.forEach(([r, from], i) => (m = upsertTask(m, r, from, i)));
      expect(m.get('7')!.record.state).toBe(c.state);
      if (c.done !== undefined) expect(m.get('7')!.record.progress!.done).toBe(c.done);
    });

  it('keeps every running task and the newest finished ones', () => {
    let m = empty;
    for (let i = 0; i < 5; i++) m = upsertTask(m, task(`r${i}`), 'event', 0);
    for (let i = 0; i < KEPT_FINISHED + 9; i++) m = upsertTask(m, task(String(100 + i), { state: 'done' }), 'event', i);
    const records = [...m.values()].map((e) => e.record);
    expect(records.filter((r) => r.state === 'running')).toHaveLength(5);
    const finished = records.filter((r) => r.state !== 'running').map((r) => Number(r.id));
    expect(finished).toHaveLength(KEPT_FINISHED);
    expect(Math.min(...finished)).toBe(109);
  });

  it('lists running and failed tasks, fades finished ones, hides dismissed ones', () => {
    let m = empty;
    m = upsertTask(m, task('1'), 'event', 0);
    m = upsertTask(m, task('2', { state: 'done' }), 'event', 0);
    m = upsertTask(m, task('3', { state: 'failed', error: { code: 'io', message: 'x' } }), 'event', 0);
    m = upsertTask(m, task('4', { state: 'cancelled' }), 'event', 0);
    expect(visibleTasks(m, 1).map((r) => r.id)).toEqual(['4', '3', '2', '1']);
    expect(visibleTasks(m, FADE_MS + 1).map((r) => r.id)).toEqual(['3', '1']);
    expect(visibleTasks(dismissTask(m, '3'), FADE_MS + 1).map((r) => r.id)).toEqual(['1']);
  });

  it('lets a task that runs the same work again replace its earlier failures', () => {
    const failed = (id: string, over: Partial<TaskRecord> = {}) => task(id, { state: 'failed', instanceId: 'a', ...over });
    let m: TaskMap = new Map();
    for (const r of [failed('1'), failed('2', { kind: 'pack_install' }), failed('3', { instanceId: 'b' }), failed('4', { kind: 'world_backup' })]) m = upsertTask(m, r, 'event', 0);
    const shown = (at: TaskMap) => visibleTasks(at, 0).map((r) => r.id);
    expect(shown(m)).toEqual(['4', '3', '2', '1']);
    // Try again on instance a: its install failures go, the others stay.
    m = upsertTask(m, task('5', { instanceId: 'a' }), 'answer', 0);
    expect(shown(m)).toEqual(['5', '4', '3']);
    // A retry that fails again is listed once, as itself.
    m = upsertTask(m, failed('5'), 'event', 0);
    expect(shown(m)).toEqual(['5', '4', '3']);
    // A record seen again doesn't dismiss anything; an older task never
    // replaces a newer failure.
    m = upsertTask(m, task('0', { instanceId: 'b' }), 'event', 0);
    expect(shown(m)).toContain('3');
  });

  it("lets the dev host's task of no instance replace its earlier failures of the same title only", () => {
    const java = (id: string, major: number, over: Partial<TaskRecord> = {}) =>
      task(String(1_000_000_000 + Number(id)), { kind: 'java', instanceId: undefined, title: { code: 'prepareJava', params: { major } }, ...over });
    const shown = (at: TaskMap) => visibleTasks(at, 0).map((r) => Number(r.id) - 1_000_000_000);
    let m: TaskMap = new Map();
    for (const r of [java('1', 21, { state: 'failed' }), java('2', 21, { state: 'failed' }), java('3', 17, { state: 'failed' })]) m = upsertTask(m, r, 'event', 0);
    // Failures that came one after the other stay until a run of the same work comes.
    expect(shown(m)).toEqual([3, 2, 1]);
    m = upsertTask(m, java('4', 21), 'event', 0);
    expect(shown(m)).toEqual([4, 3]);
    m = upsertTask(m, java('4', 21, { state: 'done' }), 'event', 0);
    expect(visibleTasks(m, FADE_MS + 1).map((r) => Number(r.id) - 1_000_000_000)).toEqual([3]);
    // Another kind with the same title, or a task of an instance, is other work.
    m = upsertTask(m, java('5', 17, { kind: 'dev_server_create' }), 'event', 0);
    m = upsertTask(m, java('6', 17, { instanceId: 'a' }), 'event', 0);
    expect(shown(m)).toContain(3);
  });

  it('offers cancel only on running tasks of the launcher itself', () => {
    expect(canCancel(task('12'))).toBe(true);
    expect(canCancel(task('12', { state: 'done' }))).toBe(false);
    expect(canCancel(task(String(1_000_000_000 + 3)))).toBe(false);
  });

  it('gives a fraction only when the total is known', () => {
    const cases: [TaskRecord, number | null][] = [
      [task('1', { progress: { done: 5, total: 20, unit: 'items' } }), 0.25],
      [task('1', { progress: { done: 5, unit: 'bytes' } }), null],
      [task('1', { progress: { done: 5, total: 0, unit: 'bytes' } }), null],
      [task('1', { progress: { done: 30, total: 20, unit: 'items' } }), 1],
      [task('1'), null],
    ];
    for (const [r, f] of cases) expect(progressFraction(r)).toBe(f);
  });
});

describe('instance store', () => {
  const start: InstancesState = EMPTY_INSTANCES;

  it('replaces the whole list and merges state events into it', () => {
    let s = replaceList(start, [summary('a'), summary('b')]);
    s = applyState(s, { instanceId: 'b', state: 'running', pid: 42 });
    expect(s.list.map((i) => i.state)).toEqual(['idle', 'running']);
    // An event for an instance the list doesn't hold yet is remembered but
    // the list that follows is the truth.
    s = applyState(s, { instanceId: 'c', state: 'installing' });
    expect(s.states.c).toBe('installing');
    s = replaceList(s, [summary('c', { state: 'idle' })]);
    expect(s.list.map((i) => [i.id, i.state])).toEqual([['c', 'idle']]);
    expect(s.states.c).toBeUndefined();
  });

  // Answers and events come on separate channels: each case feeds, in the
  // order they land, an answer to a call sent at a given point and events,
  // and names the state and install flag the store must show.
  type Step = { event: 'state'; state: RunState } | { event: 'list'; of: Partial<InstanceSummary> } | { answer: Partial<InstanceSummary>; sentAfter: number };
  const installing = { state: 'installing', installed: false } as const;
  const ready = { state: 'idle', installed: true } as const;
  const answerCases: { name: string; steps: Step[]; want: Partial<InstanceSummary> }[] = [
    { name: 'answer, then the events that follow it', steps: [{ answer: installing, sentAfter: 0 }, { event: 'state', state: 'idle' }, { event: 'list', of: ready }], want: ready },
    { name: 'events of the install, then the older answer of create', steps: [{ event: 'state', state: 'installing' }, { event: 'state', state: 'idle' }, { event: 'list', of: ready }, { answer: installing, sentAfter: 0 }], want: ready },
    { name: 'a state event only, then the older answer', steps: [{ event: 'state', state: 'running' }, { answer: ready, sentAfter: 0 }], want: { state: 'running', installed: true } },
    { name: 'an answer sent after the last event is the newest', steps: [{ event: 'state', state: 'running' }, { event: 'state', state: 'idle' }, { answer: { state: 'launching' }, sentAfter: 2 }], want: { state: 'launching' } },
  ];
  for (const c of answerCases)
    it(c.name, () => {
      let s = replaceList(start, []);
      const base = s.seq;
      for (const step of c.steps) {
        if ('answer' in step) s = upsertOne(s, summary('a', { ...step.answer, name: 'New name' }), base + step.sentAfter);
        else if (step.event === 'state') s = applyState(s, { instanceId: 'a', state: step.state });
        else s = replaceList(s, [summary('a', step.of)]);
      }
      const a = s.list.find((i) => i.id === 'a')!;
      expect(a).toMatchObject(c.want);
      // Everything else comes from an answer that landed last.
      if ('answer' in c.steps.at(-1)!) expect(a.name).toBe('New name');
    });

  it('keeps a list from an event over the older start-up list, and newer states in it', () => {
    let s = start;
    const since = s.seq;
    s = replaceList(s, [summary('a', { state: 'running' })]);
    s = replaceFromAnswer(s, [summary('a'), summary('gone')], since);
    expect(s.list.map((i) => [i.id, i.state])).toEqual([['a', 'running']]);

    s = start;
    s = applyState(s, { instanceId: 'b', state: 'launching' });
    s = replaceFromAnswer(s, [summary('a'), summary('b')], start.seq);
    expect([s.loaded, s.list.map((i) => i.state)]).toEqual([true, ['idle', 'launching']]);
  });

  it('groups cards by group with ungrouped ones first, keeping the order inside', () => {
    const list = [
      summary('x', { group: 'Mods' }),
      summary('y'),
      summary('z', { group: 'Adventure' }),
      summary('w', { group: 'Mods' }),
      summary('v', { group: '  ' }),
    ];
    expect(libraryListing(list, ALL_INSTANCES).groups.map((g) => [g.group, g.items.map((i) => i.id)])).toEqual([
      ['', ['y', 'v']],
      ['Adventure', ['z']],
      ['Mods', ['x', 'w']],
    ]);
  });
});

describe('library view', () => {
  const list = [
    summary('a', { name: 'zeta world', gameVersion: '1.20.1', loader: { kind: 'fabric' } }),
    summary('b', { name: 'Alpha 10', gameVersion: '1.21.4', group: 'Mods' }),
    summary('c', { name: 'alpha 9', gameVersion: '1.9.4', loader: { kind: 'fabric' }, group: 'Mods' }),
    summary('d', { name: 'Ünïcode 世界', gameVersion: '24w14a' }),
  ];
  const ids = (v: Partial<typeof ALL_INSTANCES>) =>
    libraryListing(list, { ...ALL_INSTANCES, ...v })
      .groups.flatMap((g) => g.items)
      .map((i) => i.id);

  it('searches names, keeps a loader and a group, and sorts inside each group', () => {
    // Ungrouped a and d come before the group "Mods" (b and c).
    const cases: [Partial<typeof ALL_INSTANCES>, string[]][] = [
      [{}, ['a', 'd', 'b', 'c']],
      [{ query: 'ALPHA' }, ['b', 'c']],
      [{ query: '世界' }, ['d']],
      [{ query: '  ' }, ['a', 'd', 'b', 'c']],
      [{ loader: 'fabric' }, ['a', 'c']],
      [{ group: 'Mods' }, ['b', 'c']],
      [{ group: '' }, ['a', 'd']],
      [{ loader: 'fabric', group: 'Mods', query: 'alpha' }, ['c']],
      // Names in the order people read them: 9 before 10, case aside.
      [{ sort: 'name' }, ['d', 'a', 'c', 'b']],
      // Newest game version first; 1.21.4 after 1.9.4 whatever the text says.
      [{ sort: 'version' }, ['d', 'a', 'b', 'c']],
    ];
    for (const [v, want] of cases) expect(ids(v), JSON.stringify(v)).toEqual(want);
    // The filters offer what the whole list has, whatever the view keeps.
    const shown = libraryListing(list, { ...ALL_INSTANCES, query: 'zeta' });
    expect([shown.count, shown.loaders, shown.allGroups]).toEqual([1, ['fabric', 'vanilla'], ['', 'Mods']]);
  });

  it('keeps the order the page opened with, new instances first', () => {
    const opened = openedOrder(list);
    expect(libraryListing(list, ALL_INSTANCES, opened).groups.flatMap((g) => g.items.map((i) => i.id))).toEqual(['a', 'd', 'b', 'c']);
    // The back end now lists c and d first (just played) and a new e.
    const later = [summary('e'), list[2], list[3], list[0], list[1]];
    expect(libraryListing(later, ALL_INSTANCES, opened).groups.flatMap((g) => g.items.map((i) => i.id))).toEqual(['e', 'a', 'd', 'b', 'c']);
    // Without the page's order, the back end's.
    expect(libraryListing(later, ALL_INSTANCES).groups.flatMap((g) => g.items.map((i) => i.id))).toEqual(['e', 'd', 'a', 'c', 'b']);
  });
});

describe('ring', () => {
  it('keeps the newest items in order once full', () => {
    const r = new Ring<number>(3);
    r.push(1, 2);
    expect(r.slice(0, 10)).toEqual([1, 2]);
    r.push(3, 4, 5);
    expect(r.slice(0, 3)).toEqual([3, 4, 5]);
    expect([r.length, r.total, r.at(0), r.at(3)]).toEqual([3, 5, 3, undefined]);
  });

  it('takes pushes that fill it, go round it more than once, and come after a clear', () => {
    // Each case: the pushes, then what the ring holds and its total.
    const cases: [number[][], number[], number][] = [
      [[[1, 2, 3, 4, 5, 6, 7, 8]], [4, 5, 6, 7, 8], 8],
      [[[1, 2], [3, 4, 5, 6], [7]], [3, 4, 5, 6, 7], 7],
      [[[1, 2, 3], [], [4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]], [10, 11, 12, 13, 14], 14],
    ];
    for (const [pushes, held, total] of cases) {
      const r = new Ring<number>(5);
      for (const p of pushes) r.push(...p);
      expect([r.slice(0, 9), r.total]).toEqual([held, total]);
    }
    const r = new Ring<number>(3);
    r.push(1, 2, 3, 4);
    r.clear();
    r.push(5, 6, 7, 8, 9);
    expect([r.slice(0, 9), r.length, r.at(0)]).toEqual([[7, 8, 9], 3, 7]);
  });
});

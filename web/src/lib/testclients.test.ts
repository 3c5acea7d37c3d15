import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { FEED_CAPACITY, STATS_CAPACITY, newFeed, reduceRun, secondsUntil, spawnRequest, testClients, testRunRequest, toolItems } from './testclients';
import type { ClientInfo, TestStatus } from './types';

const client = (id: string, over: Partial<ClientInfo> = {}): ClientInfo => ({
  dir: `/data/dev/clients/${id}`, fps: 5, heapMb: 1024, height: 480, id, lean: true, loadsPacks: false, minecraft: '1.21.4',
  name: id, sandbox: 'nice', startedAt: '2026-12-29T20:00:00Z', state: 'launching', target: 'lobby', width: 854, ...over,
});

describe('spawn request', () => {
  it.each([
    ['only the target, trimmed', { target: ' lobby ' }, { target: 'lobby' }],
    ['count and numbers from text', { target: 'lobby', count: '3', heapMb: '768', width: 640, height: '', timeoutSecs: '90' }, { target: 'lobby', count: 3, heapMb: 768, width: 640, timeoutSecs: 90 }],
    ['names win over a count', { target: '127.0.0.1:25565', count: 4, names: 'Alice, Bob\nCarol' }, { target: '127.0.0.1:25565', names: ['Alice', 'Bob', 'Carol'] }],
    ['lean false kept, unset left out', { target: 'lobby', lean: false, packs: 'load' as const }, { target: 'lobby', lean: false, packs: 'load' }],
    ['bad numbers left out', { target: 'lobby', count: '-1', heapMb: '1.5', width: 'wide' }, { target: 'lobby' }],
    ['texts trimmed, empty left out', { target: 'lobby', version: ' 1.21.4 ', backend: '  ', lean: null }, { target: 'lobby', version: '1.21.4' }],
  ])('%s', (_name, form, want) => {
    expect(spawnRequest(form)).toEqual(want);
  });
});

describe('run request', () => {
  it.each([
    ['a scenario by name', { source: 'scenario' as const, name: 'smoke', bots: '' }, { request: { name: 'smoke' } }],
    ['a file with overrides', { source: 'file' as const, file: '/w/tests/a.json', bots: '2', durationS: 30, server: ' lobby ' }, { request: { file: '/w/tests/a.json', bots: 2, durationS: 30, server: 'lobby' } }],
    ['pasted JSON', { source: 'json' as const, json: '{"server":"lobby","bots":1}' }, { request: { scenario: { server: 'lobby', bots: 1 } } }],
  ])('%s', (_name, form, want) => {
    expect(testRunRequest(form)).toEqual(want);
  });

  it('refuses pasted text that is not JSON, before sending', () => {
    const r = testRunRequest({ source: 'json', json: '{"server": ' });
    expect('jsonError' in r && r.jsonError.length > 0).toBe(true);
  });
});

describe('client store', () => {
  it('replaces the list, merges states and keeps a ring of figures', () => {
    testClients.replace([client('a', { pid: 10, error: 'old' }), client('b')]);
    testClients.state({ clientId: 'a', state: 'in_game', launchMs: 4200 });
    let s = get(testClients);
    expect(s.list.find((c) => c.id === 'a')).toMatchObject({ state: 'in_game', launchMs: 4200 });
    expect(s.list.find((c) => c.id === 'a')).not.toHaveProperty('pid');
    expect(s.list.find((c) => c.id === 'a')).not.toHaveProperty('error');
    expect(s.list.find((c) => c.id === 'b')!.state).toBe('launching');
    // A later state without a launch time keeps the one known.
    testClients.state({ clientId: 'a', state: 'disconnected', pid: 11 });
    expect(get(testClients).list[0]).toMatchObject({ state: 'disconnected', pid: 11, launchMs: 4200 });

    for (let t = 1; t <= STATS_CAPACITY + 5; t++) testClients.samples('a', [{ t, rssMb: t }]);
    // An old sample again (history arriving after events) doesn't go twice.
    testClients.samples('a', [{ t: 7 }]);
    s = get(testClients);
    expect(s.stats.a).toHaveLength(STATS_CAPACITY);
    expect(s.stats.a[0].t).toBe(6);
    expect(s.list[0].stats).toEqual({ t: STATS_CAPACITY + 5, rssMb: STATS_CAPACITY + 5 });
    // A replacing list drops the figures of clients that are gone.
    testClients.replace([client('b')]);
    expect(get(testClients).stats).toEqual({});
  });
});

const status = (over: Partial<TestStatus>): TestStatus => ({
  bots: [], canceling: false, dir: '/d', disconnects: 0, durationS: 5, id: 'r1', phase: 'spawning', scenario: 's', server: 'lobby', startedAt: '', startedMs: 1000, ...over,
});

describe('run reducer', () => {
  it('keeps the further status whatever order the event and the answer come in', () => {
    const answer = status({ phase: 'spawning' });
    const event = status({ phase: 'running', endsMs: 9000 });
    expect(reduceRun(reduceRun(null, answer), event)).toBe(event);
    expect(reduceRun(reduceRun(null, event), answer)).toBe(event);
    const done = status({ phase: 'done', verdict: 'passed' });
    expect(reduceRun(done, status({ phase: 'done' }))).toBe(done);
    expect(reduceRun(status({ phase: 'running' }), status({ phase: 'running', canceling: true })).canceling).toBe(true);
  });

  it('takes a newer run, not an older one', () => {
    const older = status({ id: 'r0', startedMs: 10, phase: 'done' });
    const current = status({ id: 'r1', startedMs: 20 });
    expect(reduceRun(current, older)).toBe(current);
    expect(reduceRun(older, current)).toBe(current);
  });
});

describe('countdown and feed', () => {
  it.each([
    [undefined, 0, undefined],
    [10_000, 0, 10],
    [10_000, 9_001, 1],
    [10_000, 12_000, 0],
  ])('ends at %s, now %s: %s s', (ends, now, want) => {
    expect(secondsUntil(ends, now)).toBe(want);
  });

  it('keeps the newest 500 calls, in order', () => {
    const feed = newFeed();
    for (let i = 0; i < FEED_CAPACITY + 20; i++) feed.push({ tool: `t${i}`, ok: true, ms: 1, t: i });
    expect(feed.length).toBe(FEED_CAPACITY);
    expect(feed.at(0)!.t).toBe(20);
    expect(feed.at(FEED_CAPACITY - 1)!.t).toBe(FEED_CAPACITY + 19);
  });

  it('shows a tool answer as its text and image items, and only pictures as images', () => {
    expect(toolItems({ content: [{ type: 'text', text: '<b>hi</b>' }, { type: 'image', mimeType: 'image/png', data: 'AAA=' }, { type: 'image', mimeType: 'text/html', data: 'PGI+' }] })).toEqual([
      { text: '<b>hi</b>' },
      { image: 'data:image/png;base64,AAA=' },
      { text: '{"type":"image","mimeType":"text/html","data":"PGI+"}' },
    ]);
  });
});

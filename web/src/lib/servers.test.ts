import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { overLimit } from './feedback';
import { codePoints, directoryLinkStore, LINK_LOOKUPS_PER_MINUTE, motdPiece, pingFailureText, pingStore, serverTimeKey, type PingResult, type PingState } from './servers';
import type { MinetricAnswer, TrackedServer } from './discover';

describe('motd runs', () => {
  it.each([
    [{ text: 'plain' }, { text: 'plain' }],
    [{ text: 'Gold', color: 'gold', bold: true }, { text: 'Gold', color: '#ffaa00', weight: 'bold' }],
    [{ text: 'hex', color: '#12AB9f', italic: true }, { text: 'hex', color: '#12ab9f', fontStyle: 'italic' }],
    [{ text: 'odd', color: 'url(x)' }, { text: 'odd' }],
    [{ text: 'u', underlined: true, strikethrough: true }, { text: 'u', decoration: 'underline line-through' }],
    [{ text: 's', strikethrough: true }, { text: 's', decoration: 'line-through' }],
    [{ text: 'a😀b', obfuscated: true }, { text: '▒▒▒' }],
    [{ text: 'two\nlines' }, { text: 'two\nlines' }],
    [{ text: '<img src=x onerror=alert(1)>' }, { text: '<img src=x onerror=alert(1)>' }],
  ])('%j', (run, want) => expect(motdPiece(run)).toEqual(want));
});

describe('serverTimeKey', () => {
  it.each([
    ['play.example.net', 'play.example.net'],
    ['  Play.Example.NET  ', 'play.example.net'],
    ['play.example.net:25565', 'play.example.net'],
    ['play.example.net:25566', 'play.example.net:25566'],
    ['Play.Example.net:25565?x=1', 'play.example.net'],
    ['host?ref=a:25565', 'host'],
    ['ÄRGER.example', 'Ärger.example'],
  ])('%s → %s', (address, key) => expect(serverTimeKey(address)).toBe(key));
});

describe('ping failures', () => {
  it.each([
    [{ errorCode: 'invalid', error: 'Invalid address' }, "This isn't a server address"],
    [{ errorCode: 'invalid', error: 'Invalid response' }, "The server's answer couldn't be read"],
    [{ errorCode: 'unknown_host', error: 'Unknown host' }, 'No server has this name'],
    [{ errorCode: 'unknown_host', error: "Can't resolve address" }, "The server's name couldn't be looked up"],
    [{ errorCode: 'refused', error: 'Offline' }, 'Offline'],
    [{ errorCode: 'offline', error: "Can't reach server" }, "Can't reach the server"],
    [{ errorCode: 'no_response' }, 'The server did not answer'],
    [{ errorCode: 'timeout' }, 'The server took too long to answer'],
  ])('%j', (p, want) => expect(pingFailureText(p)).toBe(want));
});

describe('ping store', () => {
  function deferred() {
    const calls: { address: string; resolve: (r: PingResult) => void }[] = [];
    const ping = (address: string) => new Promise<PingResult>((resolve) => calls.push({ address, resolve }));
    return { calls, ping };
  }

  it('keeps one call per address and puts answers out of order on their own rows', async () => {
    const d = deferred();
    const store = pingStore(d.ping, () => 0);
    const a1 = store.ping('a');
    const a2 = store.ping('a');
    void store.ping('b');
    expect(d.calls.map((c) => c.address)).toEqual(['a', 'b']);
    expect(a1).toBe(a2);
    d.calls[1].resolve({ address: 'b', online: true, latencyMs: 9 });
    d.calls[0].resolve({ address: 'a', online: false, errorCode: 'timeout' });
    await a1;
    const m = get(store);
    expect(m.get('a')).toEqual({ result: { address: 'a', online: false, errorCode: 'timeout' }, loading: false });
    expect(m.get('b')?.result?.latencyMs).toBe(9);
  });

  it('gives the rows of many answers in one update, and every change to a new subscriber', async () => {
    const d = deferred();
    const store = pingStore(d.ping, () => 0);
    const seen: Map<string, PingState>[] = [];
    const stop = store.subscribe((m) => seen.push(m));
    const all = ['a', 'b', 'c'].map((address) => store.ping(address));
    d.calls.forEach((c) => c.resolve({ address: c.address, online: true, latencyMs: 5 }));
    await Promise.all(all);
    // Still within the frame: nothing drawn yet, but `get` has every answer.
    expect(seen).toHaveLength(1);
    expect([...get(store).values()].map((s) => s.loading)).toEqual([false, false, false]);
    stop();

    const later = pingStore(d.ping, () => 0);
    const updates: Map<string, PingState>[] = [];
    const off = later.subscribe((m) => updates.push(m));
    const more = ['x', 'y'].map((address) => later.ping(address));
    d.calls.slice(3).forEach((c) => c.resolve({ address: c.address, online: false, errorCode: 'timeout' }));
    await Promise.all(more);
    await vi.waitFor(() => expect(updates.length).toBeGreaterThan(1));
    // The starts and the answers, all made before the frame, came as one update.
    expect(updates).toHaveLength(2);
    expect(updates[1].get('y')).toEqual({ result: { address: 'y', online: false, errorCode: 'timeout' }, loading: false });
    off();
  });

  it('reuses an answer for 15 s, then asks again', async () => {
    const d = deferred();
    let now = 1000;
    const store = pingStore(d.ping, () => now);
    const first = store.ping('a');
    d.calls[0].resolve({ address: 'a', online: true });
    await first;
    now += 14_999;
    await store.ping('a');
    expect(d.calls).toHaveLength(1);
    now += 1;
    void store.ping('a');
    expect(d.calls).toHaveLength(2);
    // The old answer stays shown while the new one runs.
    expect(get(store).get('a')).toEqual({ result: { address: 'a', online: true }, loading: true });
  });
});

describe('codePoints', () => {
  it('counts emoji as one each: 5,000 pass the feedback limit, 5,001 do not', () => {
    expect(codePoints('a😀')).toBe(2);
    expect(overLimit('😀'.repeat(5000))).toBe(false);
    expect(overLimit('😀'.repeat(5001))).toBe(true);
  });
});

describe('directory links', () => {
  const flush = () => new Promise((done) => setTimeout(done, 0));
  // A directory that answers when told, a clock, and sleeps that pass its time.
  function rig() {
    const r = {
      now: 1_000_000,
      calls: [] as { address: string; resolve(a: MinetricAnswer<TrackedServer | null>): void; reject(e: unknown): void }[],
      slept: [] as number[],
      // How many calls had been made at each sleep.
      sleptAt: [] as number[],
      inFlight: 0,
      most: 0,
    };
    const find = (address: string) =>
      new Promise<MinetricAnswer<TrackedServer | null>>((resolve, reject) => {
        r.inFlight++;
        r.most = Math.max(r.most, r.inFlight);
        const end = () => r.inFlight--;
        r.calls.push({ address, resolve: (a) => (end(), resolve(a)), reject: (e) => (end(), reject(e)) });
      });
    const sleep = async (ms: number) => {
      r.slept.push(ms);
      r.sleptAt.push(r.calls.length);
      r.now += ms;
    };
    const store = directoryLinkStore(find, () => r.now, sleep);
    const read = (id: string | null, at = r.now) => ({ data: id ? ({ id } as TrackedServer) : null, fetchedAt: new Date(at).toISOString() });
    return { r, store, read };
  }

  it('asks one address at a time, keys by address, and asks nothing twice', async () => {
    const { r, store, read } = rig();
    store.want('Play.Example.net:25565');
    store.want('play.example.net');
    store.want('other.example');
    await flush();
    expect(r.calls.map((c) => c.address)).toEqual(['Play.Example.net:25565']);
    r.calls[0].resolve(read('play-example'));
    await flush();
    expect(r.calls.map((c) => c.address)).toEqual(['Play.Example.net:25565', 'other.example']);
    r.calls[1].resolve(read(null));
    await flush();
    expect(r.most).toBe(1);
    expect(get(store)).toEqual(new Map([['play.example.net', 'play-example'], ['other.example', null]]));
    store.want('PLAY.example.net');
    await flush();
    expect(r.calls).toHaveLength(2);
  });

  it('forgets rows that leave the view before their turn', async () => {
    const { r, store, read } = rig();
    for (const a of ['a.example', 'b.example', 'c.example']) store.want(a);
    store.drop('b.example');
    await flush();
    r.calls[0].resolve(read(null));
    await flush();
    expect(r.calls.map((c) => c.address)).toEqual(['a.example', 'c.example']);
  });

  it("spends at most the minute's share on fresh reads; cached answers don't count", async () => {
    const { r, store, read } = rig();
    const addresses = Array.from({ length: LINK_LOOKUPS_PER_MINUTE + 3 }, (_, i) => `s${i}.example`);
    for (const a of addresses) store.want(a);
    // Two answers from the back end's copy of an earlier day, then fresh ones.
    for (let i = 0; i < addresses.length; i++) {
      await flush();
      expect(r.calls).toHaveLength(i + 1);
      r.calls[i].resolve(read(`id-${i}`, i < 2 ? r.now - 3_600_000 : r.now));
    }
    await flush();
    // The share was spent by the fresh reads after the two copies; the next waited for the oldest to age out.
    expect(r.slept).toEqual([60_000]);
    expect(r.sleptAt).toEqual([LINK_LOOKUPS_PER_MINUTE + 2]);
    expect(get(store).get(`s${addresses.length - 1}.example`)).toBe(`id-${addresses.length - 1}`);
  });

  it("waits out the directory's pacing and asks the same address again", async () => {
    const { r, store, read } = rig();
    store.want('a.example');
    store.want('b.example');
    await flush();
    r.calls[0].reject({ code: 'minetric_rate_limited', message: 'Wait', params: { seconds: 42 } });
    await flush();
    expect(r.slept).toEqual([42_000]);
    expect(r.calls.map((c) => c.address)).toEqual(['a.example', 'a.example']);
    // A copy served because pacing refused the request is used, and waited after too.
    r.calls[1].resolve({ ...read('a-id'), stale: { code: 'minetric_rate_limited', message: 'Wait', params: { seconds: 7 } } });
    await flush();
    expect(get(store).get('a.example')).toBe('a-id');
    expect(r.slept).toEqual([42_000, 7_000]);
    expect(r.calls.map((c) => c.address)).toEqual(['a.example', 'a.example', 'b.example']);
  });

  it('leaves a failed look-up alone for a minute, then tries again', async () => {
    const { r, store, read } = rig();
    store.want('a.example');
    await flush();
    r.calls[0].reject({ code: 'network', message: 'The directory could not be reached.' });
    await flush();
    expect(get(store).has('a.example')).toBe(false);
    store.want('a.example');
    await flush();
    expect(r.calls).toHaveLength(1);
    r.now += 60_000;
    store.want('a.example');
    await flush();
    expect(r.calls).toHaveLength(2);
    r.calls[1].resolve(read('a-id'));
    await flush();
    expect(get(store).get('a.example')).toBe('a-id');
  });
});

import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { overLimit } from './feedback';
import { codePoints, motdPiece, pingFailureText, pingStore, serverTimeKey, type PingResult } from './servers';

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

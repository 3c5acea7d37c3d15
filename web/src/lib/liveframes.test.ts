import { describe, expect, it } from 'vitest';
import { decodeFrame } from './liveframes';

describe('frames', () => {
  it('reads the 8-byte big-endian time, then the picture', () => {
    const t = 1767038400123;
    const bytes = new Uint8Array(8 + 3);
    new DataView(bytes.buffer).setBigUint64(0, BigInt(t), false);
    bytes.set([0xff, 0xd8, 0xff], 8);
    const f = decodeFrame(btoa(String.fromCharCode(...bytes)))!;
    expect(f.t).toBe(t);
    expect([...f.picture]).toEqual([0xff, 0xd8, 0xff]);
  });

  it.each([['short', btoa('1234567')], ['not base64', '%%%']])('refuses a %s frame', (_n, b64) => {
    expect(decodeFrame(b64)).toBeNull();
  });
});

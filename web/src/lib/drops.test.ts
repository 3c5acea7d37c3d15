import { describe, expect, it } from 'vitest';
import { routeFileDrop } from './drops';

// A page with drop zones at fixed points: what lies under a point, and the
// zone it belongs to.
function page(zones: Record<string, { x: [number, number]; name: string }>) {
  const got: { zone: string; paths: string[] }[] = [];
  const zone = (name: string) => ({
    dataset: { drop: name },
    dispatchEvent(e: Event) {
      got.push({ zone: name, paths: (e as CustomEvent<string[]>).detail });
      return true;
    },
  });
  const doc = {
    elementFromPoint(x: number) {
      const hit = Object.values(zones).find((z) => x >= z.x[0] && x < z.x[1]);
      return { closest: () => (hit ? zone(hit.name) : null) };
    },
  };
  return { doc: doc as unknown as Document, got };
}

describe('file drops', () => {
  it('go to the zone under their point, and nowhere when none is there', () => {
    const { doc, got } = page({ content: { x: [100, 500], name: 'content' }, skins: { x: [600, 800], name: 'skins' } });
    expect(routeFileDrop({ paths: ['/a/mod.jar', '/a/pack.zip'], x: 300, y: 10 }, doc)?.dataset.drop).toBe('content');
    expect(routeFileDrop({ paths: ['/a/skin.png'], x: 700, y: 10 }, doc)?.dataset.drop).toBe('skins');
    // Between the zones: no zone takes it (the shell then says where files go).
    expect(routeFileDrop({ paths: ['/a/x.jar'], x: 550, y: 10 }, doc)).toBeNull();
    expect(got).toEqual([
      { zone: 'content', paths: ['/a/mod.jar', '/a/pack.zip'] },
      { zone: 'skins', paths: ['/a/skin.png'] },
    ]);
  });
});

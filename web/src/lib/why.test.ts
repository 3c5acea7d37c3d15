import { describe, expect, it } from 'vitest';
import { errorText, phrase, whyText } from './phrases';
import type { Why } from './types';

const X = { name: 'X' };
const X21 = { name: 'X', version: '2.1' };
const Y = { name: 'Y' };
const Y0410 = { name: 'Y', version: '0.4.10' };

describe('whyText', () => {
  it('words each of the fifteen reasons', () => {
    const cases: [Why, string][] = [
      [{ code: 'breaks', mod: X, other: Y }, "X won't run with Y."],
      [{ code: 'conflicts', mod: X, other: Y }, "X doesn't work well with Y."],
      [{ code: 'needs', mod: X, dependency: 'Y' }, "X needs Y, which isn't installed."],
      [{ code: 'needsTurnedOff', mod: X21, dependency: 'Y' }, 'X 2.1 needs Y, which is turned off.'],
      [
        { code: 'needsUnavailable', mod: X, dependency: 'Y', minecraft: '1.21.4', loader: 'neoforge' },
        'X needs Y, which has no version for Minecraft 1.21.4 with NeoForge yet.',
      ],
      [{ code: 'needsUnfit', mod: X, dependency: 'Y' }, "X needs Y, which won't run with your other mods."],
      [{ code: 'incompatible', mod: X, other: Y0410 }, 'Modrinth lists X as incompatible with Y 0.4.10.'],
      [{ code: 'duplicate', mod: X21, other: 'x-2.0.jar' }, 'X 2.1 is already installed (x-2.0.jar).'],
      [{ code: 'sameMod', mod: 'a.jar', other: 'b.jar', id: 'sodium' }, 'a.jar and b.jar are the same mod (sodium): keep one.'],
      [{ code: 'packDropped', mod: X, dependency: 'Y' }, 'X needs Y, which this version of the modpack no longer has.'],
      [{ code: 'noVersion', minecraft: '1.21.4', loader: 'neoforge' }, 'No version for Minecraft 1.21.4 with NeoForge yet.'],
      [{ code: 'noRelease', minecraft: '1.21.4', loader: 'quilt' }, 'No release for Minecraft 1.21.4 with Quilt yet.'],
      [{ code: 'doesntFit' }, "It doesn't fit the rest of your mods."],
      [{ code: 'noLoader', minecraft: '1.20.1' }, "Minecraft 1.20.1 without a loader doesn't run mods."],
      [{ code: 'notMadeFor', loader: 'fabric' }, "It isn't made for Fabric."],
    ];
    expect(new Set(cases.map(([w]) => w.code)).size).toBe(15);
    for (const [why, want] of cases) expect(whyText(why), why.code).toBe(want);
  });

  it('words the predicates and the optional parts', () => {
    const cases: [Why, string][] = [
      // The range comes with one blank, only when there is one.
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'atLeast', version: '0.5' } }, "X needs Y 0.5 or newer, which isn't installed."],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'atLeast', version: '0.5' }, found: '0.4.10' }, 'X needs Y 0.5 or newer, not 0.4.10.'],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'exactly', version: '1.2' }, found: '1.1' }, 'X needs Y 1.2, not 1.1.'],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'above', version: '1' } }, "X needs Y newer than 1, which isn't installed."],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'atMost', version: '2' } }, "X needs Y 2 or older, which isn't installed."],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'below', version: '3' } }, "X needs Y older than 3, which isn't installed."],
      [{ code: 'needs', mod: X, dependency: 'Y', range: { op: 'written', any: ['1.x', '2.x'] } }, "X needs Y 1.x or 2.x, which isn't installed."],
      // A clash shows the refused versions only when it needs nothing.
      [{ code: 'breaks', mod: X, other: Y, refused: { op: 'atLeast', version: '0.6' } }, "X won't run with Y 0.6 or newer."],
      [{ code: 'breaks', mod: X, other: Y0410, needs: { op: 'above', version: '0.5' } }, "X won't run with Y 0.4.10 (it needs a version newer than 0.5)."],
      [{ code: 'breaks', mod: X, other: Y, needs: { op: 'below', version: '2.0' } }, "X won't run with Y (it needs a version older than 2.0)."],
      [{ code: 'conflicts', mod: X, other: Y, needs: { op: 'atLeast', version: '2.0' } }, "X doesn't work well with Y (it needs 2.0 or newer)."],
      [
        { code: 'breaks', mod: X, other: Y, needs: { op: 'above', version: '2.0' }, module: 'Z', refused: { op: 'below', version: '1' } },
        "X won't run with Y (it needs Z newer than 2.0).",
      ],
      [{ code: 'noVersion', mod: 'Sodium', minecraft: '1.21.4', loader: 'forge' }, 'Sodium has no version for Minecraft 1.21.4 with Forge yet.'],
      [{ code: 'notMadeFor', loader: 'vanilla' }, "It isn't made for Vanilla."],
      // A nested reason ends the sentence with its own full stop, to any depth.
      [{ code: 'needsUnfit', mod: X, dependency: 'Y', because: { code: 'breaks', mod: Y, other: { name: 'Z' } } }, "X needs Y, which won't run with your other mods: Y won't run with Z."],
      [
        { code: 'needsUnfit', mod: X, dependency: 'Y', because: { code: 'needsUnfit', mod: Y, dependency: 'Z', because: { code: 'doesntFit' } } },
        "X needs Y, which won't run with your other mods: Y needs Z, which won't run with your other mods: It doesn't fit the rest of your mods.",
      ],
    ];
    for (const [why, want] of cases) expect(whyText(why)).toBe(want);
  });

  it('reads a code it does not know as words, never as markup or a raw key', () => {
    expect(whyText({ code: 'tooShiny', mod: { name: 'Glint' } } as unknown as Why)).toBe('Too shiny: Glint');
    expect(whyText({ code: 'tooShiny' } as unknown as Why)).toBe('Too shiny');
  });
});

describe('content words', () => {
  it('titles the moves and falls back to the message when a param is missing', () => {
    expect(phrase({ code: 'retarget', params: { minecraft: '1.21.1' } })).toBe('Moving to Minecraft 1.21.1');
    expect(phrase({ code: 'retargetUndo' })).toBe('Undoing the version change');
    expect(phrase({ code: 'updateFiles', params: { count: 3 } })).toBe('Updating 3 files');
    expect(errorText({ code: 'content_name_taken', message: 'm', params: { file: 'a.jar.disabled' } })).toBe('A file named "a.jar.disabled" is already there.');
    expect(errorText({ code: 'content_incompatible', message: "X doesn't work together with Y.", params: { mod: 'X' } })).toBe("X doesn't work together with Y.");
  });
});

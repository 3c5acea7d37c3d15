import { describe, expect, it } from 'vitest';
import { capeBox, playerModel, type Box } from './skin3d';

function face(boxes: Box[], part: string, name: string, outer = false) {
  const f = boxes.find((b) => b.part === part && b.outer === outer)?.faces.find((x) => x.name === name);
  return f && [f.u, f.v, f.w, f.h, f.mirror];
}

describe('player model of a skin texture', () => {
  // Each case names a face of a layout and the texture rectangle it must
  // show: the spots where a wrong offset shows the wrong body part.
  const cases: [string, 'classic' | 'slim', number, string, string, boolean, (number | boolean)[]][] = [
    ['head front', 'classic', 64, 'head', 'front', false, [8, 8, 8, 8, false]],
    ['hat back', 'classic', 64, 'head', 'back', true, [56, 8, 8, 8, false]],
    ['head top', 'classic', 64, 'head', 'top', false, [8, 0, 8, 8, false]],
    ['body front', 'classic', 64, 'body', 'front', false, [20, 20, 8, 12, false]],
    ['jacket front', 'classic', 64, 'body', 'front', true, [20, 36, 8, 12, false]],
    ['right arm front', 'classic', 64, 'rightArm', 'front', false, [44, 20, 4, 12, false]],
    ['left arm front', 'classic', 64, 'leftArm', 'front', false, [36, 52, 4, 12, false]],
    ['left sleeve left side', 'classic', 64, 'leftArm', 'left', true, [56, 52, 4, 12, false]],
    ['left leg front', 'classic', 64, 'leftLeg', 'front', false, [20, 52, 4, 12, false]],
    ['left trouser front', 'classic', 64, 'leftLeg', 'front', true, [4, 52, 4, 12, false]],
    ['slim right arm front', 'slim', 64, 'rightArm', 'front', false, [44, 20, 3, 12, false]],
    ['slim right arm back', 'slim', 64, 'rightArm', 'back', false, [51, 20, 3, 12, false]],
    ['slim left arm left side', 'slim', 64, 'leftArm', 'left', false, [39, 52, 4, 12, false]],
    ['old layout: left arm is the right one mirrored', 'classic', 32, 'leftArm', 'front', false, [44, 20, 4, 12, true]],
    ['old layout: its outer side is the right arm’s', 'classic', 32, 'leftArm', 'left', false, [40, 20, 4, 12, true]],
    ['old layout: left leg front', 'classic', 32, 'leftLeg', 'front', false, [4, 20, 4, 12, true]],
  ];
  for (const [name, variant, height, part, f, outer, want] of cases)
    it(name, () => expect(face(playerModel(variant, height), part, f, outer)).toEqual(want));

  it('has outer layers on every part of the 64×64 layout, only the hat on the old one', () => {
    const count = (boxes: Box[]) => [boxes.length, boxes.filter((b) => b.outer).map((b) => b.part)];
    expect(count(playerModel('classic', 64))).toEqual([12, ['head', 'body', 'rightArm', 'leftArm', 'rightLeg', 'leftLeg']]);
    expect(count(playerModel('classic', 32))).toEqual([7, ['head']]);
  });

  it('puts slim arms against the body', () => {
    const x = (v: 'classic' | 'slim') => playerModel(v, 64).find((b) => b.part === 'leftArm')!.center[0];
    expect([x('classic'), x('slim')]).toEqual([6, 5.5]);
  });

  it('hangs the cape behind the body, its drawn side facing away', () => {
    const cape = capeBox();
    expect(face([cape], 'cape', 'back')).toEqual([1, 1, 10, 16, false]);
    expect(face([cape], 'cape', 'front')).toEqual([12, 1, 10, 16, false]);
    expect(face([cape], 'cape', 'left')).toEqual([0, 1, 1, 16, false]);
    // Just behind the body (4 deep), from the shoulders down.
    const body = playerModel('classic', 64).find((b) => b.part === 'body')!;
    expect(cape.center[2] + cape.size[2] / 2).toBe(body.center[2] - body.size[2] / 2);
    expect(cape.center[1] - cape.size[1] / 2).toBe(body.center[1] - body.size[1] / 2);
  });
});

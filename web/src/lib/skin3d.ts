// The player model of a skin texture, for the 3D preview: six boxes (head,
// body, arms, legs) and their outer layers, each face cut from the texture.
// Sizes and places are in texture pixels; the model's origin is the middle
// of the body, y grows downwards, the player faces +z (the viewer).

export type FaceName = 'front' | 'back' | 'right' | 'left' | 'top' | 'bottom';

export interface Face {
  name: FaceName;
  // The rectangle of the texture the face shows.
  u: number;
  v: number;
  w: number;
  h: number;
  // Shown mirrored: the left limbs of an old 64×32 texture reuse the right ones.
  mirror: boolean;
}

export interface Box {
  part: string;
  outer: boolean;
  size: [number, number, number];
  center: [number, number, number];
  faces: Face[];
}

// The faces of a box of `size` whose texture block starts at (u, v), in the
// usual layout: top and bottom above, then right, front, left and back.
function faces(u: number, v: number, [w, h, d]: [number, number, number], mirror: boolean): Face[] {
  const f = (name: FaceName, fu: number, fv: number, fw: number, fh: number): Face => ({ name, u: fu, v: fv, w: fw, h: fh, mirror });
  const list = [
    f('top', u + d, v, w, d),
    f('bottom', u + d + w, v, w, d),
    f('right', u, v + d, d, h),
    f('front', u + d, v + d, w, h),
    f('left', u + d + w, v + d, d, h),
    f('back', u + d + w + d, v + d, w, h),
  ];
  if (!mirror) return list;
  // A mirrored limb shows its right side where the left one would be.
  return list.map((x) => (x.name === 'right' ? { ...x, name: 'left' } : x.name === 'left' ? { ...x, name: 'right' } : x));
}

interface Part {
  part: string;
  size: [number, number, number];
  center: [number, number, number];
  inner: [number, number];
  outer?: [number, number];
  // Where an old 64×32 texture has none: the part it mirrors.
  legacyFrom?: string;
}

// `height` is the texture's height: 64, or 32 for the old layout without
// left limbs and outer layers below the head.
export function playerModel(variant: 'classic' | 'slim', height: number): Box[] {
  const arm = variant === 'slim' ? 3 : 4;
  const armX = 4 + arm / 2;
  const parts: Part[] = [
    { part: 'head', size: [8, 8, 8], center: [0, -10, 0], inner: [0, 0], outer: [32, 0] },
    { part: 'body', size: [8, 12, 4], center: [0, 0, 0], inner: [16, 16], outer: [16, 32] },
    // The player's right side is on the viewer's left.
    { part: 'rightArm', size: [arm, 12, 4], center: [-armX, 0, 0], inner: [40, 16], outer: [40, 32] },
    { part: 'leftArm', size: [arm, 12, 4], center: [armX, 0, 0], inner: [32, 48], outer: [48, 48], legacyFrom: 'rightArm' },
    { part: 'rightLeg', size: [4, 12, 4], center: [-2, 12, 0], inner: [0, 16], outer: [0, 32] },
    { part: 'leftLeg', size: [4, 12, 4], center: [2, 12, 0], inner: [16, 48], outer: [0, 48], legacyFrom: 'rightLeg' },
  ];
  const legacy = height < 64;
  const boxes: Box[] = [];
  for (const p of parts) {
    const from = legacy && p.legacyFrom ? parts.find((x) => x.part === p.legacyFrom)! : p;
    const mirror = from !== p;
    boxes.push({ part: p.part, outer: false, size: p.size, center: p.center, faces: faces(...from.inner, p.size, mirror) });
    // The old layout has only the head's outer layer.
    if (from.outer && (!legacy || p.part === 'head'))
      boxes.push({ part: p.part, outer: true, size: p.size, center: p.center, faces: faces(...from.outer, p.size, mirror) });
  }
  return boxes;
}

// The cape, from a cape texture in the 64×32 layout: a 10×16×1 box hanging
// from the shoulders behind the body. It faces away from the player, so the
// texture's front (the side drawn as seen from behind) is the model's back
// and its sides swap too.
export function capeBox(): Box {
  const turned: Record<FaceName, FaceName> = { front: 'back', back: 'front', left: 'right', right: 'left', top: 'top', bottom: 'bottom' };
  return {
    part: 'cape',
    outer: false,
    size: [10, 16, 1],
    center: [0, 2, -2.5],
    faces: faces(0, 0, [10, 16, 1], false).map((f) => ({ ...f, name: turned[f.name] })),
  };
}

// The loaders an instance can run on, in the order the pickers of a loader
// show them.
import type { Holds, Same } from './sametype';
import type { LoaderKind } from './types';

export const LOADERS = ['vanilla', 'fabric', 'quilt', 'neoforge', 'forge'] as const satisfies readonly LoaderKind[];
export type ListsEveryLoader = Holds<Same<(typeof LOADERS)[number], LoaderKind>>;

// The loaders mods are made for (a search's loader filter).
export const MOD_LOADERS: LoaderKind[] = LOADERS.filter((l) => l !== 'vanilla');

// The loader each was forked from.
const FORKED_FROM: Partial<Record<LoaderKind, LoaderKind>> = { quilt: 'fabric', neoforge: 'forge' };

// The new instance dialog's buttons: each loader followed by its forks, so
// Forge comes before NeoForge there.
export const LOADERS_BY_LINE: LoaderKind[] = LOADERS.filter((l) => !FORKED_FROM[l]).flatMap((l) => [
  l,
  ...LOADERS.filter((f) => FORKED_FROM[f] === l),
]);

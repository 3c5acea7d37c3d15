// Builders for command arguments whose form has rules of its own.
import type { CreateInstance, LaunchOptions, LoaderKind, QuickPlay } from './types';

// `launch` always needs its options object, `{}` for the defaults.
export function launchOptions(
  o: { quickPlay?: QuickPlay | null; ignoreHealth?: boolean; accountId?: string | null; src?: string | null } = {},
): LaunchOptions {
  const out: LaunchOptions = {};
  if (o.quickPlay) out.quickPlay = o.quickPlay;
  if (o.src) out.join = { src: o.src };
  if (o.ignoreHealth) out.ignoreHealth = true;
  if (o.accountId) out.accountId = o.accountId;
  return out;
}

// The new-instance form as `instance_create` wants it: vanilla goes without a
// loader, a loader without a chosen version lets the install pick the latest,
// a blank group is left out.
export function createSpec(form: {
  name: string;
  gameVersion: string;
  loader: LoaderKind;
  loaderVersion?: string | null;
  group?: string;
  icon?: string | null;
}): CreateInstance {
  const spec: CreateInstance = { name: form.name, gameVersion: form.gameVersion };
  if (form.loader !== 'vanilla') {
    spec.loader = form.loaderVersion ? { kind: form.loader, version: form.loaderVersion } : { kind: form.loader };
  }
  if (form.group && form.group.trim()) spec.group = form.group;
  if (form.icon) spec.icon = form.icon;
  return spec;
}

// Names are checked by the back end; the page only mirrors the length rule so
// the field can warn while typing (Unicode scalar values, trimmed).
export const NAME_MAX = 64;
export function nameLength(name: string): number {
  return [...name.trim()].length;
}

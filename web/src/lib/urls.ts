// The only places that know the URL forms of the launcher's file schemes.
// Only paths the back end hands out (instance icons, screenshots, world
// icons, cached icons) may go through `assetUrl`: the scheme refuses others.

export function assetUrl(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

// A screenshot's thumbnail; `takenAt` keys the cached picture, so a newer
// screenshot under the same name gets a new URL.
export function thumbUrl(path: string, takenAt: string): string {
  return 'vthumb://localhost/' + encodeURIComponent(path) + '?v=' + encodeURIComponent(takenAt);
}

// Built-in pictures for the stored `icon` names: colours dark enough for a
// white letter on them.
export const BUILT_IN_ICONS: Record<string, string> = {
  grass: '#3d6b22',
  stone: '#5c5e64',
  diamond: '#1d7a80',
  redstone: '#a3231a',
  gold: '#8a6400',
};

export function iconColour(icon: string | undefined, id: string): string {
  if (icon && BUILT_IN_ICONS[icon]) return BUILT_IN_ICONS[icon];
  let h = 0;
  for (const c of id) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return `hsl(${h % 360} 45% 42%)`;
}

// Files dropped on the window from other programs. The page gets no paths
// from a drop, so the desktop layer sends them with the drop's point, and
// they go to the drop zone (an element marked `data-drop`) under it as a
// `filedrop` event whose detail is the paths. The page's own drop handling
// is turned off, so a dropped file never replaces the page.
import type { FileDrop } from './types';

export type { FileDrop };

export const FILE_DROP_EVENT = 'filedrop';

// The zone that took the drop, or null when none lies under its point.
export function routeFileDrop(drop: FileDrop, doc: Document = document): HTMLElement | null {
  const zone = doc.elementFromPoint(drop.x, drop.y)?.closest<HTMLElement>('[data-drop]') ?? null;
  zone?.dispatchEvent(new CustomEvent<string[]>(FILE_DROP_EVENT, { detail: drop.paths }));
  return zone;
}

// Keeps the web view from opening a dropped file in place of the page.
export function holdPageDrops(target: Window = window): () => void {
  const stop = (e: DragEvent) => e.preventDefault();
  target.addEventListener('dragover', stop);
  target.addEventListener('drop', stop);
  return () => {
    target.removeEventListener('dragover', stop);
    target.removeEventListener('drop', stop);
  };
}

// Whether a drag over a zone carries files from outside the page.
export function carriesFiles(e: DragEvent): boolean {
  return !!e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files');
}

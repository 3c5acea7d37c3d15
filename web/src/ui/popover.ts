// What closes a popover or a menu, as an attachment on its element: Escape,
// and, given `inside` (its trigger, the box around it), a press outside the
// element and those. The press that opened it is let through first: a
// popover closed before then never listens, its element being gone.
import type { Attachment } from 'svelte/attachments';

export function closesOn(onclose: () => void, inside?: () => (Node | null | undefined)[]): Attachment<HTMLElement> {
  return (el) => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onclose();
    const away = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!el.contains(target) && !inside?.().some((n) => n?.contains(target))) onclose();
    };
    window.addEventListener('keydown', onKey);
    const listen = inside ? setTimeout(() => window.addEventListener('mousedown', away)) : undefined;
    return () => {
      clearTimeout(listen);
      window.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', onKey);
    };
  };
}

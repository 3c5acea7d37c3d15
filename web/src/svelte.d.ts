declare module '*.svelte' {
  import type { Component } from 'svelte';
  const component: Component<any>;
  export default component;
}

// The runtime's own setter of a delegated event's handler, which
// lib/phrases.ts hands the built markup as `_C` (vite.config.ts).
declare module 'svelte/internal/client' {
  export function delegated(event: string, element: Element, handler?: EventListener): void;
}

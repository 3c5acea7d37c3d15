// Where a live view's frames are drawn: by a worker of the view's own, on
// the canvas handed over to it, so that decoding and drawing leave the
// page's thread free; by the page itself where that can't be (no
// OffscreenCanvas, or a worker that doesn't load or can't draw).
import { drawFrame } from './liveframes';

export interface Painter {
  // Who draws: the view's worker or the page.
  kind: 'worker' | 'page';
  // The frame's time once drawn (null for a frame without a picture);
  // rejects when it couldn't be drawn.
  draw(b64: string): Promise<number | null>;
  close(): void;
}

// How long the worker may take to load before the page draws instead.
export const WORKER_START_MS = 5000;

function pagePainter(canvas: HTMLCanvasElement): Painter {
  return { kind: 'page', draw: (b64) => drawFrame(canvas, b64), close() {} };
}

export function startPainter(canvas: HTMLCanvasElement): Promise<Painter> {
  if (typeof Worker === 'undefined' || typeof canvas.transferControlToOffscreen !== 'function') return Promise.resolve(pagePainter(canvas));
  let worker: Worker;
  try {
    worker = new Worker(new URL('./liveworker.ts', import.meta.url));
  } catch {
    return Promise.resolve(pagePainter(canvas));
  }
  const pending = new Map<number, { resolve: (t: number | null) => void; reject: (e: Error) => void }>();
  let seq = 0;
  let broken: string | null = null;
  const stop = (reason: string) => {
    worker.terminate();
    broken = reason;
    for (const p of pending.values()) p.reject(new Error(reason));
    pending.clear();
  };
  const painter: Painter = {
    kind: 'worker',
    draw(b64) {
      if (broken) return Promise.reject(new Error(broken));
      const id = ++seq;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage({ seq: id, frame: b64 });
      });
    },
    close: () => stop('the live view was closed'),
  };
  return new Promise((done) => {
    let settled = false;
    // Before the canvas is handed over, the page can still draw on it.
    const fallBack = () => {
      if (settled) return;
      settled = true;
      clearTimeout(late);
      worker.terminate();
      done(pagePainter(canvas));
    };
    const late = setTimeout(fallBack, WORKER_START_MS);
    worker.onerror = (e) => {
      e.preventDefault();
      if (!settled) fallBack();
      else stop(e.message || 'the live view stopped drawing');
    };
    worker.onmessage = (e) => {
      const m = e.data as { ready?: boolean; seq: number; t?: number | null; error?: string };
      if (m.ready !== undefined) {
        if (settled) return;
        if (!m.ready) return fallBack();
        try {
          const offscreen = canvas.transferControlToOffscreen();
          worker.postMessage({ canvas: offscreen }, [offscreen]);
        } catch {
          return fallBack();
        }
        settled = true;
        clearTimeout(late);
        done(painter);
        return;
      }
      const p = pending.get(m.seq);
      pending.delete(m.seq);
      if (m.error !== undefined) p?.reject(new Error(m.error));
      else p?.resolve(m.t ?? null);
    };
  });
}

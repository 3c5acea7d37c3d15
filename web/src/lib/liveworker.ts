// The live view's worker: draws each frame it is sent onto the canvas the
// page handed over, then says so (with the frame's time, or why not).
import { drawFrame } from './liveframes';

interface Scope {
  onmessage: ((e: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
}
const scope = self as unknown as Scope;
let canvas: OffscreenCanvas | null = null;

scope.onmessage = async (e) => {
  const m = e.data as { canvas?: OffscreenCanvas; seq?: number; frame?: string };
  if (m.canvas) {
    canvas = m.canvas;
    return;
  }
  try {
    const t = canvas && m.frame !== undefined ? await drawFrame(canvas, m.frame) : null;
    scope.postMessage({ seq: m.seq, t });
  } catch (err) {
    scope.postMessage({ seq: m.seq, error: String(err) });
  }
};
// Loaded: whether it can draw here (the page hands over its canvas only then).
let ready = false;
try {
  ready = typeof createImageBitmap === 'function' && !!new OffscreenCanvas(1, 1).getContext('2d');
} catch {
  // No OffscreenCanvas in workers: the page draws.
}
scope.postMessage({ ready });

// A test client's live-view frames: each is base64 of an 8-byte big-endian
// time (Unix milliseconds), then the picture's bytes. Drawn onto a canvas
// of the picture's size, by the page or by the live view's worker.

export function decodeFrame(b64: string): { t: number; picture: Uint8Array } | null {
  let bin: string;
  try {
    bin = atob(b64);
  } catch {
    return null;
  }
  if (bin.length < 8) return null;
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  const t = Number(new DataView(bytes.buffer).getBigUint64(0, false));
  return { t, picture: bytes.subarray(8) };
}

// The picture's type from its first bytes (Steward sends JPEG or PNG).
export function pictureType(p: Uint8Array): string {
  if (p[0] === 0x89 && p[1] === 0x50) return 'image/png';
  if (p[0] === 0x52 && p[1] === 0x49) return 'image/webp';
  return 'image/jpeg';
}

// Draws the frame and gives its time; null for a frame that carries no
// picture. Rejects when the picture can't be decoded.
export async function drawFrame(canvas: HTMLCanvasElement | OffscreenCanvas, b64: string): Promise<number | null> {
  const f = decodeFrame(b64);
  if (!f) return null;
  const bitmap = await createImageBitmap(new Blob([f.picture as BlobPart], { type: pictureType(f.picture) }));
  try {
    if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
    if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
    const context = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!context) throw new Error('the canvas has no 2D context');
    context.drawImage(bitmap, 0, 0);
  } finally {
    bitmap.close();
  }
  return f.t;
}

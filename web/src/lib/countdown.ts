// Seconds left of a device code, from when the code arrived.
export function secondsLeft(expiresIn: number, receivedAt: number, now: number): number {
  // A clock read before the code arrived counts as no time passed.
  return Math.max(0, Math.ceil(expiresIn - Math.max(0, now - receivedAt) / 1000));
}

export function formatCountdown(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}

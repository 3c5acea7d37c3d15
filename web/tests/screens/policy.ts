// The content security policy the launcher serves the page with (its own
// configuration holds the same directives), so the screen tests load the
// bundle under the same limits.
export const CONTENT_SECURITY_POLICY = [
  "base-uri 'none'",
  "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost",
  "default-src 'self'",
  "font-src 'self' data:",
  "form-action 'none'",
  "frame-src 'none'",
  "img-src 'self' asset: http://asset.localhost vthumb: http://vthumb.localhost https: data: blob:",
  "media-src 'self' asset: http://asset.localhost",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join('; ');

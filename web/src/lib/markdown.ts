// A project's Markdown (and the HTML Modrinth bodies hold) as markup that
// can't run anything: no script, style, frame, form or event attribute;
// links only to web pages, opened outside the launcher; pictures only over
// https.
import DOMPurify from 'dompurify';
import { marked } from 'marked';

let purify: ReturnType<typeof DOMPurify> | null = null;

function sanitizer(): ReturnType<typeof DOMPurify> {
  if (purify) return purify;
  const p = DOMPurify(window);
  p.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (el.tagName === 'A') {
      const href = el.getAttribute('href') ?? '';
      if (/^https?:\/\//i.test(href)) {
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      } else {
        el.removeAttribute('href');
      }
    } else if (el.tagName === 'IMG') {
      const src = el.getAttribute('src') ?? '';
      el.removeAttribute('srcset');
      if (!/^https:\/\//i.test(src)) el.remove();
      else el.setAttribute('loading', 'lazy');
    }
  });
  purify = p;
  return p;
}

// Event attributes renamed before the HTML is parsed at all: the browser
// reports (though never runs) an inline handler as soon as it parses one.
// The sanitizer below is what removes them; this only keeps the reports out.
function renameHandlers(html: string): string {
  const attr = /(<[a-z][^>]*?[\s"'/])(on[a-z]+\s*=)/gi;
  let out = html;
  for (let before = ''; before !== out; ) {
    before = out;
    out = out.replace(attr, '$1data-off-$2');
  }
  return out;
}

export function renderMarkdown(body: string): string {
  const html = renameHandlers(marked.parse(body, { async: false, gfm: true }) as string);
  return sanitizer().sanitize(html, {
    FORBID_TAGS: ['style', 'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base', 'svg', 'math'],
    FORBID_ATTR: ['style', 'srcset', 'formaction', 'action'],
    ALLOW_DATA_ATTR: false,
  });
}

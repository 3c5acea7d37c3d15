// A project's Markdown (and the HTML Modrinth bodies hold) as markup that
// can't run anything: no script, style, frame, form or event attribute;
// links only to web pages, opened outside the launcher; pictures only over
// https.
import { markdownHtml } from './markdownhtml';

// What is kept is listed, everything else goes: elements of text, lists,
// tables and pictures, and the attributes that lay them out. Nothing here
// parses its content as raw text or in another namespace, so the markup
// written out reads back as the same elements and attributes.
const ELEMENTS = new Set(
  ('a abbr address article aside b bdi bdo blockquote br caption center cite code col colgroup dd del details dfn div dl dt em ' +
    'figcaption figure footer h1 h2 h3 h4 h5 h6 header hr i img ins kbd li main mark nav ol p pre q rp rt ruby s samp section ' +
    'small span strike strong sub summary sup table tbody td tfoot th thead time tr tt u ul var wbr').split(' '),
);
// Elements that go with all they hold: code, styles, frames, plugins,
// form fields, other namespaces and raw text (what they hold isn't text to
// show, or would read back differently once written out).
const DROPPED = new Set(
  ('script style template svg math iframe frame frameset object embed applet noscript noembed noframes xmp plaintext ' +
    'title textarea select option optgroup datalist button input audio video canvas head meta link base').split(' '),
);
const ATTRIBUTES = new Set(['title', 'lang', 'dir', 'align', 'valign', 'width', 'height', 'colspan', 'rowspan', 'span', 'start', 'reversed', 'type', 'open', 'datetime', 'abbr', 'scope', 'alt', 'href', 'src']);

function clean(parent: Node): void {
  for (const node of Array.from(parent.childNodes)) {
    if (node.nodeType === Node.TEXT_NODE) continue;
    if (node.nodeType !== Node.ELEMENT_NODE) {
      node.remove();
      continue;
    }
    const el = node as Element;
    const tag = el.localName;
    if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml' || DROPPED.has(tag)) {
      el.remove();
      continue;
    }
    clean(el);
    if (!ELEMENTS.has(tag)) {
      // Unknown markup: its text stays, in its place.
      el.replaceWith(...Array.from(el.childNodes));
      continue;
    }
    for (const name of el.getAttributeNames()) {
      if (!ATTRIBUTES.has(name) || (name === 'href' && tag !== 'a') || (name === 'src' && tag !== 'img')) el.removeAttribute(name);
    }
    if (tag === 'a') {
      if (/^https?:\/\//i.test(el.getAttribute('href') ?? '')) {
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      } else {
        el.removeAttribute('href');
      }
    } else if (tag === 'img') {
      if (!/^https:\/\//i.test(el.getAttribute('src') ?? '')) el.remove();
      else el.setAttribute('loading', 'lazy');
    }
  }
}

// HTML as markup holding only what is listed above. It is parsed in a
// document of its own, which loads and runs nothing.
export function sanitize(html: string): string {
  const body = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, 'text/html').body;
  clean(body);
  return body.innerHTML;
}

// Event attributes renamed before the HTML is parsed at all: the browser
// reports (though never runs) an inline handler as soon as it parses one.
// The sanitizer above is what removes them; this only keeps the reports out.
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
  return sanitize(renameHandlers(markdownHtml(body)));
}

// Markdown as HTML, as project pages, changelogs and reports write it:
// headings, paragraphs, emphasis, strike-through, code, block quotes,
// nested lists, tables, links, pictures, bare web addresses and the HTML
// they hold, which is passed on as it stands (the sanitizer in markdown.ts
// cleans the result).

type Refs = Map<string, { href: string; title?: string }>;

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const refKey = (s: string) => s.trim().replace(/\s+/g, ' ').toLowerCase();

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}> ?/;
const ITEM = /^( {0,3})([*+-]|\d{1,9}[.)])([ \t]+|$)/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const HTML_BLOCK = /^ {0,3}(?:<!--|<\/?(?:address|article|aside|blockquote|center|details|dialog|dd|div|dl|dt|fieldset|figcaption|figure|footer|form|h[1-6]|header|hr|iframe|li|main|nav|ol|p|picture|pre|script|section|style|summary|table|tbody|td|tfoot|th|thead|tr|ul|video)(?=[\s/>]|$)|<\/?[A-Za-z][\w-]*(?:\s[^<>]*)?\/?>\s*$)/i;
const TABLE_RULE = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const REF = /^ {0,3}\[([^\]]+)\]:[ \t]*<?([^\s>]+)>?(?:[ \t]+(?:"([^"]*)"|'([^']*)'|\(([^)]*)\)))?[ \t]*$/;

// A table row's cells, split at the pipes that aren't escaped.
function cells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  return row.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, '|'));
}

// Whether a line starts a block that ends a paragraph.
function interrupts(line: string): boolean {
  const item = ITEM.exec(line);
  return (
    FENCE.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line) || HTML_BLOCK.test(line) ||
    (!!item && item[3] !== '' && (!/\d/.test(item[2]) || parseInt(item[2]) === 1))
  );
}

function blocks(lines: string[], refs: Refs, tight = false): string {
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i++;
      continue;
    }
    let m: RegExpExecArray | null;
    if ((m = FENCE.exec(line)) && !(m[1][0] === '`' && m[2].includes('`'))) {
      const mark = m[1];
      const indent = line.length - line.trimStart().length;
      const code: string[] = [];
      for (i++; i < lines.length && !new RegExp(`^ {0,3}${mark[0]}{${mark.length},}[ \\t]*$`).test(lines[i]); i++)
        code.push(lines[i].replace(new RegExp(`^ {0,${indent}}`), ''));
      i++;
      out.push(`<pre><code>${escapeHtml(code.join('\n'))}${code.length ? '\n' : ''}</code></pre>`);
    } else if (/^ {4}/.test(line)) {
      const code: string[] = [];
      for (; i < lines.length && (/^ {4}/.test(lines[i]) || !lines[i].trim()); i++) code.push(lines[i].slice(4));
      while (code.length && !code[code.length - 1].trim()) code.pop();
      out.push(`<pre><code>${escapeHtml(code.join('\n'))}\n</code></pre>`);
    } else if ((m = HEADING.exec(line))) {
      out.push(`<h${m[1].length}>${inline(m[2] ?? '', refs)}</h${m[1].length}>`);
      i++;
    } else if (RULE.test(line)) {
      out.push('<hr>');
      i++;
    } else if (QUOTE.test(line)) {
      const inner: string[] = [];
      for (; i < lines.length && lines[i].trim() && (QUOTE.test(lines[i]) || !interrupts(lines[i])); i++) inner.push(lines[i].replace(QUOTE, ''));
      out.push(`<blockquote>${blocks(inner, refs)}</blockquote>`);
    } else if ((m = ITEM.exec(line))) {
      const ordered = /\d/.test(m[2]);
      const kind = m[2].slice(-1);
      const items: string[][] = [];
      let loose = false;
      let gap = false;
      while (i < lines.length) {
        const head = ITEM.exec(lines[i]);
        if (!head || /\d/.test(head[2]) !== ordered || head[2].slice(-1) !== kind) break;
        if (gap) loose = true;
        // The item's text starts after its marker; a line indented as far
        // belongs to it, and so does a line of a paragraph carried on.
        const width = head[1].length + head[2].length + (head[3].length > 4 || head[3] === '' ? 1 : head[3].length);
        const item = [lines[i].slice(width)];
        gap = false;
        for (i++; i < lines.length; i++) {
          const next = lines[i];
          if (!next.trim()) {
            gap = true;
            item.push('');
          } else if (next.length - next.trimStart().length >= width) {
            if (gap) loose = true;
            gap = false;
            item.push(next.slice(width));
          } else if (!gap && !interrupts(next) && !ITEM.test(next)) item.push(next.trim());
          else break;
        }
        while (item.length && !item[item.length - 1].trim()) item.pop();
        items.push(item);
        if (i < lines.length && gap && !ITEM.test(lines[i])) break;
      }
      const start = ordered ? parseInt(m[2]) : 1;
      const tag = ordered ? 'ol' : 'ul';
      out.push(`<${tag}${start !== 1 ? ` start="${start}"` : ''}>`);
      for (const item of items) {
        // A task's box: the text alone, as no box can be ticked here.
        item[0] = item[0].replace(/^\[[ xX]\][ \t]+/, '');
        out.push(`<li>${blocks(item, refs, !loose)}</li>`);
      }
      out.push(`</${tag}>`);
    } else if (HTML_BLOCK.test(line)) {
      const html: string[] = [];
      const comment = /^ {0,3}<!--/.test(line);
      for (; i < lines.length && (comment || lines[i].trim()); i++) {
        html.push(lines[i]);
        if (comment && lines[i].includes('-->')) {
          i++;
          break;
        }
      }
      out.push(html.join('\n'));
    } else if (line.includes('|') && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1]) && cells(lines[i + 1]).length === cells(line).length) {
      const align = cells(lines[i + 1]).map((c) => (c.endsWith(':') ? (c.startsWith(':') ? 'center' : 'right') : c.startsWith(':') ? 'left' : ''));
      const row = (cols: string[], cell: string) =>
        `<tr>${align.map((a, k) => `<${cell}${a ? ` align="${a}"` : ''}>${inline(cols[k] ?? '', refs)}</${cell}>`).join('')}</tr>`;
      out.push(`<table><thead>${row(cells(line), 'th')}</thead>`);
      const body: string[] = [];
      for (i += 2; i < lines.length && lines[i].trim() && !interrupts(lines[i]); i++) body.push(row(cells(lines[i]), 'td'));
      out.push(`${body.length ? `<tbody>${body.join('')}</tbody>` : ''}</table>`);
    } else {
      const text = [line.replace(/^[ \t]+/, '')];
      let heading = 0;
      for (i++; i < lines.length && lines[i].trim(); i++) {
        const under = SETEXT.exec(lines[i]);
        if (under) {
          heading = under[1][0] === '=' ? 1 : 2;
          i++;
          break;
        }
        if (interrupts(lines[i]) || (lines[i].includes('|') && TABLE_RULE.test(lines[i + 1] ?? ''))) break;
        text.push(lines[i].replace(/^[ \t]+/, ''));
      }
      const html = inline(text.join('\n').trimEnd(), refs);
      out.push(heading ? `<h${heading}>${html}</h${heading}>` : tight ? html : `<p>${html}</p>`);
    }
  }
  return out.join('\n');
}

// A link's target and title after its text: `(url "title")`, the address
// possibly in angle brackets and holding balanced brackets of its own.
function target(s: string, at: number): { href: string; title?: string; end: number } | null {
  const m = /^\(\s*(?:<([^<>\n]*)>|((?:[^\s()\\]|\\.|\((?:[^\s()\\]|\\.)*\))*))(?:\s+(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|\(([^)]*)\)))?\s*\)/.exec(s.slice(at));
  if (!m) return null;
  return { href: (m[1] ?? m[2] ?? '').replace(/\\(.)/g, '$1'), title: m[3] ?? m[4] ?? m[5], end: at + m[0].length };
}

// Where the bracket opened at `at` closes, skipping code and nested pairs;
// a link's text is looked for in the next few thousand characters only, so
// many brackets that never close cost no more than that each.
function closing(s: string, at: number): number {
  let depth = 0;
  for (let k = at, end = Math.min(s.length, at + 4000); k < end; k++) {
    const c = s[k];
    if (c === '\\') k++;
    else if (c === '`') {
      const run = /^`+/.exec(s.slice(k))![0];
      const end = s.indexOf(run, k + run.length);
      if (end > 0) k = end + run.length - 1;
    } else if (c === '[') depth++;
    else if (c === ']' && --depth === 0) return k;
  }
  return -1;
}

const link = (href: string, title: string | undefined, text: string) =>
  `<a href="${escapeHtml(href)}"${title ? ` title="${escapeHtml(title)}"` : ''}>${text}</a>`;
const picture = (src: string, title: string | undefined, alt: string) =>
  `<img src="${escapeHtml(src)}" alt="${escapeHtml(alt)}"${title ? ` title="${escapeHtml(title)}"` : ''}>`;

// A run of text: the pieces that aren't plain text (code, escapes, HTML,
// links and pictures) are set aside as numbered marks while the emphasis
// around them is found, then put back.
function inline(s: string, refs: Refs, inLink = false): string {
  const kept: string[] = [];
  const keep = (html: string) => `\u0000${kept.push(html) - 1}\u0000`;
  // The lengths of backtick runs with no run as long after them: later
  // ones aren't looked for again.
  const unclosed = new Set<number>();
  let text = '';
  for (let k = 0; k < s.length; ) {
    const rest = s.slice(k);
    const c = s[k];
    let m: RegExpExecArray | null;
    if (c === '\\' && s[k + 1] === '\n') {
      text += keep('<br>') + '\n';
      k += 2;
    } else if (c === '\\' && /[!-/:-@[-`{-~]/.test(s[k + 1] ?? '')) {
      text += keep(escapeHtml(s[k + 1]));
      k += 2;
    } else if (c === '`') {
      const run = /^`+/.exec(rest)![0];
      const end = unclosed.has(run.length) ? -1 : s.indexOf(run, k + run.length);
      if (end < 0) unclosed.add(run.length);
      if (end < 0 || s[end + run.length] === '`') {
        text += run;
        k += run.length;
        continue;
      }
      let code = s.slice(k + run.length, end).replace(/\n/g, ' ');
      if (/^ .*[^ ].* $/.test(code)) code = code.slice(1, -1);
      text += keep(`<code>${escapeHtml(code)}</code>`);
      k = end + run.length;
    } else if (c === '<' && (m = /^<([a-z][a-z0-9+.-]{1,31}:[^\s<>]*|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)>/i.exec(rest))) {
      const href = m[1].includes(':') && !/^[\w.+-]+@/.test(m[1]) ? m[1] : `mailto:${m[1]}`;
      text += keep(inLink ? escapeHtml(m[1]) : link(href, undefined, escapeHtml(m[1])));
      k += m[0].length;
    } else if (c === '<' && (m = /^(?:<!--[\s\S]*?-->|<\/?[A-Za-z][\w-]*(?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>)/.exec(rest))) {
      text += keep(m[0]);
      k += m[0].length;
    } else if ((c === '[' || (c === '!' && s[k + 1] === '[')) && !(inLink && c === '[')) {
      const open = c === '!' ? k + 1 : k;
      const close = closing(s, open);
      const label = close > 0 ? s.slice(open + 1, close) : '';
      let to: { href: string; title?: string; end: number } | null = close > 0 ? target(s, close + 1) : null;
      if (close > 0 && !to) {
        const ref = /^\[([^\]]*)\]/.exec(s.slice(close + 1));
        const found = refs.get(refKey(ref && ref[1] ? ref[1] : label));
        if (found) to = { ...found, end: ref ? close + 1 + ref[0].length : close + 1 };
      }
      if (!to) {
        text += c === '!' ? '![' : '[';
        k = open + 1;
        continue;
      }
      text += keep(c === '!' ? picture(to.href, to.title, label.replace(/[*_`[\]]/g, '')) : link(to.href, to.title, inline(label, refs, true)));
      k = to.end;
    } else if (!inLink && /^(?:https?:\/\/|www\.)/i.test(rest) && !/[\w/]$/.test(text) && (m = /^(?:https?:\/\/|www\.)[^\s<]*[^\s<?!.,:;*_~'")\]]/i.exec(rest))) {
      let url = m[0];
      // A closing bracket ends the address unless the address opened it.
      while (url.endsWith(')') && (url.match(/\(/g)?.length ?? 0) < (url.match(/\)/g)?.length ?? 0)) url = url.slice(0, -1);
      text += keep(link(/^www\./i.test(url) ? `http://${url}` : url, undefined, escapeHtml(url)));
      k += url.length;
    } else {
      text += c;
      k++;
    }
  }
  const html = text
    .replace(/&(?!#\d{1,7};|#x[\da-f]{1,6};|[a-z][a-z\d]{1,31};)/gi, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/ {2,}\n/g, '<br>\n')
    .replace(/\*\*\*(?=\S)([\s\S]*?\S)\*\*\*/g, '<strong><em>$1</em></strong>')
    .replace(/\*\*(?=\S)([\s\S]*?\S)\*\*/g, '<strong>$1</strong>')
    .replace(/(?<![\p{L}\p{N}_])__(?=\S)([\s\S]*?\S)__(?![\p{L}\p{N}_])/gu, '<strong>$1</strong>')
    .replace(/(?<!\*)\*(?=[^\s*])([\s\S]*?[^\s*])\*(?!\*)/g, '<em>$1</em>')
    .replace(/(?<![\p{L}\p{N}_])_(?=[^\s_])([\s\S]*?[^\s_])_(?![\p{L}\p{N}_])/gu, '<em>$1</em>')
    .replace(/~~?(?=[^\s~])([\s\S]*?[^\s~])~~?/g, '<del>$1</del>');
  return html.replace(/\u0000(\d+)\u0000/g, (_, n: string) => kept[Number(n)]);
}

export function markdownHtml(source: string): string {
  const lines = source.replace(/\r\n?/g, '\n').replace(/\u0000/g, '\ufffd').split('\n').map((l) => l.replace(/^\t+/, (t) => '    '.repeat(t.length)));
  // Link definitions, wherever they stand outside code.
  const refs: Refs = new Map();
  const rest: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const f = FENCE.exec(line);
    if (f && (fence === null || f[1][0] === fence)) fence = fence === null ? f[1][0] : null;
    const m = fence === null ? REF.exec(line) : null;
    if (m && !refs.has(refKey(m[1]))) refs.set(refKey(m[1]), { href: m[2], title: m[3] ?? m[4] ?? m[5] });
    else if (!m) rest.push(line);
  }
  return blocks(rest, refs);
}

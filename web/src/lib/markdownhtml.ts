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
        if (item.length) item[0] = item[0].replace(/^\[[ xX]\][ \t]+/, '');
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

// The runs of backticks in a text, and for each the next run that is
// longer and the longest from it on, so that the first run at least as
// long as a given one after a given place is found in as many steps as the
// given run has backticks.
function backtickRuns(s: string) {
  const starts: number[] = [];
  const lengths: number[] = [];
  for (let k = s.indexOf('`'); k >= 0; k = s.indexOf('`', k)) {
    let e = k;
    while (s[e] === '`') e++;
    starts.push(k);
    lengths.push(e - k);
    k = e;
  }
  const longer = new Array<number>(starts.length).fill(-1);
  const longest = new Array<number>(starts.length + 1).fill(0);
  const stack: number[] = [];
  for (let r = starts.length - 1; r >= 0; r--) {
    longest[r] = Math.max(lengths[r], longest[r + 1]);
    while (stack.length && lengths[stack[stack.length - 1]] <= lengths[r]) stack.pop();
    if (stack.length) longer[r] = stack[stack.length - 1];
    stack.push(r);
  }
  // Where the first `length` backticks in a row stand at `from` or after,
  // and how long the run holding them is; if there are none, how many
  // there are in the longest run after `from` (at -1).
  return (from: number, length: number): { at: number; length: number } => {
    let lo = 0;
    for (let hi = starts.length; lo < hi; ) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    if (longest[lo] < length) return { at: -1, length: longest[lo] };
    let r = lo;
    while (lengths[r] < length) r = longer[r];
    return { at: starts[r], length: lengths[r] };
  };
}

// Where the brackets of a text close, skipping code and nested pairs; a
// link's text is looked for in the next few thousand characters only. The
// text is read once, the brackets open kept on a stack, and read afresh
// from a bracket only where the reading so far stepped over it (as code or
// escaped): what a bracket closes on depends on nothing before it.
function brackets(s: string, runs: ReturnType<typeof backtickRuns>): (at: number) => number {
  const WINDOW = 4000;
  const found = new Map<number, number>();
  const pending = new Set<number>();
  let open: number[] = [];
  let first = 0;
  let k = 0;
  const settle = (at: number, close: number) => {
    found.set(at, close);
    pending.delete(at);
  };
  return (at) => {
    if (!found.has(at) && !pending.has(at)) {
      k = at;
      open = [];
      first = 0;
      pending.clear();
    }
    while (!found.has(at)) {
      while (first < open.length && (k >= s.length || open[first] + WINDOW <= k)) settle(open[first++], -1);
      if (k >= s.length) break;
      const c = s[k];
      if (c === '\\') k += 2;
      else if (c === '`') {
        let run = 1;
        while (s[k + run] === '`') run++;
        // A run with no run as long after it is read one backtick at a
        // time: the first of its tails as long as a run after closes there.
        const end = runs(k + run, run);
        if (end.at >= 0) k = end.at + run;
        else if (end.length === 0) k += run;
        else {
          const tail = Math.min(run - 1, end.length);
          k = runs(k + run, tail).at + tail;
        }
      } else {
        if (c === '[') {
          open.push(k);
          pending.add(k);
        } else if (c === ']' && open.length > first) settle(open.pop()!, k);
        k++;
      }
    }
    return found.get(at)!;
  };
}

const link = (href: string, title: string | undefined, text: string) =>
  `<a href="${escapeHtml(href)}"${title ? ` title="${escapeHtml(title)}"` : ''}>${text}</a>`;
const picture = (src: string, title: string | undefined, alt: string) =>
  `<img src="${escapeHtml(src)}" alt="${escapeHtml(alt)}"${title ? ` title="${escapeHtml(title)}"` : ''}>`;

// Emphasis of one kind, found from left to right as each opener takes the
// nearest closer after it: `opens` gives where an opener at a place ends
// (-1 if none stands there), `closes` where a closer at a place ends. The
// first closer at or after each place is found once, from the end back, so
// an opener that never closes costs no more than any other character.
function pairs(s: string, opens: (i: number) => number, closes: (j: number) => number, before: string, after: string): string {
  const next = new Int32Array(s.length + 2).fill(-1);
  for (let j = s.length - 1; j >= 0; j--) next[j] = closes(j) >= 0 ? j : next[j + 1];
  const out: string[] = [];
  let from = 0;
  for (let i = 0; i < s.length; i++) {
    const start = opens(i);
    if (start < 0) continue;
    const close = next[start + 1];
    if (close < 0) break;
    out.push(s.slice(from, i), before, s.slice(start, close), after);
    from = closes(close);
    i = from - 1;
  }
  out.push(s.slice(from));
  return out.join('');
}

const SPACE = /\s/;
const WORD = /[\p{L}\p{N}_]/uy;
const solid = (c: string | undefined) => c !== undefined && !SPACE.test(c);
// Whether a letter, digit or underscore stands at a place, or ends just
// before it (a character outside the first plane takes two places).
const wordAt = (s: string, i: number) => {
  WORD.lastIndex = i;
  return i < s.length && WORD.test(s);
};
const wordBefore = (s: string, i: number) => {
  if (i <= 0) return false;
  const low = s.charCodeAt(i - 1);
  const pair = i >= 2 && low >= 0xdc00 && low <= 0xdfff && s.charCodeAt(i - 2) >= 0xd800 && s.charCodeAt(i - 2) <= 0xdbff;
  return wordAt(s, pair ? i - 2 : i - 1);
};

// Strong, emphasised and struck-out text, each kind in its turn: `***`,
// `**`, `__` (not inside a word), `*`, `_` (not inside a word) and `~` or
// `~~`; the text just inside a mark is never a space.
function emphasis(s: string): string {
  const run = (mark: string) => (t: string) =>
    pairs(
      t,
      (i) => (t.startsWith(mark, i) && solid(t[i + mark.length]) ? i + mark.length : -1),
      (j) => (t.startsWith(mark, j) && solid(t[j - 1]) ? j + mark.length : -1),
      mark === '***' ? '<strong><em>' : '<strong>',
      mark === '***' ? '</em></strong>' : '</strong>',
    );
  const single = (mark: string, stands: (t: string, i: number) => boolean) => (t: string) =>
    pairs(
      t,
      (i) => (t[i] === mark && stands(t, i) && solid(t[i + 1]) && t[i + 1] !== mark ? i + 1 : -1),
      (j) => (t[j] === mark && solid(t[j - 1]) && t[j - 1] !== mark && !(mark === '*' ? t[j + 1] === '*' : wordAt(t, j + 1)) ? j + 1 : -1),
      '<em>',
      '</em>',
    );
  const underscores = (t: string) =>
    pairs(
      t,
      (i) => (t.startsWith('__', i) && !wordBefore(t, i) && solid(t[i + 2]) ? i + 2 : -1),
      (j) => (t.startsWith('__', j) && solid(t[j - 1]) && !wordAt(t, j + 2) ? j + 2 : -1),
      '<strong>',
      '</strong>',
    );
  const struck = (t: string) =>
    pairs(
      t,
      (i) => {
        if (t[i] !== '~') return -1;
        const start = t[i + 1] === '~' ? i + 2 : i + 1;
        return solid(t[start]) && t[start] !== '~' ? start : -1;
      },
      (j) => (t[j] === '~' && solid(t[j - 1]) && t[j - 1] !== '~' ? (t[j + 1] === '~' ? j + 2 : j + 1) : -1),
      '<del>',
      '</del>',
    );
  const steps = [run('***'), run('**'), underscores, single('*', (t, i) => t[i - 1] !== '*'), single('_', (t, i) => !wordBefore(t, i)), struck];
  return steps.reduce((t, step) => step(t), s);
}

// A run of text: the pieces that aren't plain text (code, escapes, HTML,
// links and pictures) are set aside as numbered marks while the emphasis
// around them is found, then put back.
function inline(s: string, refs: Refs, inLink = false): string {
  const kept: string[] = [];
  const keep = (html: string) => `\u0000${kept.push(html) - 1}\u0000`;
  const runs = backtickRuns(s);
  const closing = brackets(s, runs);
  // The text is gathered in pieces, as one string grown a character at a
  // time would be copied whole whenever it is read.
  const pieces: string[] = [];
  const add = (piece: string) => pieces.push(piece);
  // Where the first end of a comment stands after a place, found once.
  let commentEnd = -2;
  for (let k = 0; k < s.length; ) {
    const rest = s.slice(k);
    const c = s[k];
    let m: RegExpExecArray | null;
    if (c === '\\' && s[k + 1] === '\n') {
      add(keep('<br>') + '\n');
      k += 2;
    } else if (c === '\\' && /[!-/:-@[-`{-~]/.test(s[k + 1] ?? '')) {
      add(keep(escapeHtml(s[k + 1])));
      k += 2;
    } else if (c === '`') {
      let length = 1;
      while (s[k + length] === '`') length++;
      const run = '`'.repeat(length);
      // The first as many backticks after: code if they make a run as long.
      const next = runs(k + length, length);
      const end = next.at;
      if (end < 0 || next.length !== length) {
        add(run);
        k += run.length;
        continue;
      }
      let code = s.slice(k + run.length, end).replace(/\n/g, ' ');
      if (/^ .*[^ ].* $/.test(code)) code = code.slice(1, -1);
      add(keep(`<code>${escapeHtml(code)}</code>`));
      k = end + run.length;
    } else if (c === '<' && (m = /^<([a-z][a-z0-9+.-]{1,31}:[^\s<>]*|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)>/i.exec(rest))) {
      const href = m[1].includes(':') && !/^[\w.+-]+@/.test(m[1]) ? m[1] : `mailto:${m[1]}`;
      add(keep(inLink ? escapeHtml(m[1]) : link(href, undefined, escapeHtml(m[1]))));
      k += m[0].length;
    } else if (c === '<' && s.startsWith('<!--', k) && commentEnd !== -1 && (commentEnd >= k + 4 || (commentEnd = s.indexOf('-->', k + 4)) >= 0)) {
      add(keep(s.slice(k, commentEnd + 3)));
      k = commentEnd + 3;
    } else if (c === '<' && (m = /^(?:<\/?[A-Za-z][\w-]*(?:\s+[^\s"'<>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>)/.exec(rest))) {
      add(keep(m[0]));
      k += m[0].length;
    } else if ((c === '[' || (c === '!' && s[k + 1] === '[')) && !(inLink && c === '[')) {
      const open = c === '!' ? k + 1 : k;
      const close = closing(open);
      const label = close > 0 ? s.slice(open + 1, close) : '';
      let to: { href: string; title?: string; end: number } | null = close > 0 ? target(s, close + 1) : null;
      if (close > 0 && !to) {
        const ref = /^\[([^\]]*)\]/.exec(s.slice(close + 1));
        const found = refs.get(refKey(ref && ref[1] ? ref[1] : label));
        if (found) to = { ...found, end: ref ? close + 1 + ref[0].length : close + 1 };
      }
      if (!to) {
        add(c === '!' ? '![' : '[');
        k = open + 1;
        continue;
      }
      add(keep(c === '!' ? picture(to.href, to.title, label.replace(/[*_`[\]]/g, '')) : link(to.href, to.title, inline(label, refs, true))));
      k = to.end;
    } else if (!inLink && /^(?:https?:\/\/|www\.)/i.test(rest) && !/[\w/]/.test(pieces.length ? pieces[pieces.length - 1].slice(-1) : '') && (m = /^(?:https?:\/\/|www\.)[^\s<]*[^\s<?!.,:;*_~'")\]]/i.exec(rest))) {
      let url = m[0];
      // A closing bracket ends the address unless the address opened it.
      let opened = url.match(/\(/g)?.length ?? 0;
      let closed = url.match(/\)/g)?.length ?? 0;
      let cut = url.length;
      for (; url[cut - 1] === ')' && opened < closed; closed--) cut--;
      url = url.slice(0, cut);
      add(keep(link(/^www\./i.test(url) ? `http://${url}` : url, undefined, escapeHtml(url))));
      k += url.length;
    } else {
      add(c);
      k++;
    }
  }
  const html = emphasis(pieces.join('')
    .replace(/&(?!#\d{1,7};|#x[\da-f]{1,6};|[a-z][a-z\d]{1,31};)/gi, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/(?<! ) {2,}\n/g, '<br>\n'));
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

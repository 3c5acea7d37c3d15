import { describe, expect, it } from 'vitest';
import { markdownHtml } from './markdownhtml';

describe('markdownHtml', () => {
  it.each([
    ['headings and a rule', '# One\n\nTwo\n===\n\nThree\n---\n\n## Four ##\n\n***', '<h1>One</h1>\n<h1>Two</h1>\n<h2>Three</h2>\n<h2>Four</h2>\n<hr>'],
    [
      'emphasis, strike-through and code',
      'Some *em*, _em_, **strong**, __strong__, ***both***, ~~gone~~ and `co*de*`; snake_case_name and 2 * 3 * 4.',
      '<p>Some <em>em</em>, <em>em</em>, <strong>strong</strong>, <strong>strong</strong>, <strong><em>both</em></strong>, <del>gone</del> and <code>co*de*</code>; snake_case_name and 2 * 3 * 4.</p>',
    ],
    ['escapes, entities and breaks', '\\*not em\\* a & b &amp; &copy; 1 < 2\nnext  \nbreak\\\nslash', '<p>*not em* a &amp; b &amp; &copy; 1 &lt; 2\nnext<br>\nbreak<br>\nslash</p>'],
    [
      'nested and ordered lists, tasks',
      '- one\n- two\n  - nested\n- [x] done\n\n3) c\n4) d',
      '<ul>\n<li>one</li>\n<li>two\n<ul>\n<li>nested</li>\n</ul></li>\n<li>done</li>\n</ul>\n<ol start="3">\n<li>c</li>\n<li>d</li>\n</ol>',
    ],
    ['a loose list', '- a\n\n- b\n\n  more', '<ul>\n<li><p>a</p></li>\n<li><p>b</p>\n<p>more</p></li>\n</ul>'],
    ['quotes, nested and carried on', '> quote\ncontinued\n> > deep', '<blockquote><p>quote\ncontinued</p>\n<blockquote><p>deep</p></blockquote></blockquote>'],
    ['fenced and indented code', '```js\nconst a = "<b>";\n```\n\n    indented\n    code', '<pre><code>const a = &quot;&lt;b&gt;&quot;;\n</code></pre>\n<pre><code>indented\ncode\n</code></pre>'],
    [
      'a table with alignment, after a paragraph',
      'text\n| a | b |\n|:--|:-:|\n| 1 \\| 2 | **3** |',
      '<p>text</p>\n<table><thead><tr><th align="left">a</th><th align="center">b</th></tr></thead>\n<tbody><tr><td align="left">1 | 2</td><td align="center"><strong>3</strong></td></tr></tbody></table>',
    ],
    [
      'links, pictures and addresses',
      '[link](https://a.org/x_(y) "T") ![pic *a*](<https://p.org/i 1.png>) <https://auto.org> <me@mail.org> see https://bare.org/a_b_c. and www.w.org',
      '<p><a href="https://a.org/x_(y)" title="T">link</a> <img src="https://p.org/i 1.png" alt="pic a"> <a href="https://auto.org">https://auto.org</a> <a href="mailto:me@mail.org">me@mail.org</a> see <a href="https://bare.org/a_b_c">https://bare.org/a_b_c</a>. and <a href="http://www.w.org">www.w.org</a></p>',
    ],
    ['references', '[ref] and [text][REF] and [none]\n\n[ref]: https://r.org "Ref"', '<p><a href="https://r.org" title="Ref">ref</a> and <a href="https://r.org" title="Ref">text</a> and [none]</p>'],
    ['a link text holds no link', '[see https://x.org or [in](https://y.org)](https://z.org)', '<p><a href="https://z.org">see https://x.org or [in](https://y.org)</a></p>'],
    [
      'HTML blocks and inline HTML pass on as they stand',
      '<div align="center">\n<img src="a.png">\n\n**md**\n</div>\n\n<!-- a\n\nb -->\n\nx <b>y</b> "q"',
      '<div align="center">\n<img src="a.png">\n<p><strong>md</strong></p>\n</div>\n<!-- a\n\nb -->\n<p>x <b>y</b> "q"</p>',
    ],
  ])('%s', (_, source, html) => {
    expect(markdownHtml(source)).toBe(html);
  });

  it.each([
    ['strong around emphasis', '**a *b* c** and *a **b** c*', '<p><strong>a <em>b</em> c</strong> and <em>a <strong>b</strong> c</em></p>'],
    ['marks that stay as they are', '** a** *a * 2*3*4 a__b__c __a_b__ ~ a~ ~~~a~~~', '<p>** a** <em>a * 2</em>3*4 a__b__c <strong>a_b</strong> ~ a~ ~<del>a</del>~</p>'],
    ['an opener that never closes before ones that do', '**a *b* ~~c~~ _d_ __e__', '<p>**a <em>b</em> <del>c</del> <em>d</em> <strong>e</strong></p>'],
    ['the nearest closer, across lines and code', '*a\nb* `*x*` **c**d** ~x~y~', '<p><em>a\nb</em> <code>*x*</code> <strong>c</strong>d** <del>x</del>y~</p>'],
    ['underscores inside underscores', '_a __b__ c_ __a _b_ c__', '<p><em>a <strong>b</strong> c</em> <strong>a <em>b</em> c</strong></p>'],
    ['underscores beside letters of any script', 'é_a_ _é_ 😀_a_ _a_😀 _a_é', '<p>é_a_ <em>é</em> 😀<em>a</em> <em>a</em>😀 _a_é</p>'],
  ])('keeps %s', (_, source, html) => {
    expect(markdownHtml(source)).toBe(html);
  });

  // Descriptions come from outside: no paragraph, however odd, may take
  // more than a pass or so over its characters. A million characters take
  // well under a second read once, and minutes read once per mark.
  const n = 1_000_000;
  const fill = (unit: string) => unit.repeat(Math.ceil(n / unit.length));
  const runs = (lengths: number[]) => lengths.map((k) => '`'.repeat(k) + 'a').join('');
  const upTo = Array.from({ length: Math.ceil(Math.sqrt(2 * n)) + 1 }, (_, k) => k + 1);
  it.each([
    ['unclosed strong marks', fill('**a ')],
    ['unclosed emphasis marks', fill('*a ')],
    ['unclosed strong emphasis marks', fill('***a ')],
    ['unclosed underscores', fill('_a ')],
    ['unclosed double underscores', fill('__a ')],
    ['unclosed tildes', fill('~a ')],
    ['unclosed double tildes', fill('~~a ')],
    ['unclosed brackets', fill('[')],
    ['unclosed picture brackets', fill('![')],
    ['nested brackets', '['.repeat(n / 2) + ']'.repeat(n / 2)],
    ['unclosed brackets holding code', fill('[`a ')],
    ['backtick runs growing', runs(upTo)],
    ['backtick runs shrinking', runs([...upTo].reverse())],
    ['a bracket before a long backtick run and shorter ones', `[${'`'.repeat(n / 2)}${runs(upTo.slice(0, 540))}`],
    ['angle brackets', fill('<')],
    ['tags that never close', fill('<a b')],
    ['comments that never close', fill('<!--')],
    ['spaces before no line end', `a${' '.repeat(n)}b`],
    ['an address before closing brackets', `www.x${')'.repeat(n)}`],
  ])('renders %s in about one pass over the text', (_, source) => {
    expect(source.length).toBeGreaterThanOrEqual(100_000);
    expect(markdownHtml(source).length).toBeGreaterThanOrEqual(source.length - 1);
  });

  it('takes many brackets that never close, each looked at for a bounded stretch', () => {
    const n = 20_000;
    expect(markdownHtml('['.repeat(n) + 'x')).toBe(`<p>${'['.repeat(n)}x</p>`);
    expect(markdownHtml('``' + ' `a`'.repeat(3))).toBe('<p>`` <code>a</code> <code>a</code> <code>a</code></p>');
  });

  it.each([
    ['a bare marker', '-', '<ul><li></li></ul>'],
    ['a marker and a space', '+ ', '<ul><li></li></ul>'],
    ['a bare number', '1.', '<ol><li></li></ol>'],
  ])('renders an empty list item (%s)', (_, source, html) => {
    expect(markdownHtml(source).replace(/\n/g, '')).toBe(html);
  });

  // Every short mix of the marks the renderer looks at is read without
  // throwing: a description that did would leave its project page blank.
  it('reads any short mix of marks', () => {
    const marks = ['-', '*', '+', '1.', ' ', '    ', '\n', '\n\n', 'a', '[', ']', '(', ')', '`', '<', '>', '|', '#', '_', '~', '!', '\\', ':', '=', '[x]', '---', '```', 'http://a', '<!--', '-->', '\t', '"', '&'];
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let n = 0; n < 20_000; n++) {
      let source = '';
      for (let k = 1 + Math.floor(next() * 16); k > 0; k--) source += marks[Math.floor(next() * marks.length)];
      expect(() => markdownHtml(source), JSON.stringify(source)).not.toThrow();
    }
  });
});

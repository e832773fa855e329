// Chat Markdown before sanitising: the math delimiters and the code languages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { scanMathBlock, scanMathInline } from '../../src/math.js';
import { codeHtml, languageOf, markdownToHtml } from '../../src/markdown-core.js';

test('inline math delimiters', () => {
  const cases = [
    { name: 'one letter', src: '$x$ rest', raw: '$x$', tex: 'x', display: false },
    { name: 'not trimmed', src: '$a +b$', raw: '$a +b$', tex: 'a +b', display: false },
    { name: 'blank after the opening', src: '$ x$', found: false },
    { name: 'closing after a blank', src: '$5 and $6', found: false },
    { name: 'digit after the closing', src: '$x$5', found: false },
    { name: 'line break inside', src: '$a\nb$', found: false },
    { name: 'escaped dollar inside', src: '$a\\$b$', raw: '$a\\$b$', tex: 'a\\$b', display: false },
    { name: 'double dollars, trimmed', src: '$$ a^2 $$ x', raw: '$$ a^2 $$', tex: 'a^2', display: true },
    { name: 'paren form, trimmed', src: '\\( y \\) z', raw: '\\( y \\)', tex: 'y', display: false },
    { name: 'empty dollars', src: '$$', found: false },
    { name: 'unclosed', src: '$abc', found: false },
  ];
  for (const c of cases) {
    const found = scanMathInline(c.src);
    if (c.found === false) assert.equal(found, null, c.name);
    else assert.deepEqual(found, { raw: c.raw, tex: c.tex, display: c.display }, c.name);
  }
});

test('math block delimiters', () => {
  const cases = [
    { name: 'dollars over lines', src: '$$\n a^2 \n$$\nafter', raw: '$$\n a^2 \n$$\n', tex: 'a^2' },
    { name: 'brackets', src: '\\[x\\]  \nmore', raw: '\\[x\\]  \n', tex: 'x' },
    { name: 'three blanks before', src: '   $$x$$', raw: '   $$x$$', tex: 'x' },
    { name: 'four blanks before', src: '    $$x$$', found: false },
    { name: 'closing must end its line', src: '$$a$$ b\nc$$\n', raw: '$$a$$ b\nc$$\n', tex: 'a$$ b\nc' },
    { name: 'never closed', src: '$$a\nb', found: false },
  ];
  for (const c of cases) {
    const found = scanMathBlock(c.src);
    if (c.found === false) assert.equal(found, null, c.name);
    else assert.deepEqual(found, { raw: c.raw, tex: c.tex }, c.name);
  }
});

test('math in rendered Markdown', () => {
  assert.doesNotMatch(markdownToHtml('5달러는 $5 and $6 이에요'), /katex/);
  assert.match(markdownToHtml('let $x$ be'), /<span class="katex">/);
  assert.match(markdownToHtml('$$\nx^2\n$$'), /^<div class="math-block"><span class="katex-display">/);
  assert.match(markdownToHtml('\\frac'), /\\frac/, 'no math, text kept');
  assert.match(markdownToHtml('$\\bad{$'), /katex-error|katex/, 'errors are drawn in place');
});

test('code languages and aliases', () => {
  const cases = [
    ['bash', 'bash'], ['sh', 'bash'], ['shell', 'bash'], ['zsh', 'bash'], ['console', 'bash'],
    ['c', 'c'], ['cpp', 'cpp'], ['css', 'css'], ['java', 'java'],
    ['javascript', 'javascript'], ['js', 'javascript'], ['jsx', 'javascript'], ['mjs', 'javascript'],
    ['json', 'json'], ['markdown', 'markdown'], ['md', 'markdown'],
    ['plaintext', 'plaintext'], ['text', 'plaintext'], ['txt', 'plaintext'],
    ['python', 'python'], ['py', 'python'], ['sql', 'sql'],
    ['typescript', 'typescript'], ['ts', 'typescript'], ['tsx', 'typescript'],
    ['xml', 'xml'], ['html', 'xml'], ['svg', 'xml'], ['yaml', 'yaml'], ['yml', 'yaml'],
    ['cjs', null], ['rust', null], ['h', null], ['hpp', null], ['', null],
  ];
  for (const [word, language] of cases) assert.equal(languageOf(word), language, word);
});

test('code blocks: highlighted by the fence word, else escaped', () => {
  assert.match(codeHtml('const a = 1', 'TSX extra'), /^<pre><code class="hljs language-tsx"><span class="hljs-keyword">const<\/span>/);
  assert.equal(codeHtml('a < b && "c"', 'rust'), '<pre><code class="hljs">a &lt; b &amp;&amp; &quot;c&quot;</code></pre>');
  assert.equal(codeHtml('x', ''), '<pre><code class="hljs">x</code></pre>');
  assert.match(markdownToHtml('```py\nprint(1)\n```'), /class="hljs language-py"/);
  assert.match(markdownToHtml('    <b>indented</b>'), /<pre><code class="hljs">&lt;b&gt;indented&lt;\/b&gt;<\/code><\/pre>/);
  assert.equal(markdownToHtml('a\nb'), '<p>a<br>b</p>\n', 'single line breaks');
  assert.match(markdownToHtml('| a |\n|---|\n| 1 |'), /<table>/, 'GitHub tables');
});

test('emphasis next to Korean closes after punctuation; other text parses as before', () => {
  const cases = [
    { name: 'bold quoted title before a particle', src: '**"우리 반 간식 투표 앱"**으로 바꿨어요', html: '<p><strong>&quot;우리 반 간식 투표 앱&quot;</strong>으로 바꿨어요</p>\n' },
    { name: 'bold ending in a bracket before Hangul', src: '**제목(초안)**을 고쳤어요', html: '<p><strong>제목(초안)</strong>을 고쳤어요</p>\n' },
    { name: 'italic after Hangul', src: '이건 *"중요"*해요', html: '<p>이건 <em>&quot;중요&quot;</em>해요</p>\n' },
    { name: 'plain English bold', src: 'a **bold** word', html: '<p>a <strong>bold</strong> word</p>\n' },
    { name: 'English punctuation rule kept', src: '**"quoted"**text', html: '<p>**&quot;quoted&quot;**text</p>\n' },
    { name: 'intraword underscores stay text', src: 'snake_case_name', html: '<p>snake_case_name</p>\n' },
  ];
  for (const c of cases) assert.equal(markdownToHtml(c.src), c.html, c.name);
});

// What the build emits, that the page's fonts load from it, and that each
// lazily loaded chunk brings its styles.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  DIST, emit, openActivity, openKey, started, startBrowser, until, waitCount,
} from './harness.js';

const KATEX_FACES = [
  'AMS-Regular', 'Caligraphic-Bold', 'Caligraphic-Regular', 'Fraktur-Bold', 'Fraktur-Regular',
  'Main-Bold', 'Main-BoldItalic', 'Main-Italic', 'Main-Regular', 'Math-BoldItalic', 'Math-Italic',
  'SansSerif-Bold', 'SansSerif-Italic', 'SansSerif-Regular', 'Script-Regular', 'Size1-Regular',
  'Size2-Regular', 'Size3-Regular', 'Size4-Regular', 'Typewriter-Regular',
];

// The chunks loaded when first needed, each with its own style sheet.
const CHUNKS = ['markdown', 'emulator'];

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory()
    ? listFiles(path.join(dir, e.name), `${prefix}/${e.name}`)
    : [`${prefix}/${e.name}`]));
}

test('the build emits 68 files: page, one entry script, its two chunks loaded when first needed, a style sheet for each, logo and fonts', () => {
  const files = listFiles(DIST).sort();
  assert.equal(files.length, 68, files.join('\n'));
  const assets = files.filter((f) => f.startsWith('/assets/'));
  assert.equal(files.length - assets.length, 1);
  assert.ok(files.includes('/index.html'));
  const named = (re) => assets.filter((f) => re.test(f));
  assert.equal(named(/\.js$/).length, 3);
  assert.equal(named(/\.css$/).length, 3);
  for (const chunk of ['index', ...CHUNKS]) {
    assert.equal(named(new RegExp(`^/assets/${chunk}-[\\w-]{8}\\.js$`)).length, 1, chunk);
    assert.equal(named(new RegExp(`^/assets/${chunk}-[\\w-]{8}\\.css$`)).length, 1, chunk);
  }
  assert.equal(named(/^\/assets\/logo-[\w-]{8}\.png$/).length, 1);
  assert.equal(named(/^\/assets\/D2Coding-[\w-]{8}\.woff2$/).length, 1);
  for (const face of KATEX_FACES) {
    const exts = named(new RegExp(`^/assets/KaTeX_${face}-[\\w-]{8}\\.(woff2|woff|ttf)$`)).map((f) => path.extname(f)).sort();
    const expected = face === 'Size3-Regular' ? ['.ttf', '.woff'] : ['.ttf', '.woff', '.woff2'];
    assert.deepEqual(exts, expected, face);
  }
});

/** The text of the one built file of a chunk with this extension. */
function builtText(chunk, ext) {
  const dir = path.join(DIST, 'assets');
  const [name] = fs.readdirSync(dir).filter((f) => f.startsWith(`${chunk}-`) && f.endsWith(ext));
  return { name: `/assets/${name}`, text: fs.readFileSync(path.join(dir, name), 'utf8') };
}

const fontFaces = (css) => css.match(/@font-face\{[^}]*\}/g) || [];

test('the page refers to the built names; its style sheet holds the page and the terminal font, each chunk\'s sheet its libraries\' styles', () => {
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const script = html.match(/<script type="module" crossorigin src="(\/assets\/index-[\w-]+\.js)"><\/script>/);
  const sheet = html.match(/<link rel="stylesheet" crossorigin href="(\/assets\/index-[\w-]+\.css)">/);
  assert.ok(script && sheet, html.slice(0, 600));
  assert.equal((html.match(/<script/g) || []).length, 1);
  assert.equal((html.match(/rel="stylesheet"/g) || []).length, 1);
  const logo = html.match(/src="(\/assets\/logo-[\w-]+\.png)"/);
  assert.ok(logo && fs.existsSync(path.join(DIST, logo[1])));
  const png = fs.readFileSync(path.join(DIST, logo[1]));
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [192, 192]);

  // The start sheet: the page's own rules and the one D2Coding face, none
  // of the math, highlighting or terminal rules.
  const start = fs.readFileSync(path.join(DIST, sheet[1]), 'utf8');
  const startFaces = fontFaces(start);
  assert.equal(startFaces.length, 1);
  assert.match(startFaces[0], /font-family:\s*"?D2Coding/);
  assert.match(startFaces[0], /font-weight:400/);
  assert.match(startFaces[0], /font-style:normal/);
  assert.match(start, /\.chat-log\{/);
  for (const library of [/\.katex\b/, /\.hljs-keyword/, /\.xterm\b/]) assert.doesNotMatch(start, library);

  // The math and highlighting styles with the Markdown chunk: the 20 math
  // faces, Size3's WOFF2 inlined.
  const markdown = builtText('markdown', '.css').text;
  const mathFaces = fontFaces(markdown);
  assert.equal(mathFaces.length, 20);
  assert.ok(mathFaces.every((f) => /font-family:\s*"?KaTeX_/.test(f)));
  assert.match(mathFaces.find((f) => f.includes('KaTeX_Size3')), /url\(data:font\/woff2;base64,/);
  assert.match(markdown, /\.katex\{/);
  assert.match(markdown, /\.hljs-keyword/);
  assert.doesNotMatch(markdown, /\.xterm\b/);

  // The terminal's styles with the emulator chunk.
  const emulator = builtText('emulator', '.css').text;
  assert.equal(fontFaces(emulator).length, 0);
  assert.match(emulator, /\.xterm \.xterm-helper-textarea/);
  assert.doesNotMatch(emulator, /\.katex\b|\.hljs/);

  const faces = [...startFaces, ...mathFaces];
  assert.equal(faces.length, 21);
  assert.ok(faces.every((f) => f.includes('font-display:block')));
  for (const css of [start, markdown, emulator]) {
    for (const ref of css.match(/\/assets\/[\w.-]+/g) || []) {
      assert.ok(fs.existsSync(path.join(DIST, ref)), `missing ${ref}`);
    }
  }
  // The entry script names each chunk's sheet, so the sheet is loaded
  // before the chunk's code runs.
  const entry = fs.readFileSync(path.join(DIST, script[1]), 'utf8');
  for (const chunk of CHUNKS) assert.ok(entry.includes(builtText(chunk, '.css').name.slice(1)), chunk);
});

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const resourcePaths = (page) => page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
const mathFacesDeclared = (page) => page.evaluate(() => [...document.fonts].filter((f) => f.family.includes('KaTeX')).length);

/** Sends a message in an opened activity and draws one reply with math and a highlighted code block. */
async function drawMathReply(page) {
  await page.fill('#chat-input', '보여 줘');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  const reply = ['합은 $x^2 + y$', '', '```js', 'const a = 1;', '```'].join('\n');
  await emit(page, 'agent', { id: 1, kind: 'text', text: reply });
  await emit(page, 'agent', { id: 1, kind: 'done' });
  await until(page, () => document.querySelector('.msg.assistant:not(.pending) .katex'), null, 'typeset reply');
}

const chunkSheets = (page) => page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')]
  .map((l) => new URL(l.href).pathname.replace(/-[\w-]{8}\.css$/, '')));

test('the home view loads neither the Markdown libraries nor the terminal emulator, nor their styles', async () => {
  const page = await browser.open({}, { install: false });
  await started(page);
  await page.evaluate(() => document.fonts.ready);
  const requests = await resourcePaths(page);
  assert.ok(requests.some((p) => /\/assets\/D2Coding-[\w-]+\.woff2$/.test(p)), requests.join('\n'));
  for (const chunk of CHUNKS) {
    assert.ok(!requests.some((p) => p.startsWith(`/assets/${chunk}-`)), `${chunk} loaded:\n${requests.join('\n')}`);
  }
  assert.deepEqual(await chunkSheets(page), ['/assets/index']);
});

test('the terminal font loads at start; the math faces come with the Markdown chunk, Size3 without a WOFF2 file', async () => {
  const page = await browser.open({}, { install: false });
  await started(page);
  assert.equal(await page.evaluate(async () => (await document.fonts.load('13px D2Coding')).length), 1);
  assert.equal(await mathFacesDeclared(page), 0);
  // The page asks for the terminal font as its script starts, so the
  // requests are read from the page's own record of what it loaded.
  const requests = await resourcePaths(page);
  assert.ok(requests.some((p) => /\/assets\/D2Coding-[\w-]+\.woff2$/.test(p)), requests.join('\n'));

  await openKey(page, 'a1');
  await drawMathReply(page);
  assert.deepEqual(await chunkSheets(page), ['/assets/index', '/assets/markdown']);
  assert.equal(await mathFacesDeclared(page), 20);
  assert.equal(await page.evaluate(async () => (await document.fonts.load('20px KaTeX_Size3')).length), 1);
  const after = await resourcePaths(page);
  assert.ok(!after.some((p) => p.includes('KaTeX_Size3')), after.join('\n'));
});

test('math, highlighted code and the terminal are styled once their chunk has loaded; the page\'s own rules still win', async () => {
  const page = await openActivity(browser);
  await drawMathReply(page);
  const chat = await page.evaluate(() => {
    const bubble = document.querySelector('.msg.assistant:not(.pending)');
    const style = (el) => getComputedStyle(el);
    const code = bubble.querySelector('pre code.hljs');
    return {
      mathFont: style(bubble.querySelector('.katex')).fontFamily,
      keyword: style(bubble.querySelector('.hljs-keyword')).color,
      codeBackground: style(code).backgroundColor,
      codePaddingTop: style(code).paddingTop,
    };
  });
  assert.match(chat.mathFont, /^KaTeX_Main/);
  assert.equal(chat.keyword, 'rgb(215, 58, 73)');
  // The chat's code-block rules override the highlighting theme's, though
  // the theme's sheet arrives after the page's.
  assert.equal(chat.codeBackground, 'rgba(0, 0, 0, 0)');
  assert.equal(chat.codePaddingTop, '0px');

  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm-rows'), null, 'attached');
  const helper = await page.evaluate(() => {
    const style = getComputedStyle(document.querySelector('.term-host:not([hidden]) .xterm-helper-textarea'));
    return { position: style.position, opacity: style.opacity };
  });
  assert.deepEqual(helper, { position: 'absolute', opacity: '0' });
});

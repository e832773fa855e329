// What the build emits, and that the page's fonts load from it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DIST, started, startBrowser } from './harness.js';

const KATEX_FACES = [
  'AMS-Regular', 'Caligraphic-Bold', 'Caligraphic-Regular', 'Fraktur-Bold', 'Fraktur-Regular',
  'Main-Bold', 'Main-BoldItalic', 'Main-Italic', 'Main-Regular', 'Math-BoldItalic', 'Math-Italic',
  'SansSerif-Bold', 'SansSerif-Italic', 'SansSerif-Regular', 'Script-Regular', 'Size1-Regular',
  'Size2-Regular', 'Size3-Regular', 'Size4-Regular', 'Typewriter-Regular',
];

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory()
    ? listFiles(path.join(dir, e.name), `${prefix}/${e.name}`)
    : [`${prefix}/${e.name}`]));
}

test('the build emits 68 files: page, one entry script, the page\'s start and three chunks loaded when first needed, one style sheet, logo and fonts', () => {
  const files = listFiles(DIST).sort();
  assert.equal(files.length, 68, files.join('\n'));
  const assets = files.filter((f) => f.startsWith('/assets/'));
  assert.equal(files.length - assets.length, 1);
  assert.ok(files.includes('/index.html'));
  const named = (re) => assets.filter((f) => re.test(f));
  assert.equal(named(/^\/assets\/index-[\w-]{8}\.js$/).length, 1);
  assert.equal(named(/\.js$/).length, 5);
  for (const chunk of ['start', 'markdown', 'xterm', 'addon-fit']) {
    assert.equal(named(new RegExp(`^/assets/${chunk}-[\\w-]{8}\\.js$`)).length, 1, chunk);
  }
  assert.equal(named(/^\/assets\/index-[\w-]{8}\.css$/).length, 1);
  assert.equal(named(/^\/assets\/logo-[\w-]{8}\.png$/).length, 1);
  assert.equal(named(/^\/assets\/D2Coding-[\w-]{8}\.woff2$/).length, 1);
  for (const face of KATEX_FACES) {
    const exts = named(new RegExp(`^/assets/KaTeX_${face}-[\\w-]{8}\\.(woff2|woff|ttf)$`)).map((f) => path.extname(f)).sort();
    const expected = face === 'Size3-Regular' ? ['.ttf', '.woff'] : ['.ttf', '.woff', '.woff2'];
    assert.deepEqual(exts, expected, face);
  }
});

test('the page refers to the built names; the style sheet has 21 font faces, the math faces blocking, the terminal face swapped in', () => {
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

  const css = fs.readFileSync(path.join(DIST, sheet[1]), 'utf8');
  const faces = css.match(/@font-face\{[^}]*\}/g) || [];
  assert.equal(faces.length, 21);
  const d2 = faces.filter((f) => /font-family:\s*"?D2Coding/.test(f));
  assert.equal(d2.length, 1);
  // Nothing on the first screen is set in the terminal face, and no text
  // waits for it; math is drawn only with its own faces.
  assert.match(d2[0], /font-display:swap/);
  assert.ok(faces.filter((f) => f !== d2[0]).every((f) => f.includes('font-display:block')));
  assert.match(d2[0], /font-weight:400/);
  assert.match(d2[0], /font-style:normal/);
  const size3 = faces.find((f) => f.includes('KaTeX_Size3'));
  assert.match(size3, /url\(data:font\/woff2;base64,/);
  for (const ref of css.match(/\/assets\/[\w.-]+/g) || []) {
    assert.ok(fs.existsSync(path.join(DIST, ref)), `missing ${ref}`);
  }
});

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

test('the terminal font and the inlined math face load without asking for a Size3 WOFF2 file', async () => {
  const page = await browser.open({}, { install: false });
  await started(page);
  const loaded = await page.evaluate(async () => {
    const d2 = await document.fonts.load('13px D2Coding');
    const size3 = await document.fonts.load('20px KaTeX_Size3');
    return { d2: d2.length, size3: size3.length };
  });
  assert.deepEqual(loaded, { d2: 1, size3: 1 });
  // The requests are read from the page's own record of what it loaded.
  const requests = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  assert.ok(requests.some((p) => /\/assets\/D2Coding-[\w-]+\.woff2$/.test(p)), requests.join('\n'));
  assert.ok(!requests.some((p) => p.includes('KaTeX_Size3')), requests.join('\n'));
});

// The window shows nothing of the page until its first paint, and whatever
// loads before then holds that back: only what the bar needs may.
test('before its first paint the page asks for its script, style sheet and logo only; its start comes after, and the terminal face not at all', async () => {
  const page = await browser.open({}, { install: false });
  await started(page);
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/assets/start-')));
  await page.evaluate(() => document.fonts.ready);
  const { early, late } = await page.evaluate(() => {
    const painted = performance.getEntriesByName('first-contentful-paint')[0].startTime;
    const kind = (e) => new URL(e.name).pathname.replace(/-[\w-]{8}\./, '.');
    // The page's own files (the browser asks for a site icon of its own accord).
    const entries = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/assets/'));
    return {
      early: entries.filter((e) => e.startTime < painted).map(kind).sort(),
      late: entries.filter((e) => e.startTime >= painted).map(kind),
    };
  });
  const firstScreen = ['/assets/index.css', '/assets/index.js', '/assets/logo.png'];
  assert.ok(early.every((f) => firstScreen.includes(f)), early.join('\n'));
  assert.ok(early.includes('/assets/index.css') && early.includes('/assets/index.js'), early.join('\n'));
  assert.ok(late.includes('/assets/start.js'), late.join('\n'));
  assert.ok(!late.includes('/assets/D2Coding.woff2'), late.join('\n'));
});

test('the home view loads neither the Markdown libraries nor the terminal emulator and its face', async () => {
  const page = await browser.open({}, { install: false });
  await started(page);
  await page.evaluate(() => document.fonts.ready);
  const requests = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  for (const chunk of ['D2Coding', 'markdown', 'xterm', 'addon-fit']) {
    assert.ok(!requests.some((p) => p.startsWith(`/assets/${chunk}-`)), `${chunk} loaded:\n${requests.join('\n')}`);
  }
});

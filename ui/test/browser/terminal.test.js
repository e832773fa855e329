// The terminal drawer: one shell per activity, output before the spawn's
// answer, the exit and failure lines, sizing, its head at the smallest and
// the usual window, quick commands and hidden activities, against the
// stand-in bridge. Screenshots of the drawer go to test-output/
// (page-terminal-*.png).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  answer, calls, count, emit, openActivity, openKey, pasteInto, screenshot, script, startBrowser, until, waitCount,
  workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });


/** The visible terminal's screen text, once the emulator has drawn (frames run on the paused clock). */
async function screen(page, host = '.term-host:not([hidden])') {
  await page.clock.runFor(100);
  return page.evaluate((sel) => {
    const rows = document.querySelector(`${sel} .xterm-rows`);
    return rows ? [...rows.children].map((r) => r.textContent.replace(/\s+$/, '')).join('\n').trim() : null;
  }, host);
}

async function screenHas(page, text, host) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const now = await screen(page, host);
    if (now && now.includes(text)) return now;
    if (Date.now() > deadline) throw new Error(`screen without "${text}": ${now}`);
  }
}

test('"npm run build" with the drawer closed opens it, starts one shell and types the line', async () => {
  const page = await openActivity(browser, { pty_spawn: { value: 7 } });
  assert.equal(await count(page, 'pty_spawn'), 0, 'no shell while the drawer is closed');
  const buttons = await page.evaluate(() => [...document.querySelectorAll('#terminal-drawer [data-cmd]')].map((b) => [b.textContent.trim(), b.dataset.cmd, b.title]));
  assert.deepEqual(buttons, [
    ['Dev log', 'tail -n 60 .orvane/dev.log', "The dev server's latest output"],
    ['npm run build', 'npm run build', 'Production build + type check (safe next to the dev server)'],
    ['Node version', 'node -v && npm -v', ''],
  ]);
  await page.evaluate(() => document.querySelector('#terminal-drawer [data-cmd="npm run build"]').click());
  await waitCount(page, 'pty_write', 1);
  assert.equal(await page.evaluate(() => document.getElementById('terminal-drawer').hidden), false);
  assert.equal(await count(page, 'pty_spawn'), 1);
  const [spawn] = await calls(page, 'pty_spawn');
  assert.deepEqual(Object.keys(spawn.args).sort(), ['cols', 'rows', 'workspace']);
  assert.equal(spawn.args.workspace, '/ws/p1/a1');
  assert.ok(spawn.args.cols > 10 && spawn.args.rows > 3, JSON.stringify(spawn.args));
  assert.deepEqual((await calls(page, 'pty_write')).map((c) => c.args), [{ id: 7, data: 'npm run build\r' }]);
  const drawer = await page.evaluate(() => {
    const d = document.getElementById('terminal-drawer').getBoundingClientRect();
    const body = document.querySelector('.ws-body').getBoundingClientRect();
    return { height: d.height, body: body.height };
  });
  assert.ok(drawer.height >= 180 && Math.abs(drawer.height - Math.max(180, drawer.body * 0.38)) < 2, JSON.stringify(drawer));
});

test('output before the spawn answer appears in order; keys before the id are dropped', async () => {
  const page = await openActivity(browser, { pty_spawn: { hold: true } });
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await emit(page, 'pty-output', { id: 9, data: 'other shell\r\n' });
  await emit(page, 'pty-output', { id: 7, data: 'first\r\n' });
  await emit(page, 'pty-output', { id: 7, data: 'second\r\n' });
  await until(page, () => document.querySelector('.term-host:not([hidden]) textarea'), null, 'attached');
  await page.focus('.term-host:not([hidden]) textarea');
  await page.keyboard.type('ls');
  assert.equal(await count(page, 'pty_write'), 0);
  await answer(page, 'pty_spawn', { value: 7 });
  const text = await screenHas(page, 'second');
  assert.ok(text.indexOf('first') < text.indexOf('second'), text);
  assert.ok(!text.includes('other shell'), text);
  await page.keyboard.type('x');
  await waitCount(page, 'pty_write', 1);
  assert.deepEqual((await calls(page, 'pty_write')).map((c) => c.args), [{ id: 7, data: 'x' }]);
  // The other shell's output still waits for its own answer.
  await emit(page, 'pty-output', { id: 7, data: 'third\r\n' });
  await screenHas(page, 'third');
});

test('"exit" writes the grey line; reopening starts a new shell below it', async () => {
  const page = await openActivity(browser, { pty_spawn: [{ value: 7 }, { value: 8 }] });
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm-rows'), null, 'attached');
  await emit(page, 'pty-output', { id: 7, data: 'old output\r\n' });
  await emit(page, 'pty-exit', 7);
  const text = await screenHas(page, '[터미널이 종료되었습니다 · Terminal을 다시 열면 새로 시작해요]');
  assert.ok(text.indexOf('old output') < text.indexOf('[터미널이'), text);
  const grey = await page.evaluate(() => [...document.querySelectorAll('.term-host:not([hidden]) .xterm-rows span')]
    .some((s) => s.textContent.includes('터미널이 종료') && s.classList.contains('xterm-fg-8')));
  assert.equal(grey, true, 'drawn in bright black');
  await emit(page, 'pty-exit', 7);
  await page.click('#close-terminal');
  assert.equal(await count(page, 'pty_spawn'), 1);
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 2);
  await emit(page, 'pty-output', { id: 8, data: 'new shell\r\n' });
  const after = await screenHas(page, 'new shell');
  assert.ok(after.indexOf('[터미널이') < after.indexOf('new shell'), after);
  assert.equal((after.match(/터미널이 종료/g) || []).length, 1, 'a second exit of the same id does nothing');
});

test('a failed spawn writes the red line and the next opening tries again', async () => {
  const page = await openActivity(browser, { pty_spawn: [{ error: '작업 폴더가 아니에요' }, { value: 3 }] });
  await page.click('#toggle-terminal');
  await screenHas(page, '터미널을 시작하지 못했어요: 작업 폴더가 아니에요');
  const red = await page.evaluate(() => [...document.querySelectorAll('.term-host:not([hidden]) .xterm-rows span')]
    .some((s) => s.textContent.includes('터미널을 시작하지') && s.classList.contains('xterm-fg-1')));
  assert.equal(red, true, 'drawn in red');
  await page.click('#close-terminal');
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 2);
});

test('resizing while closed sends nothing; opening sends one pty_resize', async () => {
  const page = await openActivity(browser, { pty_spawn: { value: 5 } });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'pty_resize'), 0);
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm-rows'), null, 'attached');
  await page.clock.runFor(100);
  await waitCount(page, 'pty_resize', 1);
  assert.equal(await count(page, 'pty_resize'), 1);
  const [resize] = await calls(page, 'pty_resize');
  assert.equal(resize.args.id, 5);
  await page.setViewportSize({ width: 1100, height: 720 });
  await waitCount(page, 'pty_resize', 2);
  await page.click('#close-terminal');
  await page.clock.runFor(100);
  const n = await count(page, 'pty_resize');
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'pty_resize'), n);
});

// Where the head's parts lie against the drawer's card, and whether each
// shows its whole text.
function headFacts(page) {
  return page.evaluate(() => {
    const card = document.getElementById('terminal-drawer').getBoundingClientRect();
    const head = document.querySelector('.terminal-head');
    const path = document.getElementById('terminal-path');
    const controls = [...head.querySelectorAll('strong, button')].map((e) => {
      const r = e.getBoundingClientRect();
      return {
        name: e.textContent.trim(),
        inside: r.left >= card.left && r.right <= card.right && r.top >= card.top && r.bottom <= card.bottom,
        whole: e.scrollWidth <= e.clientWidth,
      };
    });
    return {
      overflow: head.scrollWidth - head.clientWidth,
      controls,
      path: { width: path.getBoundingClientRect().width, ellipsis: getComputedStyle(path).textOverflow === 'ellipsis' },
    };
  });
}

test('the drawer\'s head fits its card at 720x480 and 1100x720: every control whole, Close inside, the path with room', async () => {
  const page = await openActivity(browser, { pty_spawn: { value: 7 } });
  await page.click('#toggle-terminal');
  await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm-rows'), null, 'attached');
  // The smallest window last: Close is clicked there.
  for (const size of [{ width: 1100, height: 720 }, { width: 720, height: 480 }]) {
    const where = `${size.width}x${size.height}`;
    await page.setViewportSize(size);
    const facts = await headFacts(page);
    assert.ok(facts.overflow <= 0, `${where}: the head's content is ${facts.overflow} px wider than the head`);
    assert.deepEqual(facts.controls.map((c) => c.name), ['Terminal', 'Dev log', 'npm run build', 'Node version', 'Close'], where);
    for (const c of facts.controls) {
      assert.ok(c.inside, `${where}: ${c.name} reaches out of the card`);
      assert.ok(c.whole, `${where}: ${c.name} is cut`);
    }
    assert.ok(facts.path.width >= 100 && facts.path.ellipsis, `${where}: the path has ${facts.path.width} px`);
    // The emulator is fitted below the head, its last row inside the drawer.
    await until(page, () => {
      const screen = document.querySelector('.term-host:not([hidden]) .xterm-screen').getBoundingClientRect();
      return screen.height > 0 && screen.bottom <= document.getElementById('terminals').getBoundingClientRect().bottom;
    }, null, `the emulator fitted at ${where}`, () => page.clock.runFor(20));
    await screenshot(page, `terminal-${where}`);
    const writes = await count(page, 'pty_write');
    await page.click('#terminal-drawer [data-cmd="node -v && npm -v"]');
    await waitCount(page, 'pty_write', writes + 1);
  }
  await page.click('#close-terminal');
  assert.equal(await page.evaluate(() => document.getElementById('terminal-drawer').hidden), true);
});

test("a hidden activity's output is on its screen when it is shown again", async () => {
  const page = await openActivity(browser, {
    workspace_open: [{ value: workspaceInfo('a1') }, { value: workspaceInfo('a2') }, { value: workspaceInfo('a1') }],
    pty_spawn: [{ value: 1 }, { value: 2 }],
  });
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await openKey(page, 'a2');
  await waitCount(page, 'pty_spawn', 2);
  assert.deepEqual((await calls(page, 'pty_spawn')).map((c) => c.args.workspace), ['/ws/p1/a1', '/ws/p1/a2']);
  await emit(page, 'pty-output', { id: 1, data: 'while hidden\r\n' });
  await emit(page, 'pty-output', { id: 2, data: 'shown one\r\n' });
  await screenHas(page, 'shown one');
  await openKey(page, 'a1');
  const text = await screenHas(page, 'while hidden');
  assert.ok(!text.includes('shown one'), text);
  assert.equal(await count(page, 'pty_spawn'), 2, 'switching back starts no shell');
});

test("terminal output reaches the activity's preview", async () => {
  const page = await openActivity(browser, { pty_spawn: { value: 4 }, preview_probe: { value: true } });
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm-rows'), null, 'attached');
  await emit(page, 'pty-output', { id: 4, data: '  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:' });
  await emit(page, 'pty-output', { id: 4, data: '\x1b[1m5173\x1b[22m/\x1b[39m\r\n' });
  await waitCount(page, 'preview_probe', 1);
  assert.deepEqual((await calls(page, 'preview_probe')).map((c) => c.args), [{ url: 'http://localhost:5173/' }]);
  await until(page, () => document.querySelector('#preview-frames iframe').getAttribute('src') === 'http://localhost:5173/', null, 'previewed');
});

test('a paste goes to the shell alone, naming what is still to come; Ctrl-C goes at once and drops the rest; a shell gone is told in Korean', async () => {
  const page = await openActivity(browser, { pty_spawn: { value: 7 } });
  await page.click('#toggle-terminal');
  await waitCount(page, 'pty_spawn', 1);
  await until(page, () => document.querySelector('.term-host:not([hidden]) textarea'), null, 'the emulator');
  await script(page, 'pty_write', { hold: true });
  const line = '0123456789 붙여 넣은 줄\n';
  const text = line.repeat(4000);
  const field = '.term-host:not([hidden]) textarea';
  assert.equal(await pasteInto(page, field, text), true, "the window's own paste into the emulator's field is prevented");
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).value, field), '');
  await waitCount(page, 'pty_write', 1);
  const [first] = await calls(page, 'pty_write');
  const bytes = new TextEncoder().encode(text.replaceAll('\n', '\r')).length;
  assert.equal(first.args.data.length, 16384);
  assert.equal(first.args.more, bytes - new TextEncoder().encode(first.args.data).length, 'the rest of the paste named');

  await page.keyboard.press('Control+c');
  await waitCount(page, 'pty_write', 2);
  assert.deepEqual((await calls(page, 'pty_write'))[1].args, { id: 7, data: '\x03' }, 'Ctrl-C while a piece is under way');
  await answer(page, 'pty_write', { value: null });
  await answer(page, 'pty_write', { value: null });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'pty_write'), 2, 'nothing of the paste after the interrupt');

  await script(page, 'pty_write', { error: 'no such terminal' });
  await page.keyboard.type('x');
  await screenHas(page, '입력을 보내지 못했어요: 터미널이 이미 종료되었어요');
});

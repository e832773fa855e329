// The chat card at the smallest window (720×480) and the usual one
// (1100×720): the team's order list keeps its end in view while the team
// chrome above it changes height, a list scrolled up stays where it is, the
// input shows its placeholder in whole lines, as tall as the same text typed,
// and resizing the window raises no error. Screenshots go to test-output/
// (page-chat-*.png).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  emit, openActivity, screenshot, startBrowser, teamOrder, teamState, until,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const SIZES = [{ width: 720, height: 480 }, { width: 1100, height: 720 }];
const sizeName = (size) => `${size.width}x${size.height}`;

const FOLLOWER = { role: 'follower', holder: { userId: 'u2', name: '박서준' } };

// Finished orders with a result each: far more than either window shows.
function orders(count) {
  return Array.from({ length: count }, (_, i) => teamOrder(`o${i + 1}`, {
    status: 'done', result: `요청 o${i + 1}을 끝냈어요. 바뀐 파일을 팀에 보냈어요.`, commitSha: `${i}`.padStart(40, 'a'),
    startedAt: '2026-01-02T09:06:00Z', finishedAt: '2026-01-02T09:08:00Z',
  }));
}

const BACKUPS = [1, 2, 3].map((i) => ({ name: String(1000 + i), atMs: Date.UTC(2026, 0, 2, 9, i), message: '', files: i }));

async function openList(size, state) {
  const page = await openActivity(browser, {
    team_state: { value: teamState(state), withArgs: true }, team_backups: { value: BACKUPS }, team_takeover: { value: null },
  });
  await page.setViewportSize(size);
  await until(page, (n) => document.querySelectorAll('#chat-log > .order').length === n, state.orders.length, 'the order list');
  await logAnswered(page);
  return page;
}

// Waits until a second observer of the log's height, made after the page's
// own, has seen its height: then the page has answered that height too.
async function logAnswered(page) {
  await page.evaluate(() => {
    if ('__logSeen' in window) return;
    const log = document.getElementById('chat-log');
    window.__logSeen = -1;
    new ResizeObserver(() => { window.__logSeen = log.clientHeight; }).observe(log);
  });
  await until(page, () => window.__logSeen === document.getElementById('chat-log').clientHeight, null, 'the log\'s height seen');
}

function logHeight(page) {
  return page.evaluate(() => document.getElementById('chat-log').clientHeight);
}

/** Waits until the log's height differs from `before` and the page has answered it. */
function heightAnswered(page, before, what) {
  return until(page, (b) => {
    const h = document.getElementById('chat-log').clientHeight;
    return h !== b && window.__logSeen === h;
  }, before, `the log's new height after ${what}`);
}

/** How far the log is from its end, and where it is scrolled. */
function scrollOf(page) {
  return page.evaluate(() => {
    const log = document.getElementById('chat-log');
    return { gap: log.scrollHeight - log.scrollTop - log.clientHeight, top: log.scrollTop };
  });
}

const noteShown = (page) => until(page, () => !document.getElementById('team-note').hidden, null, 'the follower note');
const noteGone = (page) => until(page, () => document.getElementById('team-note').hidden, null, 'no follower note');

// What changes the chrome or the list, one after another; `height` marks the
// steps that must change the log's height (the others may, as a label wraps
// anew).
const STEPS = [
  {
    name: 'the follower note appears (a forced takeover made this device a follower)',
    height: true,
    run: async (page) => {
      await emit(page, 'team-state', teamState({ ...FOLLOWER, orders: orders(16) }));
      await noteShown(page);
    },
  },
  {
    name: 'a new order arrives under the note',
    run: async (page) => {
      await emit(page, 'team-state', teamState({ ...FOLLOWER, orders: orders(17) }));
      await until(page, () => document.querySelectorAll('#chat-log > .order').length === 17, null, 'the new order');
    },
  },
  {
    name: 'the note grows by the backups panel',
    height: true,
    run: async (page) => {
      await page.click('#team-note .team-note-btn:nth-of-type(2)');
      await until(page, () => document.querySelector('#team-note .team-backups'), null, 'the backups panel');
    },
  },
  {
    name: 'the note is drawn again for a takeover asked (the panel goes)',
    height: true,
    run: async (page) => {
      await page.click('#team-takeover');
      await until(page, () => !document.querySelector('#team-note .team-backups'), null, 'the note drawn again');
    },
  },
  {
    name: 'a new order arrives while the takeover waits',
    run: async (page) => {
      await emit(page, 'team-state', teamState({ ...FOLLOWER, takeoverPending: 'u1', orders: orders(18) }));
      await until(page, () => document.querySelectorAll('#chat-log > .order').length === 18, null, 'the new order');
    },
  },
  {
    name: 'the note goes (this device leads again)',
    height: true,
    run: async (page) => {
      await emit(page, 'team-state', teamState({ orders: orders(18) }));
      await noteGone(page);
    },
  },
  {
    name: 'the student types three lines (the input grows)',
    height: true,
    run: (page) => page.fill('#chat-input', '하나\n둘\n셋'),
  },
  {
    name: 'and one letter more (the input is measured again, at the same height)',
    run: async (page) => {
      await page.press('#chat-input', 'End');
      await page.keyboard.type('!');
      await until(page, () => document.getElementById('chat-input').value.endsWith('!'), null, 'the letter typed');
    },
  },
];

async function runSteps(page, check) {
  for (const step of STEPS) {
    const before = await logHeight(page);
    await step.run(page);
    const changed = (await logHeight(page)) !== before;
    if (step.height) assert.ok(changed, `${step.name}: the log's height is still ${before} px`);
    if (changed) await heightAnswered(page, before, step.name);
    await check(step.name);
  }
}

test('an order list at its end stays at its end while the note above it appears, grows and goes', async () => {
  for (const size of SIZES) {
    const page = await openList(size, { orders: orders(16) });
    await until(page, () => {
      const log = document.getElementById('chat-log');
      return log.scrollHeight - log.scrollTop - log.clientHeight <= 1;
    }, null, 'the list at its end');
    await runSteps(page, async (step) => {
      const { gap } = await scrollOf(page);
      assert.ok(gap <= 1, `${sizeName(size)}, ${step}: the list's end is ${gap} px below its view`);
      if (step.startsWith('a new order arrives under')) await screenshot(page, `chat-orders-follower-${sizeName(size)}`);
    });
    await page.close();
  }
});

test('a list opened on a follower shows its end under the note', async () => {
  for (const size of SIZES) {
    const page = await openList(size, { ...FOLLOWER, orders: orders(16) });
    await noteShown(page);
    await until(page, () => {
      const log = document.getElementById('chat-log');
      return log.scrollHeight - log.scrollTop - log.clientHeight <= 1;
    }, null, `the list at its end at ${sizeName(size)}`);
    await page.close();
  }
});

test('an order list the student scrolled up stays where it is while the note appears, grows and goes', async () => {
  for (const size of SIZES) {
    const page = await openList(size, { orders: orders(16) });
    const top = await page.evaluate(() => new Promise((resolve) => {
      const log = document.getElementById('chat-log');
      log.addEventListener('scroll', () => resolve(log.scrollTop), { once: true });
      log.scrollTop = 120;
    }));
    assert.equal(top, 120);
    await runSteps(page, async (step) => {
      assert.equal((await scrollOf(page)).top, 120, `${sizeName(size)}, ${step}`);
    });
    await page.close();
  }
});

// Each placeholder at each size: its text as it is, and whole lines only
// (a placeholder wrapped in the one-line input was cut through its second).
const PLACEHOLDERS = [
  { name: 'solo, Build', page: 'solo', mode: 'build', text: '메시지를 입력하세요...' },
  { name: 'solo, Plan', page: 'solo', mode: 'plan', text: '무엇을 계획할까요? · 파일은 바꾸지 않아요' },
  { name: 'solo, Off', page: 'solo', mode: 'off', text: '메모를 남기세요 (AI는 부르지 않아요)...' },
  { name: 'connecting', page: 'connecting', mode: 'build', text: '팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요', shot: true },
  {
    name: 'leader, Build', page: 'team', state: {}, mode: 'build', text: '팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요', shot: true,
  },
  {
    name: 'follower, Build', page: 'team', state: FOLLOWER, mode: 'build', text: '요청하면 리더(박서준)의 노트북에서 AI가 처리해요', shot: true,
  },
  { name: 'no leader yet, Build', page: 'team', state: { role: null, holder: null }, mode: 'build', text: '팀 작업을 요청하세요' },
  {
    name: 'team, Plan', page: 'team', state: {}, mode: 'plan', text: '무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)',
  },
  { name: 'team, Off', page: 'team', state: {}, mode: 'off', text: '팀원들에게 메시지를 보내세요 (AI는 부르지 않아요)...' },
];

const PAGES = {
  solo: {},
  connecting: { team_state: { hold: true } },
  team: { team_state: { value: teamState(), withArgs: true } },
};

// The input's text, how much of its content its box cuts, and how many
// lines of typed text its box holds.
function inputFacts(page) {
  return page.evaluate(() => {
    const input = document.getElementById('chat-input');
    const style = getComputedStyle(input);
    const inner = input.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    return {
      value: input.value,
      cut: input.scrollHeight - input.clientHeight,
      lines: inner / parseFloat(style.lineHeight),
    };
  });
}

// Waits until the input's size was seen by an observer made after the
// page's own, so the page has fitted the box to its width.
async function inputFitted(page) {
  await page.evaluate(() => {
    if (window.__inputSeen) return;
    const input = document.getElementById('chat-input');
    window.__inputSeen = [-1, -1];
    new ResizeObserver(() => { window.__inputSeen = [input.clientWidth, input.clientHeight]; }).observe(input);
  });
  await until(page, () => {
    const input = document.getElementById('chat-input');
    return window.__inputSeen[0] === input.clientWidth && window.__inputSeen[1] === input.clientHeight;
  }, null, 'the input fitted to its width');
}

async function chooseMode(page, mode) {
  await page.click(`#chat-mode .chat-mode-btn[data-mode="${mode}"]`);
  await until(page, (m) => document.querySelector(`.chat-mode-btn[data-mode="${m}"]`).getAttribute('aria-checked') === 'true', mode, `mode ${mode}`);
}

// How the scroll height of an empty box with a placeholder is measured:
// Chromium counts the padding below the placeholder's lines, WebKitGTK (the
// window's engine) does not. The page is run with either.
const MEASURES = [
  { name: 'as Chromium measures', apply: async () => {} },
  {
    name: 'as WebKitGTK measures',
    apply: (page) => page.evaluate(() => {
      const measured = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight').get;
      Object.defineProperty(HTMLTextAreaElement.prototype, 'scrollHeight', {
        configurable: true,
        get() {
          const height = measured.call(this);
          if (this.value || !this.placeholder) return height;
          return height - parseFloat(getComputedStyle(this).paddingBottom);
        },
      });
    }),
  },
];

test('every placeholder shows in whole lines at both sizes, as tall as typed, and typed lines fit the input', async () => {
  const runs = MEASURES.flatMap((measure) => Object.entries(PAGES).map(([kind, script]) => ({ measure, kind, script })));
  for (const { measure, kind, script } of runs) {
    const page = await openActivity(browser, script);
    await measure.apply(page);
    for (const c of PLACEHOLDERS.filter((p) => p.page === kind)) {
      if (c.state) await emit(page, 'team-state', teamState(c.state));
      await chooseMode(page, c.mode);
      await until(page, (t) => document.getElementById('chat-input').placeholder === t, c.text, `the placeholder of ${c.name}`);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await inputFitted(page);
        const facts = await inputFacts(page);
        const where = `${c.name} at ${sizeName(size)}, ${measure.name}`;
        assert.equal(facts.value, '', where);
        assert.ok(facts.cut <= 0, `${where}: ${facts.cut} px of the placeholder are cut`);
        assert.ok(Number.isInteger(facts.lines) && facts.lines >= 1, `${where}: the box holds ${facts.lines} lines`);
        if (c.shot && measure === MEASURES[0]) {
          await screenshot(page, `chat-placeholder-${c.name.split(',')[0].replace(/ /g, '-')}-${sizeName(size)}`);
        }
        const empty = await inputHeight(page);
        await page.fill('#chat-input', c.text);
        const typed = await inputHeight(page);
        await page.fill('#chat-input', '');
        assert.equal(empty, typed, `${where}: the empty box is ${empty} px high, its placeholder typed ${typed} px`);
      }
    }
    // The stored mode holds for every page of this browser: Build again.
    await chooseMode(page, 'build');
    if (kind === 'solo') {
      await page.setViewportSize(SIZES[0]);
      await inputFitted(page);
      await page.fill('#chat-input', '첫 줄이에요\n둘째 줄이에요');
      const typed = await inputFacts(page);
      assert.ok(typed.cut <= 0, `two typed lines, ${measure.name}: ${typed.cut} px scroll inside the input`);
      assert.equal(typed.lines, 2, measure.name);
    }
    await page.close();
  }
});

function inputHeight(page) {
  return page.evaluate(() => document.getElementById('chat-input').offsetHeight);
}

// What the input holds while the window is resized, each wrapped to more
// lines in the smaller window, so every resize refits the input and moves the
// log's height; the drawer adds its terminal's fitting.
const RESIZED = [
  { name: 'a typed text', script: PAGES.solo, text: '가나다라마바사 '.repeat(10) },
  { name: 'the leader\'s placeholder, with the terminal open', script: PAGES.team, terminal: true },
];

test('resizing the window raises no error event', async () => {
  for (const c of RESIZED) {
    const page = await openActivity(browser, { ...c.script, pty_spawn: { value: 7 } });
    await page.evaluate(() => {
      window.__errors = [];
      window.addEventListener('error', (e) => window.__errors.push(e.message));
    });
    await chooseMode(page, 'build');
    if (c.text) await page.fill('#chat-input', c.text);
    if (c.terminal) {
      await page.click('#toggle-terminal');
      await until(page, () => document.querySelector('.term-host:not([hidden]) .xterm'), null, 'the terminal attached');
    }
    const heights = {};
    for (const size of [...SIZES, ...SIZES, ...SIZES]) {
      await page.setViewportSize(size);
      await inputFitted(page);
      await logAnswered(page);
      heights[sizeName(size)] = await inputHeight(page);
    }
    const [small, usual] = SIZES.map((size) => heights[sizeName(size)]);
    assert.ok(small > usual, `${c.name}: the input is ${small} px high at 720x480 and ${usual} px at 1100x720`);
    assert.deepEqual(await page.evaluate(() => window.__errors), [], c.name);
    await page.close();
  }
});

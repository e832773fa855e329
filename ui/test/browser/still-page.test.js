// A still page stays still: the preview's 2 s checks, team states, the deploy
// card's poll and the backend's repeated events that bring nothing new write
// nothing to the page (each write repaints the window), and what does change
// still shows. Against the stand-in bridge and the fake clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  SOLO, count, emit, openActivity, script, startBrowser, teamOrder, teamState, until, waitCount,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const DIR = '/ws/p1/a1';

function running(url) {
  return { value: { url: null, dev: null, managed: { status: 'running', url, message: null, log: [] } } };
}

const LIVE = {
  value: {
    app: {
      id: 'app1', title: '앱', base: '/apps/app1/', commitSha: 'abc', url: 'https://class.test/apps/app1/',
      live: true, disabled: false, deployedAt: new Date(Date.now() - 90 * 60_000).toISOString(), gallery: null,
    },
    canDeploy: true,
    isApp: true,
  },
};

// Every change to the page's document from now on, described as
// "type target(attribute)", until `changes` takes them.
function watch(page) {
  return page.evaluate(() => {
    const describe = (n) => (n.nodeType === 1 ? `${n.tagName.toLowerCase()}#${n.id}.${n.className}` : `${n.nodeName} in ${n.parentNode && n.parentNode.id}`);
    window.__changes = [];
    const take = (records) => {
      for (const r of records) window.__changes.push(`${r.type} ${describe(r.target)}${r.attributeName ? `(${r.attributeName})` : ''}`);
    };
    window.__watch = new MutationObserver(take);
    window.__watch.observe(document.documentElement, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
    window.__take = () => { take(window.__watch.takeRecords()); return window.__changes.splice(0); };
  });
}

function changes(page) {
  return page.evaluate(() => window.__take());
}

/** Runs the page's clock past `ticks` preview checks and waits until each has asked the backend. */
async function previewTicks(page, ticks) {
  const before = await count(page, 'preview_target');
  for (let i = 0; i < ticks; i++) await page.clock.runFor(2000);
  await waitCount(page, 'preview_target', before + ticks);
}

function cardView(page) {
  return page.evaluate(() => ({
    pill: document.getElementById('preview-dev-text').textContent,
    pillClass: document.getElementById('preview-dev').className,
    empty: document.getElementById('preview-empty').hidden ? null : document.getElementById('preview-empty-title').textContent,
    frameHidden: document.querySelector('#preview-frames iframe').hidden,
  }));
}

test('checks, team states and polls that find all as it was write nothing; a change still shows', async () => {
  const url = `${browser.base}__fixtures/app.html`;
  const page = await openActivity(browser, { preview_target: running(url), app_status: LIVE });
  await until(page, (u) => document.querySelector('#preview-frames iframe').getAttribute('src') === u
    && document.getElementById('deploy-state').textContent === 'Live'
    && document.querySelector('.preview-body').getAttribute('aria-busy') === 'false', url, 'the app and the bar');
  await until(page, (m) => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message === m),
    `preview-page ${url}`, 'the app\'s report');
  await watch(page);

  await previewTicks(page, 3);
  for (let i = 0; i < 3; i++) await emit(page, 'team-state', { ...SOLO, activityId: 'a1' });
  const polls = await count(page, 'app_status');
  await page.clock.runFor(60_000);
  await waitCount(page, 'app_status', polls + 1);
  await previewTicks(page, 1);
  assert.deepEqual(await changes(page), []);

  // A check the backend asks for marks the card busy while it runs, and only that.
  await emit(page, 'dev-state', DIR);
  await until(page, () => document.querySelector('.preview-body').getAttribute('aria-busy') === 'false', null, 'check done');
  assert.deepEqual(await changes(page), [
    'attributes div#.preview-body(aria-busy)', 'attributes div#.preview-body(aria-busy)',
  ]);

  await script(page, 'preview_target', {
    value: { url: null, dev: null, managed: { status: 'stopped', url, message: null, log: ['bye'] } },
  });
  await previewTicks(page, 1);
  await until(page, () => document.getElementById('preview-dev-text').textContent === 'Stopped', null, 'the stopped pill');
  assert.deepEqual(await cardView(page), {
    pill: 'Stopped', pillClass: 'preview-dev dev-pill off', empty: '앱이 멈췄어요', frameHidden: true,
  });
  assert.ok((await changes(page)).length > 0);
  assert.deepEqual(page.errors ?? [], []);
});

test('the same team state again changes nothing in the chat and its chrome; a new one shows', async () => {
  const state = teamState({ orders: [teamOrder('o1'), teamOrder('o2', { status: 'done', result: '끝났어요' })] });
  const page = await openActivity(browser, { team_state: { value: state, withArgs: true } });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 2
    && document.getElementById('chat-title').textContent === '팀 작업', null, 'the order list');
  await watch(page);

  for (let i = 0; i < 4; i++) await emit(page, 'team-state', structuredClone(state));
  await previewTicks(page, 2);
  assert.deepEqual(await changes(page), []);

  await emit(page, 'team-state', { ...state, ai: { queued: 2 }, team: { ...state.team, name: '2조' } });
  await until(page, () => document.getElementById('chat-wait').textContent === 'AI 대기 2건'
    && !document.getElementById('chat-wait').hidden, null, 'the wait counter');
  assert.equal(await page.evaluate(() => document.getElementById('chat-sub').textContent), '2조');
  const changed = await changes(page);
  assert.ok(changed.some((c) => c.includes('chat-wait')), changed.join('\n'));
  assert.ok(!changed.some((c) => c.includes('chat-title') || c.includes('chat-log')), changed.join('\n'));
  assert.deepEqual(page.errors ?? [], []);
});

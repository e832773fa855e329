// Team mode in the page: the held message, orders sent and answered, what a
// team state refreshes, the order list (confirm, fetched steps, live runs,
// streamed tokens), the takeover and the backups, against the stand-in bridge
// and the fake clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  SOLO, answer, calls, count, emit, openActivity, startBrowser, teamOrder as order, teamState, until, waitCount,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const openTeam = (state, overrides = {}) => openActivity(browser, {
  team_state: { value: teamState(state), withArgs: true }, ...overrides,
});

async function send(page, text) {
  await page.fill('#chat-input', text);
  await page.press('#chat-input', 'Enter');
}

/** The order list: per order its message text and its badge's text. */
function orderRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#chat-log > .order')].map((o) => ({
    text: o.querySelector('.msg').textContent,
    badge: o.querySelector('.order-status > span').textContent,
  })));
}

/** The deploy card's status asks of the activity's folder. */
const statusHooks = async (page) => (await calls(page, 'app_status')).filter((c) => c.args.dir === '/ws/p1/a1').length;

test('a message sent while connecting is held, then goes out as an order on the first team state', async () => {
  const page = await openActivity(browser, { team_state: { hold: true }, team_order: { value: order('o1') } });
  await waitCount(page, 'team_state', 1);
  assert.equal(await page.getAttribute('#chat-input', 'placeholder'), '팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요');
  await send(page, '버튼을 파랗게');
  await until(page, () => document.querySelector('#chat-log .msg-row.user.held'), null, 'held row');
  const held = await page.evaluate(() => {
    const row = document.querySelector('#chat-log .msg-row.user.held');
    const badge = row.querySelector('.order-status.queued');
    return {
      text: row.querySelector('.msg.user').textContent, badge: badge.textContent,
      icon: badge.querySelector('.icon').dataset.name, disabled: document.getElementById('chat-send').disabled,
    };
  });
  assert.deepEqual(held, { text: '버튼을 파랗게', badge: '대기 · 팀에 연결되면 보내요', icon: 'Clock', disabled: true });
  // Only one text is held: a second one is refused and stays in the input.
  await send(page, '하나 더');
  assert.equal(await page.inputValue('#chat-input'), '하나 더');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.held').length), 1);

  await page.evaluate(() => window.__stub.script.team_order = { value: null });
  await answer(page, 'team_state', { value: teamState({ orders: [] }) });
  await waitCount(page, 'team_order', 1);
  assert.deepEqual((await calls(page, 'team_order')).map((c) => c.args), [
    { projectId: 'p1', activityId: 'a1', text: '버튼을 파랗게', mode: 'build' },
  ]);
  assert.equal(await count(page, 'agent_send'), 0);
  await until(page, () => document.getElementById('chat-title').textContent === '팀 작업', null, 'team title');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.held').length), 0);
});

test('a message held while connecting goes to the agent when the team start fails', async () => {
  const page = await openActivity(browser, { team_start: { hold: true } });
  await waitCount(page, 'team_start', 1);
  await send(page, '안녕');
  await until(page, () => document.querySelector('.held'), null, 'held row');
  await answer(page, 'team_start', { error: 'offline' });
  await waitCount(page, 'agent_send', 1);
  assert.equal((await calls(page, 'agent_send'))[0].args.text, '안녕');
  assert.equal(await count(page, 'team_order'), 0);
  assert.ok((await calls(page, 'log_ui_event')).some((c) => c.args.message === 'team-start a1 failed: offline'));
});

test('an answered order shows before the next state, and once when the state already lists it', async () => {
  const page = await openTeam({}, { team_order: { hold: true } });
  await until(page, () => document.querySelector('#chat-log .chat-empty'), null, 'empty list');
  assert.match(await page.textContent('#chat-log .chat-empty'), /^아직 팀의 요청이 없어요. 누가 요청하든/);
  await page.click('#chat-mode .chat-mode-btn[data-mode="plan"]');
  await send(page, '계획 세워 줘');
  await waitCount(page, 'team_order', 1);
  assert.equal((await calls(page, 'team_order'))[0].args.mode, 'plan');
  await answer(page, 'team_order', { value: order('o1', { text: '계획 세워 줘', mode: 'plan' }) });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 1, null, 'answered order');
  assert.deepEqual(await orderRows(page), [{ text: '계획 세워 줘', badge: '대기 · 다음 차례' }]);

  // The state lists the next order before its answer comes.
  await send(page, '두 번째');
  await waitCount(page, 'team_order', 2);
  const o2 = order('o2', { text: '두 번째' });
  await emit(page, 'team-state', teamState({ orders: [order('o1', { text: '계획 세워 줘', mode: 'plan' }), o2] }));
  await answer(page, 'team_order', { value: o2 });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 2, null, 'two orders');
  await until(page, () => window.__stub.held.length === 0, null, 'answer taken');
  assert.deepEqual((await orderRows(page)).map((r) => r.badge), ['대기 · 다음 차례', '대기 · 2번째']);
});

test('a refused order shows the class server message and gives the text back', async () => {
  const page = await openTeam({}, { team_order: { error: 'HTTP 429: 잠시 후에 다시 요청하세요' } });
  await send(page, '빨리');
  await until(page, () => !document.getElementById('team-error').hidden, null, 'error line');
  assert.equal(await page.textContent('#team-error'), '잠시 후에 다시 요청하세요');
  assert.equal(await page.inputValue('#chat-input'), '빨리');
});

test('only a new code head or role refreshes the deploy status; only a new head the dependencies', async () => {
  const sync = (head) => ({ status: 'synced', head, message: null, at: null, backupAt: null });
  const page = await openTeam({ sync: sync('aaaaaaa1') });
  await until(page, () => document.getElementById('chat-title').textContent === '팀 작업', null, 'team mode');
  // The card asks once when it first shows the folder, and once more for the first team state.
  const hooks0 = await statusHooks(page);
  const deps0 = await count(page, 'dev_deps');
  assert.equal(hooks0, 2);
  assert.equal(deps0, 1);
  assert.deepEqual((await calls(page, 'app_status')).map((c) => c.args), Array(2).fill({ dir: '/ws/p1/a1', projectId: 'p1', activityId: 'a1' }));

  await emit(page, 'team-state', teamState({ sync: sync('aaaaaaa1'), orders: [order('o1')] }));
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 1, null, 'order');
  assert.deepEqual([await statusHooks(page), await count(page, 'dev_deps')], [2, 1]);

  await emit(page, 'team-state', teamState({ sync: sync('bbbbbbb2'), orders: [order('o1')] }));
  await until(page, () => document.getElementById('team-sync').textContent === '동기화됨 · bbbbbbb', null, 'new head');
  assert.deepEqual([await statusHooks(page), await count(page, 'dev_deps')], [3, 2]);

  await emit(page, 'team-state', teamState({
    role: 'follower', holder: { userId: 'u2', name: '박' }, sync: sync('bbbbbbb2'), orders: [order('o1')],
  }));
  await until(page, () => document.getElementById('team-role').textContent === '팔로워 · 리더: 박', null, 'new role');
  assert.deepEqual([await statusHooks(page), await count(page, 'dev_deps')], [4, 2]);
});

test('"취소" on a running order arms for 3 s, stays armed across a team state, and cancels on the second click', async () => {
  const running = order('o1', { status: 'running', startedAt: '2026-01-02T09:06:00Z' });
  const page = await openTeam({ orders: [running] }, { team_cancel: { value: false } });
  const button = '#chat-log .order .order-action';
  await until(page, (b) => document.querySelector(b), button, 'cancel button');
  assert.equal(await page.textContent(button), '취소');
  await page.click(button);
  assert.deepEqual(await page.evaluate((b) => [document.querySelector(b).textContent, document.querySelector(b).classList.contains('armed')], button), ['정말 멈출까요?', true]);
  await page.clock.runFor(3100);
  assert.equal(await page.textContent(button), '취소');

  await page.click(button);
  await page.clock.runFor(1000);
  // A state that rebuilds the order keeps the button armed for the rest of its time.
  await emit(page, 'team-state', teamState({ orders: [{ ...running, text: '바뀐 글' }] }));
  await until(page, () => document.querySelector('#chat-log .msg').textContent === '바뀐 글', null, 'rebuilt order');
  assert.equal(await page.textContent(button), '정말 멈출까요?');
  await page.clock.runFor(1500);
  assert.equal(await page.textContent(button), '정말 멈출까요?');
  assert.equal(await count(page, 'team_cancel'), 0);
  await page.click(button);
  await waitCount(page, 'team_cancel', 1);
  assert.deepEqual((await calls(page, 'team_cancel'))[0].args, { projectId: 'p1', activityId: 'a1', orderId: 'o1' });
  await until(page, () => document.querySelector('.order-status > span').textContent.endsWith(' · 취소 중'), null, 'cancel asked');
  assert.ok((await calls(page, 'log_ui_event')).some((c) => c.args.message === 'order-cancel o1 asked'));
});

test('a finished order fetches its steps once on first opening; empty and failed answers', async () => {
  const other = { authorId: 'u2', authorName: '박', status: 'done', result: '다 했어요', finishedAt: '2026-01-02T09:10:00Z' };
  const page = await openTeam({ orders: [order('o1', other), order('o2', other)] }, {
    team_order_steps: [{ value: [] }, { error: 'HTTP 500' }],
  });
  await until(page, () => document.querySelectorAll('details.order-steps').length === 2, null, 'steps sections');
  assert.equal(await page.textContent('details.order-steps > summary'), '작업 과정 보기');
  assert.equal(await page.textContent('.msg-author'), '박');
  await page.click('#chat-log > .order:nth-child(1) details.order-steps > summary');
  await until(page, () => document.querySelector('#chat-log > .order:nth-child(1) .order-live')?.textContent === '기록된 작업 과정이 없어요.', null, 'empty steps');
  assert.equal(await page.evaluate(() => document.querySelector('#chat-log > .order:nth-child(1) details.order-steps').open), true);
  await page.click('#chat-log > .order:nth-child(1) details.order-steps > summary');
  await page.click('#chat-log > .order:nth-child(1) details.order-steps > summary');
  assert.equal(await count(page, 'team_order_steps'), 1);
  assert.deepEqual((await calls(page, 'team_order_steps'))[0].args, { projectId: 'p1', activityId: 'a1', orderId: 'o1' });

  await page.click('#chat-log > .order:nth-child(2) details.order-steps > summary');
  await until(page, () => document.querySelector('#chat-log > .order:nth-child(2) .order-live')?.textContent.includes('작업 과정을 불러오지 못했어요: HTTP 500'), null, 'failed steps');
});

test('events of the running order that came before its state are replayed in order; a held capture goes to the preview', async () => {
  const page = await openTeam({ orders: [order('o1')] });
  await until(page, () => document.querySelector('#chat-log > .order'), null, 'order');
  await emit(page, 'agent', { id: 7, kind: 'text', text: '먼저 ' });
  await emit(page, 'agent', { id: 7, kind: 'capture', token: 'c1' });
  await emit(page, 'agent', { id: 7, kind: 'text', text: '그다음' });
  await emit(page, 'team-state', teamState({
    orders: [order('o1', { status: 'running' })], runningOrderId: 'o1', agentRequestId: 7,
  }));
  await waitCount(page, 'agent_capture_done', 1);
  assert.equal((await calls(page, 'agent_capture_done'))[0].args.token, 'c1');
  await page.clock.runFor(50);
  await until(page, () => document.querySelector('.order-live .msg.assistant')?.textContent.includes('먼저 그다음'), null, 'replayed text');
  // Stop in team mode cancels the order's agent run.
  await page.click('#chat-send');
  await waitCount(page, 'agent_cancel', 1);
  assert.deepEqual((await calls(page, 'agent_cancel'))[0].args, { id: 7 });

  await emit(page, 'agent', { id: 7, kind: 'done' });
  await until(page, () => document.querySelector('.order-status > span').textContent === '진행 중 · 팀에 보내는 중', null, 'run over');
});

test('a conversation an order could not write is told above the chat, not only inside the folded order, until a write holds', async () => {
  const page = await openTeam({ orders: [order('o1', { status: 'running' })], runningOrderId: 'o1', agentRequestId: 9 });
  await until(page, () => document.querySelector('#chat-log > .order'), null, 'order');
  const notice = () => page.evaluate(() => {
    const el = document.getElementById('chat-unsaved');
    return el.hidden ? null : el.textContent;
  });
  assert.equal(await notice(), null, 'nothing told before');
  await emit(page, 'agent', { id: 9, kind: 'unsaved', text: '/ws/p1/a1/.orvane: Permission denied' });
  await emit(page, 'agent', { id: 9, kind: 'text', text: '끝났어요' });
  await emit(page, 'agent', { id: 9, kind: 'done' });
  await emit(page, 'team-state', teamState({ orders: [order('o1', { status: 'done', result: '끝났어요' })] }));
  await until(page, () => document.querySelector('#chat-log > .order details.order-steps'), null, 'the order folded');
  const shown = await page.evaluate(() => {
    const el = document.getElementById('chat-unsaved');
    const box = el.getBoundingClientRect();
    return { open: document.querySelector('details.order-steps').open, width: box.width, height: box.height };
  });
  assert.equal(await notice(), '대화를 저장하지 못했어요: /ws/p1/a1/.orvane: Permission denied');
  assert.equal(shown.open, false, 'the order\'s own steps are folded');
  assert.ok(shown.width > 0 && shown.height > 0, `the notice is laid out where the student looks: ${JSON.stringify(shown)}`);

  // The next run's write holds: the notice goes.
  await emit(page, 'team-state', teamState({
    orders: [order('o1', { status: 'done' }), order('o2', { status: 'running' })], runningOrderId: 'o2', agentRequestId: 10,
  }));
  await emit(page, 'agent', { id: 10, kind: 'saved' });
  await until(page, () => document.getElementById('chat-unsaved').hidden, null, 'notice gone');
});

test('a streamed token changes one element of the list', async () => {
  const page = await openTeam({ orders: [order('o0', { status: 'done' }), order('o1', { status: 'running' })], runningOrderId: 'o1', agentRequestId: 3 });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 2, null, 'orders');
  await emit(page, 'agent', { id: 3, kind: 'text', text: '첫' });
  await page.clock.runFor(50);
  await until(page, () => document.querySelector('.order-live .msg.assistant'), null, 'bubble');
  await page.evaluate(() => {
    window.__changed = new Set();
    window.__observer = new MutationObserver((records) => {
      for (const r of records) window.__changed.add(r.target);
    });
    window.__observer.observe(document.getElementById('chat-log'), { childList: true, subtree: true, characterData: true });
  });
  await emit(page, 'agent', { id: 3, kind: 'text', text: ' 글자' });
  await emit(page, 'agent', { id: 3, kind: 'text', text: '들' });
  await page.clock.runFor(50);
  await until(page, () => document.querySelector('.order-live .msg.assistant').textContent.includes('첫 글자들'), null, 'token drawn');
  const changed = await page.evaluate(() => [...window.__changed].map((n) => n.className));
  assert.deepEqual(changed, ['msg assistant pending']);
});

test('the takeover: busy, waiting, forced; a failure shows its error', async () => {
  const follower = { role: 'follower', holder: { userId: 'u2', name: '박' } };
  const page = await openTeam(follower, { team_takeover: { value: null } });
  await until(page, () => !document.getElementById('team-takeover').hidden, null, 'takeover button');
  assert.equal(await page.textContent('#team-takeover-label'), '리더 바꾸기');
  assert.match(await page.textContent('#team-note .team-note-text'), /^읽기 전용 사본이에요./);
  await page.click('#team-takeover');
  await waitCount(page, 'team_takeover', 1);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('team-takeover-label').textContent, document.getElementById('team-takeover').disabled,
  ]), ['리더 전환 중…', true]);
  await emit(page, 'team-state', teamState({ ...follower, takeoverPending: 'u1' }));
  await until(page, () => document.getElementById('team-takeover-label').textContent === '지금 바로', null, 'own takeover waits');
  assert.equal(await page.textContent('#team-role'), '리더 전환 대기 · 현재 작업이 끝나면');
  assert.equal(await page.getAttribute('#team-takeover', 'title'), '리더의 현재 작업을 기다리지 않고 지금 리더가 돼요 (그 작업은 다시 큐로 가요)');
  await page.evaluate(() => { window.__stub.script.team_takeover = { error: 'HTTP 409: busy' }; });
  await page.click('#team-takeover');
  await waitCount(page, 'team_takeover', 2);
  assert.deepEqual((await calls(page, 'team_takeover')).map((c) => c.args), [
    { activityId: 'a1', force: false }, { activityId: 'a1', force: true },
  ]);
  await until(page, () => !document.getElementById('team-error').hidden, null, 'error line');
  assert.equal(await page.textContent('#team-error'), '리더로 바꾸지 못했어요: HTTP 409: busy');
  assert.equal(await page.evaluate(() => document.getElementById('team-takeover').disabled), false);
});

test('25 backups: the panel counts them, lists 20, and an export is logged', async () => {
  const backups = Array.from({ length: 25 }, (_, i) => ({
    name: String(1000 + i), atMs: Date.UTC(2026, 0, 2, 9, i), message: '', files: i + 1,
  }));
  const page = await openTeam({ role: 'follower', holder: { userId: 'u2', name: '박' } }, {
    team_backups: { value: backups }, team_backup_export: { value: '/home/kim/Orvane/backups/1000' },
  });
  await until(page, () => document.querySelectorAll('#team-note .team-note-btn').length === 2, null, 'note buttons');
  await page.click('#team-note .team-note-btn:nth-of-type(2)');
  await until(page, () => document.querySelector('.team-backups'), null, 'backups panel');
  assert.equal(await page.textContent('.team-backups > .team-note-text'), '동기화 전에 저장해 둔 내 수정본 25개예요. 꺼내면 ~/Orvane/backups 아래 폴더가 열려요.');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.team-backup-row').length), 20);
  assert.match(await page.textContent('.team-backup-row > span'), / · 파일 1개$/);
  await page.click('.team-backup-row .order-action');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message.startsWith('backup-export')), null, 'export log');
  assert.ok((await calls(page, 'log_ui_event')).some((c) => c.args.message === 'backup-export 1000 → /home/kim/Orvane/backups/1000'));
  assert.deepEqual((await calls(page, 'team_backup_export'))[0].args, { dir: '/ws/p1/a1', activityId: 'a1', name: '1000' });
  await page.click('.team-backups > .order-action');
  assert.equal(await page.evaluate(() => document.querySelector('.team-backups')), null);
});

test('a solo activity with a login error shows the solo badge with the login text', async () => {
  const page = await openActivity(browser, {
    team_state: { value: { ...SOLO, error: '홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요' }, withArgs: true },
  });
  await until(page, () => !document.getElementById('team-role').hidden, null, 'role badge');
  assert.deepEqual(await page.evaluate(() => {
    const b = document.getElementById('team-role');
    return [b.className, b.textContent, b.title];
  }), ['team-role off', '혼자 작업', '팀 기능을 쓰려면 홈 탭에서 Orvane에 로그인해 주세요.']);
});

test('withdrawing an own queued order, reverting the latest build, and a stopped order', async () => {
  const done = order('o1', { status: 'done', result: '끝', commitSha: '0123456789abcdef' });
  const stopped = order('o2', { status: 'failed', result: 'Stopped', mode: 'plan' });
  const queued = order('o3', { mode: 'plan' });
  const page = await openTeam({ orders: [done, stopped, queued] }, {
    team_withdraw: { value: null }, team_revert: { value: order('o4', { revertOf: 'o1', text: '되돌리기' }) },
  });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 3, null, 'orders');
  assert.equal(await page.textContent('#chat-log > .order:nth-child(2) .msg.error'), '리더가 이 요청을 멈췄어요.');
  assert.equal(await page.textContent('.order-commit'), '0123456');
  assert.equal(await page.getAttribute('.order-commit', 'title'), '커밋 0123456789abcdef');
  await page.click('#chat-log > .order:nth-child(3) .order-status .order-action');
  await waitCount(page, 'team_withdraw', 1);
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 2, null, 'withdrawn');
  assert.ok((await calls(page, 'log_ui_event')).some((c) => c.args.message === 'order-withdrawn o3'));

  await page.click('#chat-log > .order:nth-child(1) .msg-row.assistant .order-action');
  await waitCount(page, 'team_revert', 1);
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 3, null, 'revert order');
  assert.ok((await calls(page, 'log_ui_event')).some((c) => c.args.message === 'order-revert o1 → o4'));
  // The revert is queued: nothing offers "되돌리기" now.
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.order-action')].some((b) => b.textContent === '되돌리기')), false);
  assert.equal(await page.evaluate(() => document.querySelector('#chat-log > .order:nth-child(3) .msg').classList.contains('undo')), true);
});

// The look of the order list at the window widths students use: a status pill
// is as wide as its content, on the side of its message (own orders at the
// right, other members' at the left), and only the badge's own icon spins,
// never the icon of the button inside it.
test('status pills keep their content width on their message\'s side; only a running badge\'s own icon spins', async () => {
  const theirs = { authorId: 'u2', authorName: '박' };
  const orders = [
    order('mine-running', { status: 'running', startedAt: '2026-01-02T09:06:00Z' }),
    order('theirs-queued', theirs),
    order('theirs-done', { ...theirs, status: 'done', finishedAt: '2026-01-02T09:10:00Z' }),
    order('mine-queued'),
  ];
  const cases = [
    { name: 'own running order', id: 'mine-running', side: 'right', spins: true },
    { name: 'other member\'s queued order', id: 'theirs-queued', side: 'left', spins: false },
    { name: 'other member\'s finished order', id: 'theirs-done', side: 'left', spins: false },
    { name: 'own queued order', id: 'mine-queued', side: 'right', spins: false },
  ];
  const page = await openTeam({ orders });
  await until(page, () => document.querySelectorAll('#chat-log > .order').length === 4, null, 'orders');
  for (const width of [1100, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    const facts = await page.evaluate((ids) => ids.map((id, i) => {
      const row = document.querySelectorAll('#chat-log > .order')[i].querySelector('.msg-row');
      const badge = row.querySelector(':scope > .order-status');
      const drawn = badge.getBoundingClientRect();
      badge.style.width = 'max-content';
      const content = badge.getBoundingClientRect().width;
      badge.style.width = '';
      const box = row.getBoundingClientRect();
      const button = badge.querySelector('.order-action .icon');
      return {
        id,
        stretched: drawn.width - content,
        side: Math.abs(drawn.right - box.right) < 1 ? 'right' : Math.abs(drawn.left - box.left) < 1 ? 'left' : 'neither',
        spins: getComputedStyle(badge.querySelector(':scope > .icon')).animationName === 'spin',
        buttonSpins: button ? getComputedStyle(button).animationName !== 'none' : false,
      };
    }), cases.map((c) => c.id));
    for (const [i, c] of cases.entries()) {
      const got = facts[i];
      assert.equal(got.id, c.id);
      assert.ok(Math.abs(got.stretched) < 1, `${c.name} at ${width} px: the pill is ${got.stretched} px wider than its content`);
      assert.equal(got.side, c.side, `${c.name} at ${width} px`);
      assert.equal(got.spins, c.spins, `${c.name} at ${width} px: badge icon`);
      assert.equal(got.buttonSpins, false, `${c.name} at ${width} px: the button's icon spins`);
    }
  }
});

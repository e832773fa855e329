import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  emptyOrdersText, loginText, orderBadge, orderErrorText, orderPlan, orderSignature, placeholder, roleBadge,
  syncBadge,
} from '../../src/team/texts.js';

const LOGIN = '팀 기능을 쓰려면 홈 탭에서 Orvane에 로그인해 주세요.';
const time = (ms) => new Date(ms).toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit' });

const order = (id, extra = {}) => ({
  id, authorId: 'u1', authorName: '김', text: `요청 ${id}`, mode: 'build', status: 'done', result: null,
  commitSha: null, steps: [], revertOf: null, cancelRequested: false, createdAt: null, startedAt: null, finishedAt: null,
  ...extra,
});

test('the login text replaces texts about a missing login, in any case', () => {
  const cases = [
    ['HTTP 401: no session', LOGIN],
    ['Unauthorized', LOGIN],
    ['UNAUTHORISED device', LOGIN],
    ['홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요', LOGIN],
    ['HTTP 4012: other', 'HTTP 4012: other'],
    ['connection refused', 'connection refused'],
  ];
  for (const [text, want] of cases) assert.equal(loginText(text), want, text);
});

test('a rate-limited order keeps only the class server message; other failures are prefixed', () => {
  assert.equal(orderErrorText('HTTP 429: 잠시 후에 다시 요청하세요'), '잠시 후에 다시 요청하세요');
  assert.equal(orderErrorText('HTTP 500: boom'), '요청을 보내지 못했어요: HTTP 500: boom');
});

test('queue positions count queued orders only; the revertable order', () => {
  const cases = [
    {
      name: 'running order before two queued',
      orders: [order('r', { status: 'running' }), order('q1', { status: 'queued' }), order('q2', { status: 'queued' })],
      positions: { r: -1, q1: 0, q2: 1 }, revertable: null,
    },
    {
      name: 'last done build with a commit',
      orders: [order('a', { commitSha: 'aaa' }), order('b', { commitSha: 'bbb' }), order('c', { status: 'failed' })],
      positions: { a: -1, b: -1, c: -1 }, revertable: 'b',
    },
    {
      name: 'the last done order is a revert',
      orders: [order('a', { commitSha: 'aaa' }), order('b', { commitSha: 'bbb', revertOf: 'a' })],
      positions: { a: -1, b: -1 }, revertable: null,
    },
    {
      name: 'a queued build blocks it',
      orders: [order('a', { commitSha: 'aaa' }), order('q', { status: 'queued' })],
      positions: { a: -1, q: 0 }, revertable: null,
    },
    {
      name: 'a queued plan does not',
      orders: [order('a', { commitSha: 'aaa' }), order('q', { status: 'queued', mode: 'plan' })],
      positions: { a: -1, q: 0 }, revertable: 'a',
    },
    { name: 'done without commit', orders: [order('a')], positions: { a: -1 }, revertable: null },
  ];
  for (const c of cases) {
    const plan = orderPlan(c.orders);
    assert.deepEqual(Object.fromEntries(plan.positions), c.positions, c.name);
    assert.equal(plan.revertable, c.revertable, c.name);
  }
});

test('the signature lists the fields in order, with the steps mark and the revertable flag', () => {
  const teamState = { role: 'leader', me: { userId: 'u1' }, runningOrderId: 'o1' };
  const o = order('o1', { status: 'running', steps: [{ role: 'assistant', content: 'x' }], createdAt: 'c' });
  assert.equal(orderSignature(o, teamState, -1, null, null, false), JSON.stringify([
    'running', 'build', '요청 o1', '김', true, null, null, null, 'c', null, null, 'leader', -1, null, false, false, true,
    [{ role: 'assistant', content: 'x' }], false,
  ]));
  const cases = [
    { name: 'with an order run', run: { reqId: 4, over: true }, fetched: null, at: [13, 14, 17], want: [4, true, null] },
    { name: 'finished, nothing fetched', o: order('o2', { steps: [{}, {}] }), run: null, fetched: null, at: [17], want: [[2, -1]] },
    { name: 'finished, fetched empty', o: order('o2'), run: null, fetched: [], at: [17], want: [[0, 0]] },
    { name: 'running without steps', o: order('o2', { status: 'running', steps: undefined }), run: null, fetched: null, at: [17], want: [null] },
  ];
  for (const c of cases) {
    const parsed = JSON.parse(orderSignature(c.o ?? o, teamState, 0, c.run, c.fetched, true));
    assert.deepEqual(c.at.map((i) => parsed[i]), c.want, c.name);
    assert.equal(parsed[18], true, c.name);
  }
});

test('order badges: queue places, runs, a revert, a cancel asked, done, failed, a chat', () => {
  const created = new Date(2026, 0, 2, 9, 5).getTime();
  const started = new Date(2026, 0, 2, 9, 7).getTime();
  const S = { runningOrderId: 'mine', me: { userId: 'u1' } };
  const cases = [
    { name: 'next', o: order('a', { status: 'queued' }), p: 0, want: ['queued', 'Clock', '대기 · 다음 차례'] },
    { name: 'third', o: order('a', { status: 'queued' }), p: 2, want: ['queued', 'Clock', '대기 · 3번째'] },
    { name: 'revert', o: order('a', { status: 'running', revertOf: 'x' }), want: ['running', 'LoaderCircle', '되돌리는 중'] },
    { name: 'own run', o: order('mine', { status: 'running' }), run: { over: false }, want: ['running', 'LoaderCircle', '진행 중'] },
    { name: 'own run over', o: order('mine', { status: 'running' }), run: { over: true }, want: ['running', 'LoaderCircle', '진행 중 · 팀에 보내는 중'] },
    { name: 'another plan', o: order('a', { status: 'running', mode: 'plan' }), want: ['running', 'LoaderCircle', '진행 중 · 요청한 사람의 노트북에서'] },
    { name: 'another build', o: order('a', { status: 'running' }), want: ['running', 'LoaderCircle', '진행 중 · 리더의 노트북에서 실시간 작업 중'] },
    { name: 'cancel asked', o: order('a', { status: 'running', cancelRequested: true }), want: ['running', 'LoaderCircle', '진행 중 · 리더의 노트북에서 실시간 작업 중 · 취소 중'] },
    { name: 'done', o: order('a'), want: ['done', 'Check', '완료'] },
    { name: 'failed', o: order('a', { status: 'failed' }), want: ['failed', 'CircleAlert', '실패'] },
  ];
  for (const c of cases) {
    const badge = orderBadge(c.o, S, c.p ?? -1, c.run ?? null);
    assert.deepEqual([badge.cls, badge.icon, badge.text], c.want, c.name);
  }
  const titled = orderBadge(order('a', { createdAt: new Date(created).toISOString(), startedAt: new Date(started).toISOString() }), S, -1, null);
  assert.equal(titled.title, `요청 ${time(created)} · 시작 ${time(started)}`);
  const chat = orderBadge(order('a', { mode: 'off', createdAt: new Date(created).toISOString() }), S, -1, null);
  assert.deepEqual(chat, { cls: 'chat', icon: 'MessageCircle', text: `대화 · ${time(created)}`, title: `대화 ${time(created)}` });
  assert.deepEqual(orderBadge(order('a', { mode: 'off' }), S, -1, null), {
    cls: 'chat', icon: 'MessageCircle', text: '대화', title: '팀 대화',
  });
});

test('the empty list speaks to the leader and to the others', () => {
  assert.match(emptyOrdersText('leader'), /이 노트북의 AI가 차례대로/);
  assert.match(emptyOrdersText('follower'), /바뀐 코드가 이 폴더로 와요/);
  assert.equal(emptyOrdersText(null), emptyOrdersText('follower'));
});

test('the role badge table', () => {
  const team = { name: '1조' };
  const me = { userId: 'u1', name: '나' };
  const cases = [
    { name: 'connecting', mode: 'connecting', S: null, want: ['wait', 'LoaderCircle', '팀 연결 중…', '플랫폼에서 팀 정보를 받아오고 있어요.'] },
    { name: 'team still connecting', mode: 'team', S: { mode: 'connecting', role: 'leader' }, want: ['wait', 'LoaderCircle', '팀 연결 중…', '플랫폼에서 팀 정보를 받아오고 있어요.'] },
    { name: 'solo with error', mode: 'solo', S: { mode: 'solo', error: '홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요' }, want: ['off', 'User', '혼자 작업', LOGIN] },
    { name: 'solo', mode: 'solo', S: { mode: 'solo', error: null }, want: null },
    {
      name: 'leader, takeover waiting', mode: 'team', S: { mode: 'team', role: 'leader', team, takeoverPending: 'u2' },
      want: ['leader', 'Laptop', '리더 · 내 노트북 · 전환 대기', '1조: 팀원이 리더 전환을 기다려요: 지금 작업이 끝나면 그 노트북이 리더가 돼요.'],
    },
    {
      name: 'leader', mode: 'team', S: { mode: 'team', role: 'leader', team },
      want: ['leader', 'Laptop', '리더 · 내 노트북', '1조: 팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 팀원들에게 보내요. 앱을 켜 두세요.'],
    },
    {
      name: 'follower, own takeover waits', mode: 'team', S: { mode: 'team', role: 'follower', me, takeoverPending: 'u1' },
      want: ['wait', 'LoaderCircle', '리더 전환 대기 · 현재 작업이 끝나면', '리더의 AI가 지금 작업을 끝내면 이 노트북이 리더가 돼요. 기다리지 않으려면 "지금 바로"를 누르세요 (그 작업은 다시 큐로 가요).'],
    },
    {
      name: 'follower', mode: 'team', S: { mode: 'team', role: 'follower', me, holder: { userId: 'u2', name: '박' }, team, takeoverPending: 'u3' },
      want: ['follower', 'Users', '팔로워 · 리더: 박', '1조: 요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요.'],
    },
    {
      name: 'follower of an unnamed holder', mode: 'team', S: { mode: 'team', role: 'follower', holder: { userId: 'u2', name: '' } },
      want: ['follower', 'Users', '팔로워 · 리더: 팀원', '요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요.'],
    },
    { name: 'no role, error', mode: 'team', S: { mode: 'team', role: null, team, error: 'HTTP 401' }, want: ['wait', 'LoaderCircle', '연결 끊김 · 다시 시도 중', `1조: ${LOGIN}`] },
    { name: 'no role', mode: 'team', S: { mode: 'team', role: null }, want: ['pending', 'Users', '리더 정하는 중…', '이 활동을 맡을 노트북을 정하고 있어요.'] },
  ];
  for (const c of cases) {
    const badge = roleBadge(c.mode, c.S);
    assert.deepEqual(badge && [badge.cls, badge.icon, badge.text, badge.title], c.want, c.name);
  }
});

test('the sync badge: a backup 5 minutes old is recent, 11 minutes old is not', () => {
  const now = new Date(2026, 0, 2, 10, 0).getTime();
  const head = '0123456789abcdef';
  const at = now - 60000;
  const backup5 = now - 5 * 60000;
  const synced = (extra) => ({ sync: { status: 'synced', head, message: null, at, backupAt: null, ...extra } });
  const cases = [
    {
      name: 'backup 5 minutes old', S: synced({ backupAt: backup5 }),
      want: ['synced notice', 'CircleAlert', '동기화됨 · 0123456 · 내 수정 백업됨',
        `${time(backup5)}에 직접 고친 내용을 팀 코드로 덮어썼어요 — 내 변경 백업에서 꺼낼 수 있어요\n${head}\n${time(at)} 기준`],
    },
    { name: 'backup 11 minutes old', S: synced({ backupAt: now - 11 * 60000 }), want: ['synced', 'Check', '동기화됨 · 0123456', `${head}\n${time(at)} 기준`] },
    { name: 'excluded files', S: synced({ message: 'big.bin' }), want: ['synced notice', 'CircleAlert', '동기화됨 · 0123456 · 제외된 파일', `big.bin\n${head}\n${time(at)} 기준`] },
    { name: 'synced without head', S: synced({ head: null, at: null }), want: ['synced', 'Check', '동기화됨', ''] },
    { name: 'syncing', S: { sync: { status: 'syncing', message: '받는 중' } }, want: ['syncing', 'RefreshCw', '동기화 중…', '받는 중'] },
    { name: 'error', S: { sync: { status: 'error', message: 'HTTP 401', at } }, want: ['error', 'CircleAlert', '동기화 오류', `${LOGIN}\n${time(at)} 기준`] },
    { name: 'idle', S: { sync: { status: 'idle', head } }, want: ['idle', 'GitCommitHorizontal', '0123456', head] },
    { name: 'idle without head', S: { sync: { status: 'idle', head: null } }, want: null },
  ];
  for (const c of cases) {
    const badge = syncBadge(c.S, now);
    assert.deepEqual(badge && [badge.cls, badge.icon, badge.text, badge.title], c.want, c.name);
  }
});

test('placeholders by team mode, AI mode and role', () => {
  const cases = [
    ['team', 'off', { role: 'leader' }, '팀원들에게 메시지를 보내세요 (AI는 부르지 않아요)...'],
    ['team', 'plan', { role: 'follower' }, '무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)'],
    ['team', 'build', { role: 'leader' }, '팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요'],
    ['team', 'build', { role: 'follower', holder: { name: '박' } }, '요청하면 리더(박)의 노트북에서 AI가 처리해요'],
    ['team', 'build', { role: 'follower', holder: null }, '요청하면 리더(팀원)의 노트북에서 AI가 처리해요'],
    ['team', 'build', { role: null }, '팀 작업을 요청하세요'],
    ['connecting', 'plan', null, '팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요'],
    ['solo', 'off', null, '메모를 남기세요 (AI는 부르지 않아요)...'],
    ['solo', 'plan', null, '무엇을 계획할까요? · 파일은 바꾸지 않아요'],
    ['solo', 'build', null, '메시지를 입력하세요...'],
  ];
  for (const [mode, ai, S, want] of cases) assert.equal(placeholder(mode, ai, S), want, `${mode} ${ai}`);
});

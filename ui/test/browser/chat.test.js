// The chat card: agent events into entries, the log's rendering rules, the
// input (Enter, composition, Stop), modes, steering, Undo, Clear and the
// history restore, against the stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  answer, calls, count, emit, openActivity, opened, pasteInto, reload, startBrowser, started, until, waitCount,
  workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const agent = (page, payload) => emit(page, 'agent', payload);
// Animation frames run on the page's paused clock.
const frames = (page) => page.clock.runFor(50);

async function type(page, text) {
  await page.fill('#chat-input', text);
}

async function send(page, text) {
  await type(page, text);
  await page.press('#chat-input', 'Enter');
}

/** The log as role/class words and texts, one item per row. */
function logRows(page) {
  return page.evaluate(() => [...document.getElementById('chat-log').children].map((row) => {
    if (row.matches('.thinking-row')) {
      return { kind: 'thinking', label: row.querySelector('.thinking-label').textContent, topic: row.querySelector('.thinking-topic').textContent };
    }
    if (row.matches('.tool-row')) {
      return { kind: 'tool', cls: row.className, label: row.querySelector('.tool-label').textContent, output: row.querySelector('.tool-output').textContent };
    }
    if (row.matches('.chat-empty')) return { kind: 'empty', text: row.textContent };
    const msg = row.querySelector('.msg');
    return { kind: msg.className, text: msg.textContent.trim(), badge: row.querySelector('.msg-mode')?.textContent ?? null };
  }));
}

const sendFace = (page) => page.evaluate(() => document.getElementById('chat-send').dataset.state);

test('text, thinking, text: two bubbles around a thinking row of at least a second', async () => {
  const page = await openActivity(browser, );
  await send(page, '버튼을 만들어 줘');
  await waitCount(page, 'agent_send', 1);
  const [sent] = await calls(page, 'agent_send');
  assert.deepEqual(Object.keys(sent.args).sort(), ['conversation', 'dir', 'id', 'mode', 'system', 'text']);
  assert.equal(sent.args.id, 1);
  assert.equal(sent.args.conversation, 'a1');
  assert.equal(sent.args.dir, '/ws/p1/a1');
  assert.equal(sent.args.text, '버튼을 만들어 줘');
  assert.equal(sent.args.mode, 'build');
  assert.equal(sent.args.system.split('\n').length, 23);
  assert.equal(await sendFace(page), 'Stop');

  await agent(page, { id: 1, kind: 'text', text: '먼저 ' });
  await agent(page, { id: 1, kind: 'text', text: '**살펴볼게요**' });
  await frames(page);
  assert.equal(await page.evaluate(() => document.querySelector('.msg.assistant.pending strong')?.textContent), '살펴볼게요');
  await agent(page, { id: 1, kind: 'thinking', text: '페이지 구조를\n' });
  await agent(page, { id: 1, kind: 'thinking', text: '**라우터 확인**' });
  await frames(page);
  let rows = await logRows(page);
  assert.deepEqual(rows.at(-1), { kind: 'thinking', label: '생각 중', topic: '라우터 확인' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.msg.assistant.pending').length), 0, 'thinking closed the bubble');
  await page.clock.runFor(300);
  await agent(page, { id: 1, kind: 'text', text: '다 됐어요' });
  await frames(page);
  rows = await logRows(page);
  assert.deepEqual(rows.map((r) => r.kind), ['msg user', 'msg assistant', 'thinking', 'msg assistant pending']);
  assert.equal(rows[2].label, '1초 동안 생각함');
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => !document.querySelector('.msg.assistant.pending'), null, 'run end');
  rows = await logRows(page);
  assert.deepEqual(rows.map((r) => r.kind), ['msg user', 'msg assistant', 'thinking', 'msg assistant']);
  assert.equal(rows[3].text, '다 됐어요');
  assert.equal(await sendFace(page), 'Send');
  assert.deepEqual((await calls(page, 'dev_deps')).map((c) => c.args), [{ dir: '/ws/p1/a1' }]);
  assert.deepEqual(page.errors ?? [], []);
});

test('tools, results, notices and errors; an empty bubble is taken out at the end', async () => {
  const page = await openActivity(browser, );
  await send(page, '고쳐 줘');
  await waitCount(page, 'agent_send', 1);
  await agent(page, { id: 1, kind: 'wait', queued: 2 });
  assert.equal(await page.evaluate(() => document.getElementById('chat-wait').textContent), 'AI 대기 중 · 앞에 2건');
  await agent(page, { id: 1, kind: 'tool', callId: 'c1', name: 'list_files', args: '{}' });
  assert.equal(await page.evaluate(() => document.getElementById('chat-wait').hidden), true);
  await agent(page, { id: 1, kind: 'tool', callId: 'c2', name: 'run_command', args: '{"command":"npm test"}' });
  let rows = await logRows(page);
  assert.deepEqual(rows.slice(-2).map((r) => [r.label, r.output, r.cls]), [
    ['List .', '…', 'tool-row running'], ['$ npm test', '…', 'tool-row running'],
  ]);
  await agent(page, { id: 1, kind: 'tool-result', callId: 'c1', ok: true, output: '' });
  await agent(page, { id: 1, kind: 'tool-result', callId: 'c2', ok: false, output: '[exit code 1]' });
  await agent(page, { id: 1, kind: 'tool-result', callId: 'nobody', ok: true, output: 'x' });
  await agent(page, { id: 1, kind: 'notice', text: '다시 시도해요' });
  await agent(page, { id: 1, kind: 'text', text: '' });
  await agent(page, { id: 1, kind: 'changes', files: 2 });
  await agent(page, { id: 1, kind: 'error', status: 503 });
  await until(page, () => document.querySelector('.msg.error'), null, 'error entry');
  rows = await logRows(page);
  assert.deepEqual(rows.map((r) => r.kind), ['msg user', 'tool', 'tool', 'msg notice', 'msg error']);
  assert.deepEqual(rows.slice(1, 3).map((r) => [r.output, r.cls]), [['(no output)', 'tool-row ok'], ['[exit code 1]', 'tool-row fail']]);
  assert.equal(rows[4].text, 'AI가 지금 바빠요. 잠시 후 다시 보내 주세요. ()');
  assert.equal(await page.evaluate(() => document.getElementById('chat-undo').hidden), false, 'two changed files offer Undo');
});

test('the sanitiser removes pictures, forms and frames; code gets a copy button', async () => {
  const page = await openActivity(browser, );
  await send(page, '보여 줘');
  await waitCount(page, 'agent_send', 1);
  const reply = [
    '<img src="x" onerror="window.__pwned=1">',
    '',
    '<form action="/x"><input name="q"><button>보내기</button></form>',
    '',
    '<iframe src="about:blank"></iframe>',
    '',
    '[링크](https://example.com/docs) 와 $x^2$',
    '',
    '```tsx',
    'const a = <b>1</b>;',
    '```',
  ].join('\n');
  await agent(page, { id: 1, kind: 'text', text: reply });
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => document.querySelector('.msg.assistant:not(.pending)'), null, 'reply');
  const facts = await page.evaluate(() => {
    const bubble = document.querySelector('.msg.assistant');
    return {
      banned: bubble.querySelectorAll('img, form, input, iframe, textarea').length,
      buttons: [...bubble.querySelectorAll('button')].map((b) => b.className),
      code: bubble.querySelector('pre code').className,
      katex: bubble.querySelectorAll('.katex').length,
      pwned: window.__pwned,
    };
  });
  assert.equal(facts.banned, 0);
  assert.deepEqual(facts.buttons, ['copy-code']);
  assert.equal(facts.code, 'hljs language-tsx');
  assert.equal(facts.katex, 1);
  assert.equal(facts.pwned, undefined);

  const url = page.url();
  await page.click('.msg.assistant a');
  await waitCount(page, 'open_link', 1);
  assert.deepEqual((await calls(page, 'open_link')).map((c) => c.args), [{ url: 'https://example.com/docs' }]);
  assert.equal(page.url(), url);
});

test('a long code line stays clear of the Copy button; a vertical wheel over it scrolls the chat', async () => {
  const page = await openActivity(browser, );
  await send(page, '코드 보여 줘');
  await waitCount(page, 'agent_send', 1);
  const long = `const line = "${'x'.repeat(400)}"; // END`;
  const filler = Array.from({ length: 60 }, (_, i) => `줄 ${i}`).join('\n\n');
  await agent(page, { id: 1, kind: 'text', text: `${filler}\n\n\`\`\`js\n${long}\n\`\`\`\n\n${filler}` });
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => document.querySelector('.msg.assistant:not(.pending) pre code'), null, 'reply');
  const layout = await page.evaluate(() => {
    const pre = document.querySelector('.msg.assistant pre');
    const code = pre.querySelector('code');
    code.scrollLeft = code.scrollWidth;
    const button = pre.querySelector('.copy-code').getBoundingClientRect();
    const text = code.getBoundingClientRect();
    pre.scrollIntoView({ block: 'center' });
    return { buttonBottom: button.bottom, codeTop: text.top, scrolls: code.scrollWidth > code.clientWidth,
      lineInside: code.scrollHeight <= code.clientHeight };
  });
  assert.ok(layout.scrolls, 'the long line scrolls sideways');
  assert.ok(layout.buttonBottom <= layout.codeTop, `button ends at ${layout.buttonBottom}, code starts at ${layout.codeTop}`);
  assert.ok(layout.lineInside, 'the line is not cut by the scrollbar');
  const before = await page.evaluate(() => ({
    log: document.getElementById('chat-log').scrollTop, code: document.querySelector('.msg.assistant pre code').scrollLeft,
  }));
  const prevented = await page.evaluate(() => {
    const code = document.querySelector('.msg.assistant pre code');
    const wheel = new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true });
    code.dispatchEvent(wheel);
    return wheel.defaultPrevented;
  });
  const after = await page.evaluate(() => ({
    log: document.getElementById('chat-log').scrollTop, code: document.querySelector('.msg.assistant pre code').scrollLeft,
  }));
  assert.ok(prevented, 'the block does not take the vertical wheel');
  assert.equal(after.code, before.code);
  assert.equal(after.log, before.log + 120);
});

test('at the smallest window the mode group keeps every button whole', async () => {
  const page = await openActivity(browser, );
  await page.setViewportSize({ width: 720, height: 480 });
  await page.evaluate(() => { document.getElementById('chat-mode-hint').textContent = '계획만 세우고 파일은 바꾸지 않아요. 아주 긴 설명이 붙어도 버튼은 줄어들지 않아요.'; });
  const cut = await page.evaluate(() => [...document.querySelectorAll('.chat-mode-btn')]
    .filter((button) => button.scrollWidth > button.clientWidth || button.getBoundingClientRect().width < 20)
    .map((button) => button.textContent));
  const group = await page.evaluate(() => {
    const box = document.getElementById('chat-mode').getBoundingClientRect();
    const build = document.querySelector('.chat-mode-btn[data-mode="build"]').getBoundingClientRect();
    return { groupRight: box.right, buildRight: build.right };
  });
  await page.setViewportSize({ width: 1100, height: 720 });
  assert.deepEqual(cut, []);
  assert.ok(group.buildRight <= group.groupRight + 0.5, JSON.stringify(group));
});

// Run 1 streams; a second message steers it and its answer is held back.
async function steeredWithLateAnswer(second) {
  const page = await openActivity(browser, { agent_send: [{ value: 'started' }, { hold: true }] });
  await send(page, '첫 요청');
  await waitCount(page, 'agent_send', 1);
  await send(page, second);
  await waitCount(page, 'agent_send', 2);
  return page;
}

test('held events are bounded: eight run numbers, 5,000 events each', async () => {
  const page = await steeredWithLateAnswer('이것도 해 줘');
  // Run 2 answers late; its events wait in the buffer, beyond its bound.
  await page.evaluate(() => {
    for (let i = 0; i < 5001; i++) window.__stub.emit('agent', { id: 2, kind: 'text', text: 'x' });
    for (let n = 100; n < 107; n++) window.__stub.emit('agent', { id: n, kind: 'text', text: 'other' });
  });
  await agent(page, { id: 1, kind: 'done' });
  await answer(page, 'agent_send', { value: 'started' });
  await until(page, () => document.querySelector('.msg.assistant.pending'), null, 'adopted run');
  await frames(page);
  const text = await page.evaluate(() => document.querySelector('.msg.assistant.pending').textContent.trim());
  assert.equal(text.length, 5000);
  assert.match(text, /^x+$/);

  // A ninth number drops the first one held.
  const page2 = await steeredWithLateAnswer('이것도 해 줘');
  await page2.evaluate(() => {
    window.__stub.emit('agent', { id: 2, kind: 'text', text: '늦은 답' });
    for (let n = 100; n < 108; n++) window.__stub.emit('agent', { id: n, kind: 'text', text: 'other' });
  });
  await agent(page2, { id: 1, kind: 'done' });
  await answer(page2, 'agent_send', { value: 'started' });
  await until(page2, () => document.getElementById('chat-send').dataset.state === 'Stop', null, 'adopted run');
  await frames(page2);
  assert.equal(await page2.evaluate(() => document.querySelectorAll('.msg.assistant').length), 0);
});

test('a late "started" is adopted with its held events, in order', async () => {
  const page = await steeredWithLateAnswer('그리고 색도 바꿔 줘');
  assert.equal((await calls(page, 'agent_send'))[1].args.id, 2);
  await agent(page, { id: 1, kind: 'text', text: '첫 답' });
  await agent(page, { id: 1, kind: 'done' });
  await agent(page, { id: 2, kind: 'text', text: '색을 ' });
  await agent(page, { id: 2, kind: 'text', text: '바꿀게요' });
  await until(page, () => document.getElementById('chat-send').dataset.state === 'Send', null, 'first run ended');
  await answer(page, 'agent_send', { value: 'started' });
  await until(page, () => document.getElementById('chat-send').dataset.state === 'Stop', null, 'second run adopted');
  await frames(page);
  let rows = await logRows(page);
  assert.deepEqual(rows.map((r) => r.text), ['첫 요청', '그리고 색도 바꿔 줘', '첫 답', '색을 바꿀게요']);
  await agent(page, { id: 2, kind: 'done' });
  await until(page, () => document.getElementById('chat-send').dataset.state === 'Send', null, 'second run ended');
  rows = await logRows(page);
  assert.equal(rows.at(-1).kind, 'msg assistant');
});

test('steering a live run: "queued" adds the notice, "started" replaces the run', async () => {
  const page = await openActivity(browser, { agent_send: [{ value: 'started' }, { value: 'queued' }, { value: 'started' }] });
  await send(page, '첫 요청');
  await waitCount(page, 'agent_send', 1);
  await send(page, '덧붙여서');
  await until(page, () => [...document.querySelectorAll('.msg.notice')].some((m) => m.textContent === '지금 하는 작업의 다음 단계부터 반영돼요.'), null, 'queued notice');
  assert.equal(await sendFace(page), 'Stop', 'the first run still streams');
  await send(page, '새로 시작해');
  await waitCount(page, 'agent_send', 3);
  await agent(page, { id: 1, kind: 'text', text: '옛 실행' });
  await agent(page, { id: 3, kind: 'text', text: '새 실행' });
  await frames(page);
  const texts = (await logRows(page)).map((r) => r.text);
  assert.ok(texts.includes('새 실행') && !texts.includes('옛 실행'), texts.join('|'));
});

test('what a run sends after a steering message is drawn below that message', async () => {
  const page = await openActivity(browser, { agent_send: [{ value: 'started' }, { value: 'queued' }] });
  await send(page, '첫 요청');
  await waitCount(page, 'agent_send', 1);
  await agent(page, { id: 1, kind: 'text', text: '살펴보는 중' });
  await frames(page);
  await send(page, '굵게도 해 줘');
  await until(page, () => document.querySelector('.msg.notice'), null, 'queued notice');
  await agent(page, { id: 1, kind: 'text', text: '굵게 할게요' });
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => document.getElementById('chat-send').dataset.state === 'Send', null, 'run ended');
  const rows = await logRows(page);
  assert.deepEqual(rows.map((r) => [r.kind, r.text]), [
    ['msg user', '첫 요청'], ['msg assistant', '살펴보는 중'], ['msg user', '굵게도 해 줘'],
    ['msg notice', '지금 하는 작업의 다음 단계부터 반영돼요.'], ['msg assistant', '굵게 할게요']]);
});

test('"queued" while idle keeps the message, shows the notice and no Stop face', async () => {
  const page = await openActivity(browser, { agent_send: { value: 'queued' } });
  await send(page, '안녕');
  await until(page, () => document.querySelector('.msg.notice'), null, 'notice');
  const rows = await logRows(page);
  assert.deepEqual(rows.map((r) => [r.kind, r.text]), [['msg user', '안녕'], ['msg notice', '지금 하는 작업의 다음 단계부터 반영돼요.']]);
  assert.equal(await sendFace(page), 'Send');
  assert.equal(await page.evaluate(() => document.querySelector('.chat-mode-btn[data-mode="plan"]').disabled), false);
  await agent(page, { id: 1, kind: 'text', text: '늦게 온 것' });
  await frames(page);
  assert.equal((await logRows(page)).length, 2, 'events of the dropped number are not drawn');
});

test('a failed send ends the run with the error entry', async () => {
  const page = await openActivity(browser, { agent_send: { error: '빈 메시지예요' } });
  await send(page, '안녕');
  await until(page, () => document.querySelector('.msg.error'), null, 'error');
  assert.equal((await logRows(page)).at(-1).text, 'AI에 보내지 못했어요: 빈 메시지예요');
  assert.equal(await sendFace(page), 'Send');
});

test('Enter while composing does not send; an empty Enter during a run cancels it', async () => {
  const page = await openActivity(browser, );
  await type(page, '한글');
  await page.evaluate(() => {
    const box = document.getElementById('chat-input');
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
    box.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    box.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
  });
  assert.equal(await count(page, 'agent_send'), 0);
  assert.equal(await page.inputValue('#chat-input'), '한글');
  await page.press('#chat-input', 'Shift+Enter');
  assert.equal(await count(page, 'agent_send'), 0);
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  assert.equal((await calls(page, 'agent_send'))[0].args.text, '한글');
  assert.equal(await page.inputValue('#chat-input'), '');

  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_cancel', 1);
  assert.deepEqual((await calls(page, 'agent_cancel')).map((c) => c.args), [{ id: 1 }]);
  await page.click('#chat-send');
  await waitCount(page, 'agent_cancel', 2);
  assert.equal(await count(page, 'agent_send'), 1);
});

test('while a run streams only Off can be chosen; Off keeps notes without sending', async () => {
  const page = await openActivity(browser, );
  assert.equal((await logRows(page))[0].text, '"활동 a1"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.');
  await send(page, '만들어 줘');
  await waitCount(page, 'agent_send', 1);
  const modes = await page.evaluate(() => [...document.querySelectorAll('.chat-mode-btn')].map((b) => [b.dataset.mode, b.disabled, b.title]));
  assert.deepEqual(modes, [
    ['off', false, 'Off: AI를 부르지 않고 메모만 남겨요'],
    ['plan', true, 'AI가 작업하는 동안에는 바꿀 수 없어요'],
    ['build', true, 'AI가 작업하는 동안에는 바꿀 수 없어요'],
  ]);
  await page.click('.chat-mode-btn[data-mode="off"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('orvane.chatMode.a1')), 'off');
  assert.equal(await page.evaluate(() => document.getElementById('chat-mode-hint').textContent), '대화/메모만 남겨요 · AI 꺼짐');
  assert.equal(await page.evaluate(() => document.getElementById('chat-input').placeholder), '메모를 남기세요 (AI는 부르지 않아요)...');
  await send(page, '메모 하나');
  await until(page, () => document.querySelector('.msg-mode.off'), null, 'note');
  assert.equal(await count(page, 'agent_send'), 1);
  assert.deepEqual((await logRows(page)).at(-1), { kind: 'msg user', text: '메모 하나', badge: '대화' });
  assert.equal(await sendFace(page), 'Send', 'Off offers no Stop');
  await page.press('#chat-input', 'Enter');
  assert.equal(await count(page, 'agent_cancel'), 0);
});

test('Plan mode is remembered per activity and shown in the empty log and the sent message', async () => {
  const page = await browser.open({ workspace_open: { value: workspaceInfo('a1', { activityName: '' }) } });
  await page.evaluate(() => localStorage.setItem('orvane.chatMode.a1', 'plan'));
  await reload(page);
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await until(page, () => document.querySelector('.chat-empty'), null, 'empty log');
  assert.equal((await logRows(page))[0].text, 'Plan 모드예요. AI가 "이 활동"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.');
  assert.equal(await page.evaluate(() => document.getElementById('chat-input-bar').className), 'chat-input-bar plan');
  await send(page, '계획만');
  await waitCount(page, 'agent_send', 1);
  assert.equal((await calls(page, 'agent_send'))[0].args.mode, 'plan');
  assert.equal((await logRows(page))[0].badge, 'Plan');
});

test('run numbers count up across activities', async () => {
  const page = await openActivity(browser, { workspace_open: [{ value: workspaceInfo('a1') }, { value: workspaceInfo('a2') }] });
  await send(page, '하나');
  await waitCount(page, 'agent_send', 1);
  await emit(page, 'project-opened', opened('a2'));
  await until(page, () => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message.startsWith('workspace-open a2')), null, 'a2');
  await send(page, '둘');
  await waitCount(page, 'agent_send', 2);
  assert.deepEqual((await calls(page, 'agent_send')).map((c) => [c.args.id, c.args.conversation]), [[1, 'a1'], [2, 'a2']]);
  // Run 1's events still land on a1, not on the shown a2.
  await agent(page, { id: 1, kind: 'notice', text: 'a1에게' });
  assert.equal((await logRows(page)).some((r) => r.text === 'a1에게'), false);
});

test('Undo and Clear call their commands', async () => {
  const page = await openActivity(browser, { agent_undo: { value: 3 } });
  assert.equal(await page.evaluate(() => document.getElementById('chat-clear').disabled), true, 'nothing to clear');
  await send(page, '바꿔 줘');
  await waitCount(page, 'agent_send', 1);
  await agent(page, { id: 1, kind: 'changes', files: 0 });
  assert.equal(await page.evaluate(() => document.getElementById('chat-undo').hidden), true);
  await agent(page, { id: 1, kind: 'changes', files: 2 });
  assert.equal(await page.evaluate(() => document.getElementById('chat-undo').disabled), true, 'not while the run streams');
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => !document.getElementById('chat-undo').disabled, null, 'undo enabled');
  await page.click('#chat-undo');
  await until(page, () => document.querySelector('.msg.notice'), null, 'undo notice');
  assert.deepEqual((await calls(page, 'agent_undo')).map((c) => c.args), [{ conversation: 'a1', dir: '/ws/p1/a1' }]);
  assert.equal((await logRows(page)).at(-1).text, 'AI의 마지막 변경을 되돌렸어요 (파일 3개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message === 'undo a1 3 files'), null, 'undo log');
  await waitCount(page, 'dev_deps', 2);
  assert.equal(await page.evaluate(() => document.getElementById('chat-undo').hidden), true);

  await page.click('#chat-clear');
  await waitCount(page, 'agent_reset', 1);
  assert.deepEqual((await calls(page, 'agent_reset')).map((c) => c.args), [{ conversation: 'a1' }]);
  assert.deepEqual((await logRows(page)).map((r) => r.kind), ['empty']);
});

test('a question card answers with the picked labels as the next message', async () => {
  const page = await openActivity(browser, );
  await send(page, '앱 만들어 줘');
  await waitCount(page, 'agent_send', 1);
  await agent(page, {
    id: 1, kind: 'question', question: '어떤 색?', multiple: true,
    options: [{ label: '빨강', description: '따뜻한 색' }, { label: '파랑' }, { label: '초록' }],
  });
  await agent(page, { id: 1, kind: 'done' });
  await until(page, () => document.getElementById('chat-send').dataset.state === 'Send', null, 'run end');
  await page.click('.question-option:nth-child(3)');
  await page.click('.question-option:nth-child(1)');
  await page.click('.question-send');
  await waitCount(page, 'agent_send', 2);
  assert.equal((await calls(page, 'agent_send'))[1].args.text, '초록, 빨강');
  const card = await page.evaluate(() => ({
    disabled: [...document.querySelectorAll('.question-option')].every((b) => b.disabled),
    hint: document.querySelectorAll('.question-hint').length,
    send: document.querySelectorAll('.question-send').length,
  }));
  assert.deepEqual(card, { disabled: true, hint: 0, send: 0 });
});

test('a capture request with no picture answers the agent with the fixed text', async () => {
  const page = await openActivity(browser, );
  await send(page, '화면 봐 줘');
  await waitCount(page, 'agent_send', 1);
  await agent(page, { id: 1, kind: 'capture', token: 't-1' });
  await waitCount(page, 'agent_capture_done', 1);
  assert.deepEqual((await calls(page, 'agent_capture_done')).map((c) => c.args), [
    { token: 't-1', image: null, error: '미리보기에 앱이 보이지 않아 사진을 찍지 못했어요' },
  ]);
});

test('a restored conversation with a list-content message shows the rest', async () => {
  const history = [
    { role: 'user', content: '<conversation-checkpoint>요약</conversation-checkpoint>' },
    { role: 'user', content: '화면 찍어 줘' },
    {
      role: 'assistant', content: null, reasoning_details: [{ type: 'reasoning.summary', summary: '**찍기**' }],
      tool_calls: [{ id: 's1', type: 'function', function: { name: 'preview_screenshot', arguments: '{}' } }],
    },
    { role: 'tool', tool_call_id: 's1', content: 'Screenshot taken' },
    {
      role: 'user',
      content: [
        { type: 'text', text: '[Orvane] The preview as the student sees it now' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } },
      ],
    },
    { role: 'assistant', content: '잘 보여요' },
  ];
  const page = await openActivity(browser, { agent_history: { value: history } });
  await until(page, () => document.querySelectorAll('#chat-log > *').length >= 5, null, 'restored');
  const rows = await logRows(page);
  assert.deepEqual(rows.map((r) => r.kind), ['msg notice', 'msg user', 'thinking', 'tool', 'msg assistant']);
  assert.equal(rows[0].text, '대화가 길어져 앞부분은 요약해 두었어요.');
  assert.deepEqual([rows[2].label, rows[2].topic], ['생각함', '찍기']);
  assert.deepEqual([rows[3].label, rows[3].cls], ['Preview screenshot', 'tool-row ok']);
  assert.equal(rows[4].text, '잘 보여요');
  const logged = (await calls(page, 'log_ui_event')).map((c) => c.args.message);
  assert.equal(logged.some((m) => m.startsWith('chat-restore')), false, logged.join('|'));
});

test('a stored conversation that cannot be read is shown as an error, never as none', async () => {
  const failure = '/ws/p1/a1/.orvane/chat.json: Permission denied';
  const page = await openActivity(browser, { agent_history: { error: failure } });
  await until(page, () => document.querySelector('#chat-log .msg.error') !== null, null, 'the error shown');
  const rows = await logRows(page);
  assert.deepEqual(rows.map((r) => [r.kind, r.text]), [['msg error', `대화를 불러오지 못했어요: ${failure}`]]);
  const logged = (await calls(page, 'log_ui_event')).map((c) => c.args.message);
  assert.ok(logged.includes(`chat-restore a1 failed: ${failure}`), logged.join('|'));
});

test('submitting the chat form never navigates the page', async () => {
  const page = await openActivity(browser, { agent_send: { hold: true } });
  const url = page.url();
  await page.evaluate(() => { window.__stillHere = true; });
  await type(page, '보내기');
  await page.click('#chat-send');
  await waitCount(page, 'agent_send', 1);
  await type(page, '덧붙임');
  await page.evaluate(() => document.getElementById('chat-form').requestSubmit());
  await waitCount(page, 'agent_send', 2);
  await page.evaluate(() => document.getElementById('chat-form').requestSubmit());
  await waitCount(page, 'agent_cancel', 1);
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => window.__stillHere), true);
  assert.deepEqual((await logRows(page)).map((r) => r.text), ['보내기', '덧붙임']);
});

test('a paste goes into the box as its value; a long one is held as a chip and follows the typed text', async () => {
  const page = await openActivity(browser, { agent_send: { value: 'started' } });
  const paste = (text) => pasteInto(page, '#chat-input', text);
  await type(page, '로그: ');
  assert.equal(await paste('짧은\r\n글'), true, "the window's own paste is not made");
  assert.equal(await page.inputValue('#chat-input'), '로그: 짧은\n글');
  const long = '0123456789 붙여 넣은 긴 줄\n'.repeat(2000);
  assert.equal(await paste(long), true);
  assert.equal(await page.inputValue('#chat-input'), '로그: 짧은\n글', 'the box keeps its text');
  const chips = await page.evaluate(() => [...document.querySelectorAll('#chat-attachments .chat-chip')].map((c) => c.textContent));
  assert.deepEqual(chips, [`글붙여 넣은 글 · ${Math.round(new TextEncoder().encode(long).length / 1024)} KB`]);
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  const [sent] = await calls(page, 'agent_send');
  assert.equal(sent.args.text, `로그: 짧은\n글\n\n${long}`);
  assert.equal(await page.evaluate(() => document.getElementById('chat-attachments').hidden), true, 'the chip went with it');
});

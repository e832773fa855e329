// Attachments: chips, the import panel (team results, linked files, pick,
// unlink, closing rules, late answers) and file drops, against the stand-in
// bridge and its drag events.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  SOLO, answer, calls, count, emit, openActivity, openKey, script, startBrowser, until, waitCount, workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const OUTPUTS = {
  outputs: [
    {
      activityId: 'b1', activityTitle: '아이디어 회의', activityType: 'brainstorm', sessionTitle: '2차시',
      updatedAt: '2026-03-05T09:00:00Z', chars: 12345, preview: '첫 줄\n\n  둘째 줄',
    },
    { activityId: 'd1', activityTitle: '기획서', activityType: 'document', sessionTitle: '3차시', updatedAt: '2026-03-06T09:00:00Z', chars: 800 },
  ],
};

const linked = (name, extra = {}) => ({
  name, path: `/home/kim/자료/${name}`, exists: true, size: 2048, modified: Date.UTC(2026, 2, 7), kind: 'sheet', ...extra,
});
const LISTING = { files: [linked('점수.csv'), linked('사진.png', { size: 1048576, kind: 'image' })] };

const SCRIPT = {
  project_outputs: { value: OUTPUTS },
  links_list: { value: LISTING },
  agent_send: { value: 'started' },
};

const TEAM_LINE = '📎 가져온 자료: 「아이디어 회의」(브레인스토밍) — project_outputs로 읽어서 반영해 줘';
const FILE_LINE = '📎 연결한 파일: 「점수.csv」 — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘';
const REFUSAL = '팀 작업에서는 리더 노트북의 AI가 일해서, 내 컴퓨터의 파일은 리더만 연결할 수 있어요. 필요한 파일은 리더에게 전해 주세요.';

/** The chips as "kind|name|remove label|tooltip". */
function chips(page) {
  return page.evaluate(() => [...document.querySelectorAll('#chat-attachments .chat-chip')].map((c) => [
    c.querySelector('.chip-kind').textContent, c.querySelector('.chip-name').textContent,
    c.querySelector('button').getAttribute('aria-label'), c.title,
  ].join('|')));
}
const chipNames = async (page) => (await chips(page)).map((c) => c.split('|')[1]);

/** The panel's items as {name, checked, disabled, meta}. */
function items(page) {
  return page.evaluate(() => [...document.querySelectorAll('#import-panel .import-item')].map((item) => ({
    name: item.querySelector('.import-name').textContent,
    checked: item.querySelector('input').checked,
    disabled: item.querySelector('input').disabled,
    meta: item.querySelector('.import-meta').textContent,
  })));
}
const confirmLabel = (page) => page.evaluate(() => document.querySelector('#import-panel .import-foot .btn-outline').textContent);
const panelOpen = (page) => page.evaluate(() => !document.getElementById('import-panel').hidden);
const logText = (page) => page.evaluate(() => [...document.querySelectorAll('#chat-log .msg')].map((m) => `${m.className}: ${m.textContent.trim()}`));

async function openPanel(page, itemCount = 4) {
  await page.click('#chat-import');
  await until(page, (n) => document.querySelectorAll('#import-panel .import-item').length === n, itemCount, `${itemCount} items`);
}

async function check(page, name) {
  await page.locator('#import-panel .import-item', { hasText: name }).locator('input').check();
}

// The page's clock is paused: give pending answers a moment of real time.
async function settle(page) {
  await new Promise((r) => setTimeout(r, 100));
  await page.evaluate(() => 0);
}

function drop(page, event) {
  return page.evaluate((e) => window.__stub.drop({ position: { x: 10, y: 10 }, paths: [], ...e }), event);
}

test('the panel lists team results and linked files; Cancel changes nothing, confirm keeps selection order', async () => {
  const page = await openActivity(browser, SCRIPT);
  assert.equal(await page.evaluate(() => document.getElementById('chat-attachments').hidden), true);
  await openPanel(page);
  assert.equal(await page.evaluate(() => document.getElementById('import-panel').getAttribute('aria-label')), '가져오기');
  assert.deepEqual((await calls(page, 'links_list')).map((c) => c.args), [{ dir: '/ws/p1/a1' }]);
  assert.deepEqual((await calls(page, 'project_outputs')).map((c) => c.args), [{ activityId: 'a1' }]);
  const shown = await page.evaluate(() => ({
    heads: [...document.querySelectorAll('.import-section-head')].map((h) => h.textContent),
    badges: [...document.querySelectorAll('.import-kind')].map((b) => `${b.className}:${b.textContent}`),
    preview: document.querySelector('.import-preview').textContent,
    tooltip: document.querySelectorAll('.import-item')[2].title,
    pick: document.querySelector('.import-pick').title,
  }));
  assert.deepEqual(shown.heads, ['이 프로젝트의 활동 결과', '내 컴퓨터의 파일파일 연결…']);
  assert.deepEqual(shown.badges, ['import-kind brainstorm:브레인스토밍', 'import-kind document:문서', 'import-kind file:CSV', 'import-kind file:PNG']);
  assert.equal(shown.preview, '첫 줄 둘째 줄');
  assert.equal(shown.tooltip, '/home/kim/자료/점수.csv');
  assert.equal(shown.pick, '워드·한글·PDF·PPT 문서, 엑셀·CSV, 이미지 등');
  const list = await items(page);
  assert.match(list[0].meta, /^2차시 · 3월 \d+일 저장 · 12,345자$/);
  assert.match(list[2].meta, /^~\/자료 · 2 KB · 3월 7일 수정$/);
  assert.match(list[3].meta, /^~\/자료 · 1\.0 MB · /);
  assert.equal(await confirmLabel(page), '가져오기');

  await check(page, '점수.csv');
  await check(page, '아이디어 회의');
  assert.equal(await confirmLabel(page), '가져오기 (2)');
  await page.click('#import-panel .import-foot .btn-ghost');
  assert.equal(await panelOpen(page), false);
  assert.deepEqual(await chips(page), []);

  await openPanel(page);
  await check(page, '점수.csv');
  await check(page, '아이디어 회의');
  await check(page, '사진.png');
  await page.locator('#import-panel .import-item', { hasText: '사진.png' }).locator('input').uncheck();
  assert.equal(await confirmLabel(page), '가져오기 (2)');
  await page.click('#import-panel .import-foot .btn-outline');
  assert.equal(await panelOpen(page), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-input');
  assert.deepEqual(await chips(page), [
    'CSV|점수.csv|점수.csv 빼기|점수.csv · CSV (다음 메시지와 함께 AI에게 가요)',
    '브레인스토밍|아이디어 회의|아이디어 회의 빼기|아이디어 회의 · 브레인스토밍 (다음 메시지와 함께 AI에게 가요)',
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('chat-import').classList.contains('has-items')), true);

  // Opening again starts from the attachments.
  await openPanel(page);
  assert.deepEqual((await items(page)).map((i) => i.checked), [true, false, true, false]);
  assert.equal(await confirmLabel(page), '가져오기 (2)');
  await page.keyboard.press('Escape');
  assert.equal(await panelOpen(page), false);

  // Sending only attachments: the default sentence, a blank line, the two lines.
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  const [sent] = await calls(page, 'agent_send');
  assert.equal(sent.args.text, `가져온 자료를 읽고 지금 앱에 반영해 줘.\n\n${TEAM_LINE}\n${FILE_LINE}`);
  assert.deepEqual(await chips(page), []);
  assert.equal(await page.evaluate(() => document.getElementById('chat-attachments').hidden), true);
  assert.equal(await page.evaluate(() => document.getElementById('chat-import').classList.contains('has-items')), false);
  assert.deepEqual(page.errors ?? [], []);
});

test('a chip button takes its item out; typed text goes before the lines', async () => {
  const page = await openActivity(browser, SCRIPT);
  await openPanel(page);
  await check(page, '점수.csv');
  await check(page, '사진.png');
  await page.click('#import-panel .import-foot .btn-outline');
  await page.click('#chat-attachments button[aria-label="사진.png 빼기"]');
  assert.deepEqual(await chipNames(page), ['점수.csv']);
  await page.fill('#chat-input', '  점수로 표를 만들어 줘  ');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  const [sent] = await calls(page, 'agent_send');
  assert.equal(sent.args.text, `점수로 표를 만들어 줘\n\n${FILE_LINE}`);
});

test('the panel closes on a second click, a press outside, Escape and another activity', async () => {
  const page = await openActivity(browser, { ...SCRIPT, workspace_open: [{ value: workspaceInfo('a1') }, { value: workspaceInfo('a2') }] });
  await openPanel(page);
  await page.click('#chat-import');
  assert.equal(await panelOpen(page), false);
  assert.equal(await page.evaluate(() => document.getElementById('import-panel').children.length), 0);
  await openPanel(page);
  await page.click('#import-panel .import-head');
  assert.equal(await panelOpen(page), true, 'a press inside keeps it');
  await page.mouse.click(5, 300);
  assert.equal(await panelOpen(page), false);
  await openPanel(page);
  await page.keyboard.press('Escape');
  assert.equal(await panelOpen(page), false);
  await openPanel(page);
  await openKey(page, 'a2');
  assert.equal(await panelOpen(page), false);
});

test('answers arriving after the panel closed, or for an earlier opening, draw nothing', async () => {
  const page = await openActivity(browser, { ...SCRIPT, links_list: { hold: true }, project_outputs: { hold: true } });
  await page.click('#chat-import');
  await waitCount(page, 'project_outputs', 1);
  const loading = await page.evaluate(() => [...document.querySelectorAll('#import-panel .import-empty')].map((e) => e.textContent));
  assert.equal(loading[0], '팀이 저장한 활동 결과를 불러오는 중…');
  assert.match(loading[1], /^워드·한글·PDF 문서, 엑셀·CSV, 이미지 같은 파일을 연결하면/);
  await page.keyboard.press('Escape');
  await answer(page, 'links_list', { value: LISTING });
  await answer(page, 'project_outputs', { value: OUTPUTS });
  await settle(page);
  assert.equal(await panelOpen(page), false);
  assert.equal(await page.evaluate(() => document.getElementById('import-panel').children.length), 0);

  // Opened again: the old answers are gone; the new ones are drawn, failures in place.
  await page.click('#chat-import');
  await waitCount(page, 'project_outputs', 2);
  await answer(page, 'project_outputs', { error: '이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요' });
  await answer(page, 'links_list', { error: '작업 폴더가 아니에요' });
  const texts = await until(page, () => {
    const t = [...document.querySelectorAll('#import-panel .import-empty')].map((e) => e.textContent);
    return t.length === 2 && !t[0].includes('불러오는') && !t[1].startsWith('워드') && t;
  }, null, 'failures drawn');
  assert.deepEqual(texts, ['가져올 수 없어요: 이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요', '파일 목록을 읽지 못했어요: 작업 폴더가 아니에요']);
});

test('a moved file is listed as missing, cannot be checked, and confirming drops it', async () => {
  const page = await openActivity(browser, { ...SCRIPT, links_add: { value: { ...LISTING, added: ['점수.csv', '사진.png'], skipped: [] } } });
  await drop(page, { type: 'drop', paths: ['/home/kim/자료/점수.csv', '/home/kim/자료/사진.png'] });
  await until(page, () => document.querySelectorAll('.chat-chip').length === 2, null, 'two chips');
  await script(page, 'links_list', { value: { files: [linked('점수.csv', { exists: false, size: null, modified: null, kind: 'missing' }), linked('사진.png')] } });
  await openPanel(page);
  const list = await items(page);
  assert.deepEqual(list.slice(2).map((i) => [i.checked, i.disabled]), [[false, true], [true, false]]);
  assert.equal(list[2].meta, '파일을 찾을 수 없어요 (옮겨졌거나 지워졌어요): /home/kim/자료/점수.csv');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.import-meta.missing').length), 1);
  assert.equal(await confirmLabel(page), '가져오기 (1)');
  await page.click('#import-panel .import-foot .btn-outline');
  assert.deepEqual(await chipNames(page), ['사진.png']);
});

test('pick checks the added names and lists refusals; unlink does not toggle and removes the chip', async () => {
  const picked = {
    files: [...LISTING.files, linked('보고서.hwp', { kind: 'document' })],
    added: ['점수.csv', '보고서.hwp'],
    skipped: ['사진들: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)', 'x.bin: 파일을 찾을 수 없어요'],
  };
  const page = await openActivity(browser, { ...SCRIPT, links_pick: { hold: true } });
  await openPanel(page);
  await check(page, '점수.csv');
  await page.click('.import-pick');
  assert.equal(await page.evaluate(() => document.querySelector('.import-pick').disabled), true);
  await waitCount(page, 'links_pick', 1);
  assert.deepEqual((await calls(page, 'links_pick'))[0].args, { dir: '/ws/p1/a1' });
  await answer(page, 'links_pick', { value: picked });
  await until(page, () => document.querySelectorAll('#import-panel .import-item').length === 5, null, 'picked file listed');
  assert.deepEqual((await items(page)).map((i) => i.checked), [false, false, true, false, true]);
  assert.equal(await confirmLabel(page), '가져오기 (2)');
  assert.equal(await page.evaluate(() => document.querySelector('.import-pick').disabled), false);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.import-section')][1].lastChild.textContent),
    '연결하지 못한 파일: 사진들: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요) · x.bin: 파일을 찾을 수 없어요');
  await page.click('#import-panel .import-foot .btn-outline');
  assert.deepEqual(await chipNames(page), ['점수.csv', '보고서.hwp'], 'an already selected name keeps its place');

  await script(page, 'links_list', { value: picked });
  await script(page, 'links_remove', { hold: true });
  await openPanel(page, 5);
  await page.click('button[aria-label="보고서.hwp 연결 해제"]');
  await waitCount(page, 'links_remove', 1);
  assert.deepEqual((await calls(page, 'links_remove'))[0].args, { dir: '/ws/p1/a1', name: '보고서.hwp' });
  assert.equal((await items(page))[4].checked, true, 'the click did not toggle the box');
  await answer(page, 'links_remove', { value: LISTING });
  await until(page, () => document.querySelectorAll('#import-panel .import-item').length === 4, null, 'unlinked');
  assert.deepEqual(await chipNames(page), ['점수.csv']);
  assert.equal(await confirmLabel(page), '가져오기 (1)');
  assert.equal(await page.evaluate(() => document.querySelector('.import-unlink').title), '연결 해제 (파일은 지워지지 않아요)');
});

test('drops: overlay, linking under existing names, refused paths, failures, and nothing on the home view', async () => {
  const page = await openActivity(browser, {
    ...SCRIPT,
    links_add: [
      { value: { ...LISTING, added: ['점수.csv'], skipped: [] } },
      { value: { ...LISTING, added: ['점수.csv', '사진.png'], skipped: ['사진들: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)'] } },
      { error: '작업 폴더가 아니에요' },
    ],
  });
  const overlay = () => page.evaluate(() => {
    const d = document.getElementById('chat-drop');
    return { hidden: d.hidden, blocked: d.classList.contains('blocked'), text: d.textContent };
  });
  await drop(page, { type: 'enter', paths: ['/home/kim/a.csv'] });
  assert.deepEqual(await overlay(), { hidden: false, blocked: false, text: '여기에 놓으면 AI에게 파일을 연결해요' });
  await drop(page, { type: 'leave' });
  assert.equal((await overlay()).hidden, true);

  await drop(page, { type: 'over' });
  await drop(page, { type: 'drop', paths: ['/home/kim/자료/점수.csv'] });
  assert.equal((await overlay()).hidden, true);
  await until(page, () => document.querySelectorAll('.chat-chip').length === 1, null, 'chip');
  assert.deepEqual((await calls(page, 'links_add'))[0].args, { dir: '/ws/p1/a1', paths: ['/home/kim/자료/점수.csv'] });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-input');

  // The same file again (its existing name comes back), a new one and a folder, with the panel open.
  await openPanel(page);
  await drop(page, { type: 'drop', paths: ['/tmp/점수.csv', '/home/kim/자료/사진.png', '/home/kim/사진들'] });
  await until(page, () => document.querySelectorAll('.chat-chip').length === 2, null, 'second chip');
  assert.deepEqual(await chipNames(page), ['점수.csv', '사진.png']);
  assert.ok((await logText(page)).includes('msg notice: 연결하지 못한 파일이 있어요: 사진들: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)'));
  await waitCount(page, 'links_list', 2);
  assert.equal(await panelOpen(page), true, 'reopened with fresh lists');
  await until(page, () => document.querySelectorAll('#import-panel .import-item').length === 4, null, 'fresh items');
  assert.deepEqual((await items(page)).map((i) => i.checked), [false, false, true, true]);
  await page.keyboard.press('Escape');

  await drop(page, { type: 'drop', paths: ['/x/y.csv'] });
  await until(page, () => document.querySelector('.msg.error'), null, 'error entry');
  assert.ok((await logText(page)).includes('msg error: 파일을 연결하지 못했어요: 작업 폴더가 아니에요'));

  // A drop without paths does nothing; nor does one over the home view.
  await drop(page, { type: 'drop', paths: [] });
  await page.click('.bar .tab[data-view="home"]');
  await drop(page, { type: 'enter', paths: ['/home/kim/a.csv'] });
  assert.equal((await overlay()).hidden, true);
  await drop(page, { type: 'drop', paths: ['/home/kim/a.csv'] });
  await settle(page);
  assert.equal(await count(page, 'links_add'), 3);
});

test('a team follower sees the refusal in the panel and a drop appends it; a leader may link', async () => {
  const page = await openActivity(browser, { ...SCRIPT, links_add: { value: { ...LISTING, added: ['점수.csv'], skipped: [] } } });
  const teamState = (role) => ({
    ...SOLO, activityId: 'a1', mode: 'team', role, me: { userId: 'u1', name: '김' }, team: { id: 't1', name: '1조' },
  });
  await emit(page, 'team-state', teamState('follower'));
  await page.click('#chat-import');
  await waitCount(page, 'links_list', 1);
  await until(page, () => document.querySelectorAll('#import-panel .import-item').length === 2, null, 'team results');
  const section = await page.evaluate(() => {
    const s = document.querySelectorAll('.import-section')[1];
    return { text: s.querySelector('.import-empty').textContent, pick: Boolean(s.querySelector('.import-pick')), items: s.querySelectorAll('.import-item').length };
  });
  assert.deepEqual(section, { text: REFUSAL, pick: false, items: 0 });
  await page.keyboard.press('Escape');

  await drop(page, { type: 'enter', paths: ['/home/kim/a.csv'] });
  assert.deepEqual(await page.evaluate(() => {
    const d = document.getElementById('chat-drop');
    return [d.hidden, d.classList.contains('blocked'), d.textContent];
  }), [false, true, '내 컴퓨터의 파일은 팀 리더만 연결할 수 있어요']);
  await drop(page, { type: 'drop', paths: ['/home/kim/a.csv'] });
  // The notice goes to the student's own chat, which the log shows again
  // once the activity works without its team.
  await emit(page, 'team-state', { ...SOLO, activityId: 'a1' });
  await until(page, () => document.querySelector('.msg.notice'), null, 'refusal notice');
  assert.ok((await logText(page)).includes(`msg notice: ${REFUSAL}`));
  assert.equal(await count(page, 'links_add'), 0);

  await emit(page, 'team-state', teamState('leader'));
  await drop(page, { type: 'enter', paths: ['/home/kim/a.csv'] });
  assert.equal(await page.evaluate(() => document.getElementById('chat-drop').classList.contains('blocked')), false);
  await drop(page, { type: 'drop', paths: ['/home/kim/자료/점수.csv'] });
  await until(page, () => document.querySelectorAll('.chat-chip').length === 1, null, 'leader linked');
});

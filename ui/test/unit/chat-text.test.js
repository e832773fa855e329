// Pure rules of the chat: tool labels, thinking topics and seconds, agent
// error texts, the empty-log texts and the failure pattern of restored outputs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  agentErrorText, emptyChatText, restoredOutputFailed, thinkingLabel, thinkingSeconds, thinkingTopic, toolLabel,
} from '../../src/chat-text.js';

test('tool labels and icons by name', () => {
  const cases = [
    { name: 'run_command', args: '{"command":"npm run build"}', icon: 'SquareTerminal', label: '$ npm run build' },
    { name: 'read_file', args: '{"path":"src/App.tsx"}', icon: 'FileText', label: 'Read src/App.tsx' },
    { name: 'write_file', args: '{"path":"a.ts","content":"x"}', icon: 'FilePen', label: 'Write a.ts' },
    { name: 'edit_file', args: '{"path":"b.ts"}', icon: 'FilePen', label: 'Edit b.ts' },
    { name: 'list_files', args: '{"path":""}', icon: 'FolderTree', label: 'List .' },
    { name: 'list_files', args: '{"path":"src"}', icon: 'FolderTree', label: 'List src' },
    { name: 'search_files', args: '{"pattern":"useState"}', icon: 'Search', label: 'Search /useState/' },
    { name: 'search_files', args: '{"pattern":"x","glob":"*.tsx"}', icon: 'Search', label: 'Search /x/ in *.tsx' },
    { name: 'ask_student', args: '{"question":"색은?"}', icon: 'MessageCircleQuestion', label: 'Ask: 색은?' },
    {
      name: 'apply_patch',
      args: JSON.stringify({ patch: '*** Begin Patch\n*** Update File: src/a.ts\n@@\n*** Add File: b.ts\n*** Delete File: c.ts\n*** End Patch' }),
      icon: 'FilePen',
      label: 'Patch src/a.ts, b.ts, c.ts',
    },
    { name: 'apply_patch', args: '{"patch":"*** Begin Patch\\n*** End Patch"}', icon: 'FilePen', label: 'Patch …' },
    { name: 'fetch_url', args: '{"url":"https://x.dev"}', icon: 'ExternalLink', label: 'Fetch https://x.dev' },
    { name: 'preview_page', args: '{}', icon: 'AppWindow', label: 'Preview text' },
    { name: 'preview_page', args: '{"path":"/items/1"}', icon: 'AppWindow', label: 'Preview text · /items/1' },
    { name: 'preview_screenshot', args: '{"path":"/"}', icon: 'AppWindow', label: 'Preview screenshot · /' },
    { name: 'type_check', args: '', icon: 'ShieldCheck', label: 'Type check · tsc --noEmit' },
    { name: 'runtime_check', args: '', icon: 'ShieldCheck', label: 'Dev server & page errors after the change' },
    { name: 'linked_files', args: '{}', icon: 'SquareTerminal', label: 'linked_files' },
    { name: '', args: '{}', icon: 'SquareTerminal', label: 'tool' },
    { name: 'read_file', args: 'not json', icon: 'FileText', label: 'Read ' },
    { name: 'read_file', args: '["a"]', icon: 'FileText', label: 'Read ' },
    { name: 'run_command', args: '{"command":42}', icon: 'SquareTerminal', label: '$ ' },
  ];
  for (const c of cases) {
    assert.deepEqual(toolLabel({ name: c.name, args: c.args }), { icon: c.icon, label: c.label }, `${c.name} ${c.args}`);
  }
});

test('thinking topic: the last bold text, else the end of the last line', () => {
  const long = `${'가'.repeat(100)}${'나'.repeat(100)}`;
  const cases = [
    { name: 'two bold phrases', text: '**첫째** 그리고 **둘째 생각** 끝', topic: '둘째 생각' },
    { name: 'bold trimmed', text: '**  여백  **', topic: '여백' },
    { name: 'bold across lines is not bold', text: '**앞\n뒤**\n마지막 줄', topic: '마지막 줄' },
    { name: 'last non-empty line', text: 'one\n  two  \n\n   \n', topic: 'two' },
    { name: 'cut to its last 160 characters', text: long, topic: `${'가'.repeat(60)}${'나'.repeat(100)}` },
    { name: 'empty', text: '', topic: '' },
  ];
  for (const c of cases) assert.equal(thinkingTopic(c.text), c.topic, c.name);
});

test('thinking seconds and labels', () => {
  const cases = [
    { ms: 300, seconds: 1 }, { ms: 1499, seconds: 1 }, { ms: 1500, seconds: 2 }, { ms: 0, seconds: 1 }, { ms: 61_000, seconds: 61 },
  ];
  for (const c of cases) assert.equal(thinkingSeconds(1000, 1000 + c.ms), c.seconds, `${c.ms} ms`);
  assert.equal(thinkingLabel({ running: true, seconds: 3 }), '생각 중');
  assert.equal(thinkingLabel({ running: false, seconds: 3 }), '3초 동안 생각함');
  assert.equal(thinkingLabel({ running: false }), '생각함');
});

test('agent error texts', () => {
  const cases = [
    { event: { status: 401, text: 'unauthorized' }, text: 'AI를 쓰려면 홈 탭에서 Orvane에 로그인해 주세요.' },
    { event: { status: 503 }, text: 'AI가 지금 바빠요. 잠시 후 다시 보내 주세요. ()' },
    { event: { status: 503, text: '대기열 가득' }, text: 'AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (대기열 가득)' },
    { event: { status: 500, text: '' }, text: 'AI 응답을 받지 못했어요: HTTP 500' },
    { event: { status: 0, text: 'connection refused' }, text: 'AI 응답을 받지 못했어요: connection refused' },
  ];
  for (const c of cases) assert.equal(agentErrorText(c.event), c.text, JSON.stringify(c.event));
});

test('empty-log texts per mode', () => {
  assert.equal(emptyChatText('plan', ''), 'Plan 모드예요. AI가 "이 활동"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.');
  assert.equal(emptyChatText('build', '할 일 앱'), '"할 일 앱"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.');
  assert.equal(emptyChatText('off', 'x'), 'Off 모드예요. 여기서는 AI를 부르지 않고 대화나 메모만 남겨요. AI에게 작업을 맡기려면 Build나 Plan으로 바꿔 주세요.');
});

test('failure pattern of restored tool outputs', () => {
  const cases = [
    { output: 'ok\n[exit code 0]', failed: false },
    { output: 'boom\n[exit code 2]', failed: true },
    { output: '[exit code 10]', failed: true },
    { output: '[exit code 01]', failed: false },
    { output: '[timed out after 120 s]', failed: true },
    { output: '[stopped]', failed: true },
    { output: 'src/x.ts: not found', failed: true },
    { output: 'no such file', failed: true },
    { output: 'No such file', failed: false },
    { output: 'args: not valid JSON', failed: true },
    { output: 'old_string matches 3 places', failed: true },
    { output: 'matches many places', failed: false },
    { output: 'path is required', failed: true },
    { output: 'Unknown tool: x', failed: true },
    { output: 'tool crashed: x', failed: true },
    { output: 'This exact call failed before', failed: true },
    { output: 'src is a folder', failed: true },
    { output: 'binary file', failed: true },
    { output: 'nothing to change', failed: true },
    { output: 'output length limit', failed: true },
    { output: '../x is outside the activity folder', failed: true },
    { output: 'Wrote 3 lines', failed: false },
    {
      output: 'Plan mode: nothing may change \u2014 no file writes or edits, no commands. Read and look only, then reply with your plan; the student switches to Build to carry it out.',
      failed: true,
    },
    { output: 'A plan: nothing changes yet', failed: false },
    { output: '', failed: false },
  ];
  for (const c of cases) assert.equal(restoredOutputFailed(c.output), c.failed, c.output);
});

// A stored conversation turned into chat entries.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { historyToChat } from '../../src/history.js';

const call = (id, name, args) => ({ id, type: 'function', function: { name, arguments: args } });

const conversation = [
  { role: 'user', content: '<conversation-checkpoint>\n앞부분 요약\n</conversation-checkpoint>' },
  { role: 'user', content: '할 일 목록을 만들어 줘' },
  {
    role: 'assistant',
    content: '먼저 살펴볼게요.',
    reasoning_details: [
      { type: 'reasoning.summary', summary: '**구조 파악**' },
      { type: 'reasoning.encrypted', data: 'xx' },
      { type: 'reasoning.text', text: '   ' },
      { type: 'reasoning.text', text: '라우터를 본다' },
    ],
    tool_calls: [
      call('c1', 'read_file', '{"path":"src/pages.tsx"}'),
      call('c2', 'run_command', '{"command":"npm test"}'),
      call('c3', 'run_command', '{"command":"ls"}'),
      call('c4', 'edit_file', '{"path":"x.ts"}'),
    ],
  },
  { role: 'tool', tool_call_id: 'c1', content: 'export const pages = []' },
  { role: 'tool', tool_call_id: 'c2', content: 'FAIL\n[exit code 2]' },
  { role: 'tool', tool_call_id: 'c3', content: 'a\nb\n[exit code 0]' },
  { role: 'user', content: '[Orvane type check] src/x.ts(1,1): error TS2304\n\nFix these, check again, then finish with your summary for the student.  ' },
  { role: 'user', content: '[Orvane] note to the model' },
  {
    role: 'user',
    content: [
      { type: 'text', text: '[Orvane] The preview as the student sees it now' },
      { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } },
    ],
  },
  { role: 'user', content: [{ type: 'text', text: '이 그림처럼' }, { type: 'image_url', image_url: { url: 'data:,' } }] },
  {
    role: 'assistant',
    content: null,
    tool_calls: [call('q1', 'ask_student', '{"question":"색은?","options":[{"label":"빨강"}],"multiple":1}')],
  },
  { role: 'assistant', content: '  ', tool_calls: [call('q2', 'ask_student', 'not json')] },
  { role: 'system', content: 'ignored' },
  { role: 'assistant', content: '다 했어요.' },
];

test('a stored conversation becomes chat entries', () => {
  const chat = historyToChat(conversation);
  assert.deepEqual(chat, [
    { role: 'notice', content: '대화가 길어져 앞부분은 요약해 두었어요.' },
    { role: 'user', content: '할 일 목록을 만들어 줘' },
    { role: 'thinking', content: '**구조 파악**\n\n라우터를 본다', running: false },
    { role: 'assistant', content: '먼저 살펴볼게요.' },
    { role: 'tool', content: '', callId: 'c1', name: 'read_file', args: '{"path":"src/pages.tsx"}', output: 'export const pages = []', ok: true, running: false },
    { role: 'tool', content: '', callId: 'c2', name: 'run_command', args: '{"command":"npm test"}', output: 'FAIL\n[exit code 2]', ok: false, running: false },
    { role: 'tool', content: '', callId: 'c3', name: 'run_command', args: '{"command":"ls"}', output: 'a\nb\n[exit code 0]', ok: true, running: false },
    { role: 'tool', content: '', callId: 'c4', name: 'edit_file', args: '{"path":"x.ts"}', output: '', ok: true, running: false },
    {
      role: 'tool', content: '', name: 'type_check', args: '{}', callId: 'restored-8',
      output: 'src/x.ts(1,1): error TS2304\n\nFix these, check again, then finish with your summary for the student.', ok: false, running: false,
    },
    { role: 'user', content: '이 그림처럼' },
    { role: 'question', content: '색은?', options: [{ label: '빨강' }], multiple: true, answered: true },
    { role: 'question', content: '', options: [], multiple: false, answered: true },
    { role: 'assistant', content: '다 했어요.' },
  ]);
});

test('a conversation of program notes only gives no entries', () => {
  assert.deepEqual(historyToChat([{ role: 'user', content: '[Orvane] x' }, { role: 'tool', tool_call_id: 'a', content: null }]), []);
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { agentEventSteps, applySteps } from '../../src/agent-entries.js';

// A run fed events one by one, each a second after the last, as the page
// feeds them: the entries appended (and dropped) in order, the texts scanned
// for preview addresses, and the steps left to the caller.
function play(how, events) {
  const run = { msg: null, think: null, wait: null };
  const entries = [];
  const scanned = [];
  const other = [];
  const sink = {
    append: (entry) => entries.push(entry),
    redraw: () => {},
    stream: () => {},
    drop: (entry) => entries.splice(entries.indexOf(entry), 1),
    scan: (text) => scanned.push(text),
    other: (step) => other.push(step),
  };
  events.forEach((event, i) => applySteps(run, agentEventSteps(event, run, entries, how, (i + 1) * 1000), sink));
  return {
    run, entries, scanned, other: other.filter((s) => s.op !== 'waited'),
  };
}

const thinking = (text) => ({ kind: 'thinking', text });
const text = (t) => ({ kind: 'text', text: t });
const tool = (callId, name) => ({ kind: 'tool', callId, name, args: '{}' });
const result = (callId, output) => ({
  kind: 'tool-result', callId, ok: true, output,
});
const question = { kind: 'question', question: '어떤 색?', options: [{ label: '빨강' }, '파랑'] };
const done = { kind: 'done' };

test('agent events to entries: both kinds of run', () => {
  const cases = [
    {
      name: 'thinking stops at the first reply text, with its seconds; the reply grows',
      how: 'chat',
      events: [thinking('음'), thinking('…'), text('안녕'), text('하세요'), done],
      entries: [
        {
          role: 'thinking', content: '음…', running: false, started: 1000, seconds: 2,
        },
        { role: 'assistant', content: '안녕하세요' },
      ],
      scanned: [],
      other: [{ op: 'end', error: null }],
    },
    {
      name: 'a tool call closes the reply, which is scanned; its result is kept and scanned',
      how: 'order',
      events: [text('열어요 /a.html'), tool('c1', 'read_file'), result('c1', '/b.html'), done],
      entries: [
        { role: 'assistant', content: '열어요 /a.html' },
        {
          role: 'tool', content: '', callId: 'c1', name: 'read_file', args: '{}', running: false, ok: true, output: '/b.html',
        },
      ],
      scanned: ['열어요 /a.html', '/b.html'],
      other: [{ op: 'end', error: null }],
    },
    {
      name: 'a result of an unknown call is only scanned',
      how: 'chat',
      events: [tool('c1', 'list_files'), result('c9', 'x')],
      entries: [{
        role: 'tool', content: '', callId: 'c1', name: 'list_files', args: '{}', running: true,
      }],
      scanned: ['x'],
      other: [],
    },
    {
      name: 'an own run answers a question in the log, the reply closed unscanned',
      how: 'chat',
      events: [text('골라 주세요'), question],
      entries: [
        { role: 'assistant', content: '골라 주세요' },
        {
          role: 'question', content: '어떤 색?', options: question.options, multiple: false, answered: false,
        },
      ],
      scanned: [],
      other: [],
    },
    {
      name: 'an order shows a question as a notice, the reply left open to grow',
      how: 'order',
      events: [text('골라 주세요'), question, text('.'), done],
      entries: [
        { role: 'assistant', content: '골라 주세요.' },
        { role: 'notice', content: 'AI가 묻습니다: 어떤 색? (빨강 / 파랑) — 새 요청으로 답해 주세요.' },
      ],
      scanned: [],
      other: [{ op: 'end', error: null }],
    },
    {
      name: 'an order waits in one notice, dropped at the next event',
      how: 'order',
      events: [{ kind: 'wait', queued: 2 }, { kind: 'wait', queued: 0 }, text('시작')],
      entries: [{ role: 'assistant', content: '시작' }],
      scanned: [],
      other: [],
    },
    {
      name: 'an own run waits and undoes in the chrome',
      how: 'chat',
      events: [{ kind: 'wait', queued: '3' }, { kind: 'changes', files: 2 }, { kind: 'changes', files: 0 }],
      entries: [],
      scanned: [],
      other: [{ op: 'waiting', queued: 3 }, { op: 'changes', canUndo: true }, { op: 'changes', canUndo: false }],
    },
    {
      name: 'an order leaves changes alone',
      how: 'order',
      events: [{ kind: 'changes', files: 2 }],
      entries: [],
      scanned: [],
      other: [],
    },
    {
      name: 'an error ends the run with its text; the open reply stays for the caller',
      how: 'order',
      events: [text('반쯤'), { kind: 'error', status: 503, text: 'busy' }],
      entries: [{ role: 'assistant', content: '반쯤' }],
      scanned: [],
      other: [{ op: 'end', error: { role: 'error', content: 'AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (busy)' } }],
    },
    {
      name: 'a conversation that could not be written is an error entry, and the run goes on',
      how: 'chat',
      events: [text('반'), { kind: 'unsaved', text: '/w/.orvane: Permission denied' }, text('가워요'), done],
      entries: [
        { role: 'assistant', content: '반가워요' },
        { role: 'error', content: '대화를 저장하지 못했어요: /w/.orvane: Permission denied' },
      ],
      scanned: [],
      other: [
        { op: 'unsaved', text: '대화를 저장하지 못했어요: /w/.orvane: Permission denied' },
        { op: 'end', error: null },
      ],
    },
    {
      name: 'an order\'s conversation not written is told outside the order too, until a write holds',
      how: 'order',
      events: [{ kind: 'unsaved', text: 'disk full' }, text('끝'), { kind: 'saved' }, done],
      entries: [
        { role: 'error', content: '대화를 저장하지 못했어요: disk full' },
        { role: 'assistant', content: '끝' },
      ],
      scanned: [],
      other: [{ op: 'unsaved', text: '대화를 저장하지 못했어요: disk full' }, { op: 'saved' }, { op: 'end', error: null }],
    },
    {
      name: 'texts that are not strings count as empty; a notice leaves the reply open',
      how: 'chat',
      events: [text(7), text(null), { kind: 'notice', text: { a: 1 } }],
      entries: [{ role: 'assistant', content: '' }, { role: 'notice', content: '' }],
      scanned: [],
      other: [],
    },
  ];
  for (const c of cases) {
    const got = play(c.how, c.events);
    assert.deepEqual(got.entries, c.entries, c.name);
    assert.deepEqual(got.scanned, c.scanned, c.name);
    assert.deepEqual(got.other, c.other, c.name);
  }
});

test('agent events to entries: an own run\'s wait ends at its next event', () => {
  const run = { msg: null, think: null };
  const cases = [
    { name: 'a wait', event: { kind: 'wait', queued: 1 }, want: [{ op: 'waiting', queued: 1 }] },
    { name: 'a thinking piece', event: thinking('a'), want: 'waited' },
    { name: 'the end', event: done, want: 'waited' },
  ];
  for (const c of cases) {
    const steps = agentEventSteps(c.event, run, [], 'chat', 0);
    if (c.want === 'waited') assert.deepEqual(steps[0], { op: 'waited' }, c.name);
    else assert.deepEqual(steps, c.want, c.name);
  }
});

test('agent events to entries: choosing the steps changes neither the run nor its entries', () => {
  const cases = [
    { name: 'thinking after a reply', how: 'chat', events: [text('a'), thinking('b')] },
    { name: 'a tool result', how: 'order', events: [tool('c1', 'x'), result('c1', 'y')] },
    { name: 'a wait over an open wait', how: 'order', events: [{ kind: 'wait', queued: 1 }, { kind: 'wait', queued: 0 }] },
  ];
  for (const c of cases) {
    const before = c.events.slice(0, -1);
    const { run, entries } = play(c.how, before);
    const copy = structuredClone({ run, entries });
    agentEventSteps(c.events.at(-1), run, entries, c.how, 99000);
    assert.deepEqual({ run, entries }, copy, c.name);
  }
});

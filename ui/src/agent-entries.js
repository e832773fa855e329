// How "agent" events become chat entries, one rule for the student's own runs
// (agent-events.js) and the team's order runs (team/orders.js). The choice is
// pure: `agentEventSteps` reads a run's open entries and returns steps;
// `applySteps` makes them on the run's open entries and hands drawing and
// what else a step asks for to the caller's sink. Kept free of the DOM so
// node --test checks it.
import { agentErrorText, thinkingSeconds } from './chat-text.js';

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

function unsavedText(text) {
  return `대화를 저장하지 못했어요: ${textOf(text)}`;
}

function waitText(queued) {
  return queued > 0 ? `AI 대기 중 · 앞에 ${queued}건` : 'AI 대기 중';
}

function questionNotice(event) {
  const labels = (Array.isArray(event.options) ? event.options : [])
    .map((o) => (o && typeof o === 'object' ? textOf(o.label) : textOf(o)));
  const options = labels.length ? ` (${labels.join(' / ')})` : '';
  return `AI가 묻습니다: ${textOf(event.question)}${options} — 새 요청으로 답해 주세요.`;
}

/**
 * The steps one "agent" event makes, in order. `run` holds the run's open
 * entries ({ msg, think, wait }: the streaming reply, the running thinking
 * entry, an order's wait notice), `entries` the run's entries so far, `how`
 * the kind of run: 'chat' (the student's own: the wait and Undo go to the
 * chat card's chrome, a question is answered in the log) or 'order' (a team
 * order: the wait and a question are notices, Undo is not the order's).
 * `now` is the time in ms. A step is one of:
 * - { op: 'open', slot, entry }: `entry` becomes the open one of `slot` and is appended;
 * - { op: 'grow', slot, text }: `text` is added to the open entry, drawn per frame;
 * - { op: 'close', slot, scan, seconds? }: the open entry of `slot` closes (a
 *   thinking entry stops at `seconds`); `scan`: its text is scanned for preview addresses;
 * - { op: 'set', slot, content } and { op: 'drop', slot }: the open entry's new text, its removal;
 * - { op: 'append', entry }; { op: 'result', entry, ok, output }: a tool entry's result;
 * - { op: 'scan', text }: a text scanned for preview addresses;
 * - { op: 'waiting', queued } and { op: 'waited' } ('chat'): the agent's queue and its end;
 * - { op: 'changes', canUndo } ('chat'); { op: 'end', error }: the run ends,
 *   with an error entry or null;
 * - { op: 'unsaved', text } and { op: 'saved' }: the conversation could not be
 *   written (shown above the chat until) a write held again.
 */
export function agentEventSteps(event, run, entries, how, now) {
  const { kind } = event;
  const order = how === 'order';
  if (kind === 'wait') {
    const queued = Number(event.queued) || 0;
    if (!order) return [{ op: 'waiting', queued }];
    if (run.wait) return [{ op: 'set', slot: 'wait', content: waitText(queued) }];
    return [{ op: 'open', slot: 'wait', entry: { role: 'notice', content: waitText(queued), running: true } }];
  }
  const steps = [];
  if (!order) steps.push({ op: 'waited' });
  else if (run.wait) steps.push({ op: 'drop', slot: 'wait' });
  const closeMessage = (scan) => {
    if (run.msg) steps.push({ op: 'close', slot: 'msg', scan });
  };
  if (kind === 'thinking') {
    if (!run.think) {
      closeMessage(true);
      steps.push({
        op: 'open', slot: 'think', entry: { role: 'thinking', content: '', running: true, started: now },
      });
    }
    steps.push({ op: 'grow', slot: 'think', text: textOf(event.text) });
    return steps;
  }
  if (run.think) {
    steps.push({ op: 'close', slot: 'think', scan: false, seconds: thinkingSeconds(run.think.started, now) });
  }
  switch (kind) {
    case 'text':
      if (!run.msg) steps.push({ op: 'open', slot: 'msg', entry: { role: 'assistant', content: '' } });
      steps.push({ op: 'grow', slot: 'msg', text: textOf(event.text) });
      break;
    case 'tool':
      closeMessage(true);
      steps.push({
        op: 'append',
        entry: {
          role: 'tool', content: '', callId: event.callId, name: textOf(event.name), args: textOf(event.args), running: true,
        },
      });
      break;
    case 'tool-result': {
      const entry = entries.findLast((e) => e.role === 'tool' && e.callId === event.callId);
      if (entry) steps.push({ op: 'result', entry, ok: event.ok === true, output: textOf(event.output) });
      steps.push({ op: 'scan', text: textOf(event.output) });
      break;
    }
    case 'question':
      if (order) {
        steps.push({ op: 'append', entry: { role: 'notice', content: questionNotice(event) } });
        break;
      }
      closeMessage(false);
      steps.push({
        op: 'append',
        entry: {
          role: 'question',
          content: textOf(event.question),
          options: Array.isArray(event.options) ? event.options : [],
          multiple: event.multiple === true,
          answered: false,
        },
      });
      break;
    case 'notice':
      steps.push({ op: 'append', entry: { role: 'notice', content: textOf(event.text) } });
      break;
    case 'unsaved':
      // The run goes on; the student learns the chat will not last a
      // restart, in the run's entries and above the chat until a write holds.
      steps.push({ op: 'append', entry: { role: 'error', content: unsavedText(event.text) } });
      steps.push({ op: 'unsaved', text: unsavedText(event.text) });
      break;
    case 'saved':
      steps.push({ op: 'saved' });
      break;
    case 'changes':
      if (!order) steps.push({ op: 'changes', canUndo: Number(event.files) > 0 });
      break;
    case 'error':
      steps.push({ op: 'end', error: { role: 'error', content: agentErrorText(event) } });
      break;
    default:
      steps.push({ op: 'end', error: null });
  }
  return steps;
}

/**
 * Makes `steps` on the open entries of `run`. The sink draws: append(entry),
 * redraw(entry), stream(entry) (a growing entry, drawn per frame),
 * drop(entry), scan(text); other(step) takes the steps that are not about
 * entries ('waiting', 'waited', 'changes', 'end').
 */
export function applySteps(run, steps, sink) {
  for (const step of steps) {
    switch (step.op) {
      case 'open':
        run[step.slot] = step.entry;
        sink.append(step.entry);
        break;
      case 'grow':
        run[step.slot].content += step.text;
        sink.stream(run[step.slot]);
        break;
      case 'close': {
        const entry = run[step.slot];
        run[step.slot] = null;
        if (step.seconds !== undefined) {
          entry.running = false;
          entry.seconds = step.seconds;
        }
        sink.redraw(entry);
        if (step.scan) sink.scan(entry.content);
        break;
      }
      case 'set':
        run[step.slot].content = step.content;
        sink.redraw(run[step.slot]);
        break;
      case 'drop': {
        const entry = run[step.slot];
        run[step.slot] = null;
        sink.drop(entry);
        break;
      }
      case 'append':
        sink.append(step.entry);
        break;
      case 'result':
        step.entry.running = false;
        step.entry.ok = step.ok;
        step.entry.output = step.output;
        sink.redraw(step.entry);
        break;
      case 'scan':
        sink.scan(step.text);
        break;
      default:
        sink.other(step);
    }
  }
}

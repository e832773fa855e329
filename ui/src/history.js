// A stored conversation (chat-completions messages) turned into the chat's
// entries when an activity is opened. Pure, for node --test.
import { restoredOutputFailed } from './chat-text.js';

const CHECKPOINT = '<conversation-checkpoint>';
const TYPE_CHECK = '[Orvane type check]';
const PROGRAM_NOTE = '[Orvane]';

// A user message's text. A message with a list of parts (the preview picture
// after a screenshot is stored that way) reads as its text parts joined, so
// it is handled like any other message instead of ending the restore.
function messageText(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .filter((part) => part && part.type === 'text' && typeof part.text === 'string')
      .map((part) => part.text)
      .join('\n');
  }
  return '';
}

function reasoningText(details) {
  if (!Array.isArray(details)) return '';
  const pieces = [];
  for (const item of details) {
    if (!item) continue;
    let piece = null;
    if (item.type === 'reasoning.summary') piece = item.summary;
    else if (item.type === 'reasoning.text') piece = item.text;
    if (typeof piece === 'string' && piece.trim()) pieces.push(piece);
  }
  return pieces.join('\n\n');
}

function questionEntry(argsText) {
  let args = {};
  try {
    const value = JSON.parse(argsText);
    if (value && typeof value === 'object' && !Array.isArray(value)) args = value;
  } catch {
    // Unreadable arguments still leave the question's place in the log.
  }
  return {
    role: 'question',
    content: typeof args.question === 'string' ? args.question : '',
    options: Array.isArray(args.options) ? args.options : [],
    multiple: Boolean(args.multiple),
    answered: true,
  };
}

/** The chat entries of stored messages. */
export function historyToChat(messages) {
  const results = new Map();
  for (const m of messages) {
    if (m && m.role === 'tool' && m.tool_call_id != null) {
      results.set(m.tool_call_id, typeof m.content === 'string' ? m.content : '');
    }
  }
  const chat = [];
  for (const m of messages) {
    if (!m) continue;
    if (m.role === 'user') {
      const text = messageText(m.content);
      if (text.startsWith(CHECKPOINT)) {
        chat.push({ role: 'notice', content: '대화가 길어져 앞부분은 요약해 두었어요.' });
      } else if (text.startsWith(TYPE_CHECK)) {
        chat.push({
          role: 'tool', content: '', name: 'type_check', args: '{}', callId: `restored-${chat.length}`,
          output: text.slice(TYPE_CHECK.length).trim(), ok: false, running: false,
        });
      } else if (!text.startsWith(PROGRAM_NOTE)) {
        chat.push({ role: 'user', content: text });
      }
    } else if (m.role === 'assistant') {
      const thinking = reasoningText(m.reasoning_details);
      if (thinking) chat.push({ role: 'thinking', content: thinking, running: false });
      const content = typeof m.content === 'string' ? m.content : '';
      if (content.trim()) chat.push({ role: 'assistant', content });
      for (const call of Array.isArray(m.tool_calls) ? m.tool_calls : []) {
        const fn = (call && call.function) || {};
        const args = typeof fn.arguments === 'string' ? fn.arguments : '';
        if (fn.name === 'ask_student') {
          chat.push(questionEntry(args));
          continue;
        }
        const output = results.get(call.id) ?? '';
        chat.push({
          role: 'tool', content: '', callId: call.id, name: fn.name, args, output,
          ok: !restoredOutputFailed(output), running: false,
        });
      }
    }
  }
  return chat;
}

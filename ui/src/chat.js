// The chat log: one element per chat entry (Markdown bubbles, tool cards,
// thinking rows, question cards), appends and redraws of single entries,
// streamed pieces drawn at most once per animation frame, and the full
// redraw of the current activity's log.
import { invoke } from './bridge.js';
import { nearBottom, scrollToBottom } from './chat-scroll.js';
import {
  emptyChatText, thinkingLabel, thinkingTopic, toolLabel,
} from './chat-text.js';
import { renderUnsaved } from './chat-unsaved.js';
import { icon } from './icons.js';
import { teamModeOf } from './team/mode.js';
import {
  currentActivity, renderChrome, sendThroughChannel, startOrderList,
} from './page-state.js';

const COPIED_MS = 1200;

const logEl = document.getElementById('chat-log');

// What the log shows now: the activity and team mode of the last full
// redraw, each drawn entry's element, and the entries waiting for a frame.
const log = { state: null, teamMode: null, elements: new Map(), pending: new Map(), frame: false };

/** An element with a class and a text (set as text). */
export function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

function addCopyButtons(bubble) {
  for (const pre of bubble.querySelectorAll('pre')) {
    const button = make('button', 'copy-code', 'Copy');
    button.type = 'button';
    button.addEventListener('click', async () => {
      const code = pre.querySelector('code');
      try {
        await navigator.clipboard.writeText(code ? code.textContent : '');
        button.textContent = 'Copied';
        setTimeout(() => { button.textContent = 'Copy'; }, COPIED_MS);
      } catch {
        button.textContent = 'Copy failed';
      }
    });
    pre.appendChild(button);
    pre.addEventListener('wheel', scrollLogOnVerticalWheel, { passive: false });
  }
}

// A code block scrolls only sideways; a vertical wheel over it would scroll
// it sideways in the window's engine, so the wheel scrolls the chat instead.
function scrollLogOnVerticalWheel(event) {
  if (event.shiftKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
  const lines = event.deltaMode === WheelEvent.DOM_DELTA_LINE;
  const pages = event.deltaMode === WheelEvent.DOM_DELTA_PAGE;
  event.preventDefault();
  logEl.scrollTop += event.deltaY * (pages ? logEl.clientHeight : lines ? 16 : 1);
}

// The Markdown, math, highlighting and sanitising libraries load the first
// time a bubble needs them; until then a bubble shows its text as it is and
// is filled again, with its latest text, once they are here.
const markdown = { module: null, loading: null, waiting: new Map() };

/** Loads the chat's libraries; settles (never fails) once they are here or could not be loaded. */
export function markdownReady() {
  markdown.loading ??= import('./markdown.js').then((module) => {
    markdown.module = module;
    const waiting = [...markdown.waiting];
    markdown.waiting.clear();
    for (const [bubble, text] of waiting) fillMarkdown(bubble, text);
  }, (e) => {
    // Tried again by the next bubble.
    markdown.loading = null;
    console.error(e);
  });
  return markdown.loading;
}

/** Fills an assistant bubble (or a thinking body) with a Markdown text. */
function fillMarkdown(bubble, text) {
  if (!markdown.module) {
    bubble.textContent = text;
    markdown.waiting.set(bubble, text);
    markdownReady();
    return;
  }
  bubble.innerHTML = markdown.module.markdownHtml(text);
  addCopyButtons(bubble);
}

function textRow(role, text) {
  const row = make('div', `msg-row ${role}`);
  row.appendChild(make('div', `msg ${role}`, text));
  return row;
}

function userRow(entry) {
  const row = make('div', 'msg-row user');
  if (entry.mode === 'plan') row.appendChild(make('span', 'msg-mode plan', 'Plan'));
  else if (entry.mode === 'off') row.appendChild(make('span', 'msg-mode off', '대화'));
  row.appendChild(make('div', 'msg user', entry.content));
  return row;
}

function assistantRow(extraClass) {
  const row = make('div', 'msg-row assistant');
  row.appendChild(make('div', 'msg-name', 'AI'));
  const bubble = make('div', `msg assistant${extraClass ? ` ${extraClass}` : ''}`);
  row.appendChild(bubble);
  return { row, bubble };
}

function toolRow(entry) {
  const { icon: iconName, label } = toolLabel(entry);
  const state = entry.running ? 'running' : entry.ok ? 'ok' : 'fail';
  const row = make('details', `tool-row ${state}`);
  const summary = make('summary');
  const labelEl = make('span', 'tool-label', label);
  labelEl.title = label;
  const status = icon(entry.running ? 'LoaderCircle' : entry.ok ? 'Check' : 'CircleAlert');
  status.classList.add('tool-status');
  summary.append(icon(iconName), labelEl, status);
  const output = entry.running ? '…' : entry.output || '(no output)';
  row.append(summary, make('pre', 'tool-output', output));
  return row;
}

function thinkingRow(entry) {
  const row = make('details', `thinking-row${entry.running ? ' running' : ''}`);
  const summary = make('summary');
  const chevron = icon('ChevronRight');
  chevron.classList.add('thinking-chevron');
  summary.append(
    icon('Brain'),
    make('span', 'thinking-label', thinkingLabel(entry)),
    make('span', 'thinking-topic', thinkingTopic(entry.content)),
    chevron,
  );
  const body = make('div', 'thinking-body');
  fillMarkdown(body, entry.content);
  row.append(summary, body);
  return row;
}

function answerQuestion(entry, text) {
  const state = currentActivity();
  if (!state || entry.answered || state.streaming) return;
  entry.answered = true;
  redrawEntry(state, entry);
  sendThroughChannel(state, text);
}

function questionRow(entry) {
  const { row, bubble } = assistantRow('question');
  bubble.appendChild(make('div', 'question-text', entry.content));
  const options = Array.isArray(entry.options) ? entry.options : [];
  // The picked labels live only as long as this card.
  const picked = [];
  if (options.length) {
    const list = make('div', 'question-options');
    for (const option of options) {
      const labelText = option && option.label != null ? String(option.label) : '';
      const button = make('button', 'question-option');
      button.type = 'button';
      button.disabled = Boolean(entry.answered);
      button.appendChild(make('span', 'question-label', labelText));
      if (option && option.description != null) button.appendChild(make('span', 'question-desc', String(option.description)));
      button.addEventListener('click', () => {
        const state = currentActivity();
        if (entry.answered || !state || state.streaming) return;
        if (!entry.multiple) {
          answerQuestion(entry, labelText);
          return;
        }
        const at = picked.indexOf(labelText);
        if (at >= 0) picked.splice(at, 1);
        else picked.push(labelText);
        button.classList.toggle('picked', at < 0);
      });
      list.appendChild(button);
    }
    bubble.appendChild(list);
    if (entry.multiple && !entry.answered) {
      const send = make('button', 'question-send', '선택한 것으로 답하기');
      send.type = 'button';
      send.addEventListener('click', () => {
        if (picked.length) answerQuestion(entry, picked.join(', '));
      });
      bubble.appendChild(send);
    }
  }
  if (!entry.answered) bubble.appendChild(make('div', 'question-hint', '또는 아래에 직접 답을 적어 보내세요.'));
  return row;
}

/** The element that shows one chat entry; `streaming` marks the streamed reply. */
/** The status badge of an order or a held message: icon, text, classes "order-status" and `cls`. */
export function statusBadge(cls, iconName, text, title = '') {
  const badge = make('span', `order-status ${cls}`);
  badge.append(icon(iconName), make('span', null, text));
  if (title) badge.title = title;
  return badge;
}

/** The row of a message held until the team is connected. */
function heldRow(text) {
  const row = textRow('user', text);
  row.classList.add('held');
  row.appendChild(statusBadge('queued', 'Clock', '대기 · 팀에 연결되면 보내요'));
  return row;
}

export function renderEntry(entry, streaming = false) {
  switch (entry.role) {
    case 'user':
      return userRow(entry);
    case 'assistant': {
      const { row, bubble } = assistantRow(streaming ? 'pending' : '');
      fillMarkdown(bubble, entry.content);
      return row;
    }
    case 'tool':
      return toolRow(entry);
    case 'thinking':
      return thinkingRow(entry);
    case 'question':
      return questionRow(entry);
    default:
      return textRow(entry.role, entry.content);
  }
}

function isStreaming(state, entry) {
  return Boolean(state.streaming && state.streaming.msg === entry);
}

function showsChatOf(state) {
  return state === currentActivity() && log.state === state && log.teamMode !== 'team';
}

/** Pushes an entry onto an activity's chat and draws it when that chat is shown. */
export function appendEntry(state, entry) {
  state.chat.push(entry);
  if (!showsChatOf(state)) return;
  for (const empty of logEl.querySelectorAll('.chat-empty')) empty.remove();
  const follow = nearBottom();
  const node = renderEntry(entry, isStreaming(state, entry));
  log.elements.set(entry, node);
  logEl.appendChild(node);
  if (follow) scrollToBottom();
}

/** Draws an entry afresh when its activity is shown; an open row stays open. */
export function redrawEntry(state, entry) {
  if (state !== currentActivity()) return;
  const old = log.elements.get(entry);
  if (!old || !old.isConnected) return;
  const node = renderEntry(entry, isStreaming(state, entry));
  if (old.open) node.open = true;
  old.replaceWith(node);
  log.elements.set(entry, node);
}

/** Takes an entry's element out of the log (an empty reply at a run's end). */
export function removeEntryElement(entry) {
  const node = log.elements.get(entry);
  if (node) node.remove();
  log.elements.delete(entry);
}

function drawFrame() {
  log.frame = false;
  const pending = [...log.pending];
  log.pending.clear();
  const current = currentActivity();
  const follow = nearBottom();
  let drawn = false;
  for (const [entry, state] of pending) {
    if (state !== current) continue;
    drawn = true;
    if (entry.role === 'thinking') {
      if (entry.running) redrawEntry(state, entry);
      continue;
    }
    const node = log.elements.get(entry);
    const bubble = node && node.querySelector('.msg.assistant');
    if (bubble) fillMarkdown(bubble, entry.content);
  }
  if (drawn && follow) scrollToBottom();
}

/** Marks a streamed entry for the next animation frame. */
export function frameRedraw(state, entry) {
  if (!log.frame) {
    log.frame = true;
    requestAnimationFrame(drawFrame);
  }
  log.pending.set(entry, state);
}

/**
 * The element map, for a view that draws entries of its own into the log
 * (the team's orders), so that streamed pieces reach them.
 */
export function trackEntry(entry, node) {
  log.elements.set(entry, node);
}

/** Whether the log was last drawn whole for `state` in team mode `mode`. */
export function chatDrawnAs(state, mode) {
  return log.state === state && log.teamMode === mode;
}

/** Redraws the whole log for the current activity. */
export function renderChat() {
  const state = currentActivity();
  logEl.replaceChildren();
  log.elements = new Map();
  log.state = state;
  log.teamMode = state ? teamModeOf(state) : null;
  renderUnsaved();
  if (!state) return;
  if (log.teamMode !== 'team') {
    if (state.chat.length === 0 && state.held == null) {
      logEl.appendChild(make('div', 'chat-empty', emptyChatText(state.mode, state.info.activityName)));
    }
    for (const entry of state.chat) {
      const node = renderEntry(entry, isStreaming(state, entry));
      log.elements.set(entry, node);
      logEl.appendChild(node);
    }
    if (state.held != null && log.teamMode === 'connecting') logEl.appendChild(heldRow(state.held));
  } else {
    startOrderList(state);
  }
  scrollToBottom();
  renderChrome(state);
}

/** Links in the log open in the system's browser, never in the page. */
export function startChatLog() {
  logEl.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    e.preventDefault();
    invoke('open_link', { url: link.getAttribute('href') }).catch(() => {});
  });
}

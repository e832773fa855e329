// The chat input: the send action (Enter, the Send/Stop button), the channel
// a message leaves by, solo runs and steering, Clear, Undo, the AI mode
// buttons and the Send/Stop face.
import { errorText, invoke } from './bridge.js';
import {
  adoptRun, closeStreamingEntries, dropOwnRun, startOwnRun,
} from './agent-events.js';
import { attachmentMessage, pastedText } from './attachment-text.js';
import { closePanel, renderChips } from './attachments.js';
import { appendEntry, renderChat } from './chat.js';
import { setAttr, setProp, setText } from './dom-set.js';
import { icon } from './icons.js';
import { logLine } from './frame.js';
import { systemPrompt } from './prompt.js';
import { runningRequestId, teamModeOf, teamStateOf } from './team/mode.js';
import { sendOrder } from './team/state.js';
import {
  MODE_KEY, currentActivity, refreshDependencies, renderChrome,
} from './page-state.js';

const QUEUED_NOTICE = '지금 하는 작업의 다음 단계부터 반영돼요.';

const el = {
  card: document.getElementById('chat-card'),
  form: document.getElementById('chat-form'),
  input: document.getElementById('chat-input'),
  twin: document.getElementById('chat-input-twin'),
  send: document.getElementById('chat-send'),
  modes: [...document.querySelectorAll('#chat-mode .chat-mode-btn')],
  hint: document.getElementById('chat-mode-hint'),
  bar: document.getElementById('chat-input-bar'),
  undo: document.getElementById('chat-undo'),
  clear: document.getElementById('chat-clear'),
};

const input = { composing: false, busy: false, nextRun: 1, nextPaste: 1 };

const MODE_TITLES = {
  solo: {
    off: 'Off: AI를 부르지 않고 메모만 남겨요',
    plan: 'Plan: AI가 코드를 읽고 계획만 세워요 (파일은 바꾸지 않아요)',
    build: 'Build: AI가 파일을 고치고 명령을 실행해요',
  },
  team: {
    off: 'Off: AI를 부르지 않고 팀원들과 대화만 나눠요',
    plan: 'Plan: 리더의 AI가 팀 코드를 읽고 계획만 세워요 (코드는 그대로예요)',
    build: 'Build: 리더의 AI가 팀 코드를 고쳐요',
  },
};
const MODE_HINTS = {
  solo: { off: '대화/메모만 남겨요 · AI 꺼짐', plan: '읽고 계획만 세워요', build: '파일을 고치고 실행해요' },
  team: { off: '팀원들과 대화해요 · AI 꺼짐', plan: '읽고 계획만 세워요', build: '리더의 AI가 고쳐요' },
};
const BUSY_TITLE = 'AI가 작업하는 동안에는 바꿀 수 없어요';

/** Chooses the Send or Stop face with the busy flag (kept for later typing). */
export function setSendFace(busy) {
  input.busy = busy;
  const state = currentActivity();
  const attached = Boolean(state && state.attachments.length);
  const face = busy && !el.input.value.trim() && !attached ? 'Stop' : 'Send';
  if (el.send.dataset.state === face) return;
  el.send.dataset.state = face;
  el.send.setAttribute('aria-label', face);
  el.send.title = face;
  el.send.replaceChildren(icon(face === 'Stop' ? 'Square' : 'Send'));
  el.send.classList.toggle('stop', face === 'Stop');
}

/** Draws the mode buttons and the hint for an activity. */
export function renderModeButtons(state, team) {
  const busy = !team && Boolean(state.streaming);
  const wording = team ? 'team' : 'solo';
  for (const button of el.modes) {
    const mode = button.dataset.mode;
    setAttr(button, 'aria-checked', String(mode === state.mode));
    setProp(button, 'disabled', busy && mode !== 'off');
    setProp(button, 'title', busy && mode !== 'off' ? BUSY_TITLE : MODE_TITLES[wording][mode]);
  }
  el.bar.classList.toggle('plan', state.mode === 'plan');
  el.bar.classList.toggle('off', state.mode === 'off');
  setText(el.hint, MODE_HINTS[wording][state.mode] ?? '');
}

// The box takes the height of its lines, so none is cut: the typed text's,
// or while it is empty its placeholder's as if typed. Both are measured in the
// box's hidden twin, never in the box: WebKitGTK's scroll height of an empty
// box counts the placeholder's lines but not the padding below them, and a box
// set to its natural height for a moment lets the log above be laid out taller
// and its scroll clamped away from its end. The border is added to the scroll
// height; without it the last line would be 2 px short and scroll. Only the
// text's start is measured: TWIN_CHARS characters fill the box's highest
// at any width it can have, and laying out a pasted megabyte again at
// each key held the page for seconds.
const TWIN_CHARS = 4096;

function resizeInput() {
  el.twin.style.width = `${el.input.offsetWidth}px`;
  el.twin.value = el.input.value.slice(0, TWIN_CHARS) || el.input.placeholder;
  const border = el.twin.offsetHeight - el.twin.clientHeight;
  el.input.style.height = `${el.twin.scrollHeight + border}px`;
}

// A paste goes into the box as its new value, not through the window's own
// paste: that one makes a text of megabytes into an edit of tens of
// thousands of lines, which held the page for many seconds (the window's
// undo then does not take the paste back). A text longer than BOX_PASTE
// characters is held as a chip instead and follows the typed text in the
// message: the box laid a megabyte out again each time it was shown, for
// seconds.
const BOX_PASTE = 20000;

function pasteText(e) {
  const text = e.clipboardData?.getData('text/plain');
  const state = currentActivity();
  if (!text || !state) return;
  e.preventDefault();
  const clean = text.replace(/\r\n?/g, '\n');
  if (clean.length > BOX_PASTE) {
    state.attachments = [...state.attachments, pastedText(clean, input.nextPaste)];
    input.nextPaste += 1;
    renderChips(state);
    setSendFace(input.busy);
    return;
  }
  const { selectionStart, selectionEnd } = el.input;
  el.input.setRangeText(clean, selectionStart, selectionEnd, 'end');
  el.input.dispatchEvent(new Event('input'));
}

/** Sets the input's placeholder; the box fits its lines again when it changed. */
export function setPlaceholder(text) {
  if (el.input.placeholder === text) return;
  el.input.placeholder = text;
  resizeInput();
}

function agentArgs(state, id, text) {
  return {
    id,
    conversation: state.info.key,
    dir: state.info.dir,
    system: systemPrompt(state.info),
    text,
    mode: state.mode,
  };
}

function sendFailed(e) {
  return { role: 'error', content: `AI에 보내지 못했어요: ${errorText(e)}` };
}

// A message to the live run: it steers it. The answer "started" means the
// backend has no live run for it any more, so the message began a run of
// its own; it is taken while this activity has no other run streaming.
async function steer(state, id, entry) {
  const steered = state.streaming;
  closeStreamingEntries(state);
  appendEntry(state, entry);
  try {
    const answer = await invoke('agent_send', agentArgs(state, id, entry.content));
    if (answer === 'started' && (state.streaming === steered || !state.streaming)) adoptRun(state, id);
    else if (answer === 'queued') appendEntry(state, { role: 'notice', content: QUEUED_NOTICE });
  } catch (e) {
    appendEntry(state, sendFailed(e));
  }
  renderChrome(state);
}

async function soloSend(state, text) {
  if (state.mode === 'off') {
    appendEntry(state, { role: 'user', content: text, mode: 'off' });
    renderChrome(state);
    return;
  }
  const id = input.nextRun;
  input.nextRun += 1;
  const entry = { role: 'user', content: text };
  if (state.mode === 'plan') entry.mode = 'plan';
  if (state.streaming) {
    await steer(state, id, entry);
    return;
  }
  startOwnRun(state, id);
  state.chat.push(entry);
  if (state === currentActivity()) renderChat();
  const still = () => state.streaming && state.streaming.id === id;
  try {
    const answer = await invoke('agent_send', agentArgs(state, id, text));
    // "queued": an earlier run of this conversation (one the page did not
    // start) takes the text as steering; no events come for this number.
    if (answer === 'queued' && still()) {
      dropOwnRun(state, id);
      state.chat.push({ role: 'notice', content: QUEUED_NOTICE });
      if (state === currentActivity()) renderChat();
    }
  } catch (e) {
    if (!still()) return;
    state.chat.push(sendFailed(e));
    dropOwnRun(state, id);
    if (state === currentActivity()) renderChat();
  }
}

/** Sends a message of an activity by its team mode: an order, held, or to the agent. */
export function sendThroughChannel(state, text) {
  const mode = teamModeOf(state);
  if (mode === 'team') {
    sendOrder(state, text);
    return;
  }
  if (mode === 'connecting') {
    state.held = text;
    if (state === currentActivity()) renderChat();
    return;
  }
  soloSend(state, text);
}

function sendAction(forced) {
  const state = currentActivity();
  if (!state) return;
  const text = el.input.value.trim();
  const { attachments } = state;
  const mode = teamModeOf(state);
  if (mode !== 'team' && state.mode !== 'off' && state.streaming && (forced || (!text && !attachments.length))) {
    invoke('agent_cancel', { id: state.streaming.id }).catch(() => {});
    return;
  }
  if (!text && !attachments.length) return;
  if (mode === 'connecting' && state.held != null) return;
  const message = attachments.length ? attachmentMessage(text, attachments) : text;
  el.input.value = '';
  resizeInput();
  state.attachments = [];
  renderChips(state);
  closePanel();
  sendThroughChannel(state, message);
}

function onSubmit(e) {
  // The form never navigates the page: its submit is this handler's alone.
  e.preventDefault();
  const state = currentActivity();
  if (el.input.value.trim() || (state && state.attachments.length)) {
    sendAction(false);
    return;
  }
  if (state && state.mode !== 'off' && teamModeOf(state) === 'team') {
    const request = runningRequestId(teamStateOf(state));
    if (request != null) {
      invoke('agent_cancel', { id: request }).catch(() => {});
      return;
    }
  }
  sendAction(true);
}

function onKeyDown(e) {
  if (e.key !== 'Enter' || e.shiftKey) return;
  if (input.composing || e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  sendAction(false);
}

function clearChat() {
  const state = currentActivity();
  if (!state || state.streaming) return;
  state.chat = [];
  invoke('agent_reset', { conversation: state.info.key }).catch(() => {});
  renderChat();
  el.input.focus();
}

async function undo() {
  const state = currentActivity();
  if (!state || state.streaming || !state.canUndo) return;
  el.undo.disabled = true;
  try {
    const files = await invoke('agent_undo', { conversation: state.info.key, dir: state.info.dir });
    state.canUndo = false;
    appendEntry(state, {
      role: 'notice',
      content: `AI의 마지막 변경을 되돌렸어요 (파일 ${files}개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.`,
    });
    logLine(`undo ${state.info.key} ${files} files`);
    refreshDependencies(state);
  } catch (e) {
    appendEntry(state, { role: 'error', content: `되돌리지 못했어요: ${errorText(e)}` });
  }
  el.undo.disabled = false;
  renderChrome(state);
}

function chooseMode(button) {
  const state = currentActivity();
  if (!state || button.disabled) return;
  const mode = button.dataset.mode;
  if (mode === state.mode) return;
  state.mode = mode;
  try {
    localStorage.setItem(MODE_KEY + state.info.key, mode);
  } catch {
    // The mode still holds for this page.
  }
  if (teamModeOf(state) !== 'team' && state.chat.length === 0) renderChat();
  else renderChrome(state);
  el.input.focus();
}

/** Installs the input's handlers. */
export function startChatInput() {
  el.form.addEventListener('submit', onSubmit);
  el.input.addEventListener('keydown', onKeyDown);
  el.input.addEventListener('compositionstart', () => { input.composing = true; });
  el.input.addEventListener('compositionend', () => { input.composing = false; });
  el.input.addEventListener('input', () => {
    resizeInput();
    setSendFace(input.busy);
  });
  el.input.addEventListener('paste', pasteText);
  // A new width wraps the text or the placeholder anew (the window, the
  // card beside the preview). The card is watched, not the box: a refit
  // changes the log's height too, and a change made in an observer's callback
  // is reported in the same frame only for elements deeper than those just
  // reported. The log lies inside the card but not inside the box, so
  // watching the box left the log's change undelivered: an error event on
  // each resize.
  let width = 0;
  new ResizeObserver(() => {
    if (el.input.clientWidth === width) return;
    width = el.input.clientWidth;
    resizeInput();
  }).observe(el.card);
  el.clear.addEventListener('click', clearChat);
  el.undo.addEventListener('click', undo);
  for (const button of el.modes) button.addEventListener('click', () => chooseMode(button));
}

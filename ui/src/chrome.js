// The chat card's chrome: title, wait counter, send face, mode buttons,
// placeholder, Undo and Clear, drawn from the current activity in one pass.
// This is the solo and connecting side; the team's badges, note and error
// line come with the team panel's module.
import { closeOtherPanel, renderChips } from './attachments.js';
import { renderModeButtons, setSendFace } from './chat-input.js';
import { teamModeOf } from './team.js';
import { currentActivity } from './page-state.js';

const el = {
  title: document.getElementById('chat-title'),
  sub: document.getElementById('chat-sub'),
  undo: document.getElementById('chat-undo'),
  clear: document.getElementById('chat-clear'),
  wait: document.getElementById('chat-wait'),
  send: document.getElementById('chat-send'),
  input: document.getElementById('chat-input'),
  teamError: document.getElementById('team-error'),
};

const PLACEHOLDERS = {
  connecting: { any: '팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요' },
  solo: {
    off: '메모를 남기세요 (AI는 부르지 않아요)...',
    plan: '무엇을 계획할까요? · 파일은 바꾸지 않아요',
    build: '메시지를 입력하세요...',
  },
};

/** The wait counter's text for an activity's own run. */
export function waitText(waiting) {
  if (!waiting) return '';
  return waiting.queued > 0 ? `AI 대기 중 · 앞에 ${waiting.queued}건` : 'AI 대기 중';
}

/** Redraws the chat card's chrome when the activity is the current one. */
export function renderChrome(state) {
  if (!state || state !== currentActivity()) return;
  const mode = teamModeOf(state);
  const team = mode === 'team';
  const busyRun = Boolean(state.streaming);
  renderChips(state);
  closeOtherPanel(state);

  el.title.textContent = team ? '팀 작업' : 'AI 채팅';
  if (!team) el.sub.textContent = '';
  el.clear.hidden = team;
  el.clear.disabled = busyRun || state.chat.length === 0;
  el.undo.hidden = team || !state.canUndo;
  el.undo.disabled = busyRun;
  if (!team) el.teamError.hidden = true;

  if (!team) {
    const wait = waitText(state.waiting);
    el.wait.textContent = wait;
    el.wait.hidden = !wait;
  }

  if (!team) setSendFace(state.mode !== 'off' && busyRun);
  el.send.disabled = mode === 'connecting' && state.held != null && !busyRun;
  renderModeButtons(state, team);
  if (mode === 'connecting') el.input.placeholder = PLACEHOLDERS.connecting.any;
  else if (!team) el.input.placeholder = PLACEHOLDERS.solo[state.mode] ?? PLACEHOLDERS.solo.build;
}

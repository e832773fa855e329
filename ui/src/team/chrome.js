// The chrome around the chat and the workspace header, drawn from the current
// activity and its team state in one pass: the role and sync badges, the
// takeover button, the follower note with the backups panel, the error line,
// the card's title, wait counter, send face, mode buttons and placeholder.
// Badges and the note keep a signature and are touched only when it changes;
// every other mark is written only when it differs, as a team state comes
// every few seconds and mostly changes nothing.
import { errorText, invoke } from '../bridge.js';
import { closeOtherPanel, renderChips } from '../attachments.js';
import { make } from '../chat.js';
import { setProp, setText } from '../dom-set.js';
import { renderModeButtons, setPlaceholder, setSendFace } from '../chat-input.js';
import { logLine } from '../frame.js';
import { icon } from '../icons.js';
import { currentActivity } from '../page-state.js';
import { runningRequestId, teamModeOf, teamStateOf } from './mode.js';
import { actionButton } from './orders.js';
import {
  backupDate, loginText, ownTakeoverWaits, placeholder, roleBadge, syncBadge, takeoverLabel,
} from './texts.js';

const BACKUP_ROWS = 20;
const TAKEOVER_TITLE = '이 노트북을 리더로 바꿔요';

const el = {
  title: document.getElementById('chat-title'),
  sub: document.getElementById('chat-sub'),
  undo: document.getElementById('chat-undo'),
  clear: document.getElementById('chat-clear'),
  wait: document.getElementById('chat-wait'),
  send: document.getElementById('chat-send'),
  role: document.getElementById('team-role'),
  takeover: document.getElementById('team-takeover'),
  takeoverLabel: document.getElementById('team-takeover-label'),
  sync: document.getElementById('team-sync'),
  note: document.getElementById('team-note'),
  error: document.getElementById('team-error'),
};

// What each badge and the note show now, as their signatures.
const shown = new Map();

/** The wait counter's text for an activity's own run. */
export function waitText(waiting) {
  if (!waiting) return '';
  return waiting.queued > 0 ? `AI 대기 중 · 앞에 ${waiting.queued}건` : 'AI 대기 중';
}

function drawBadge(node, base, spec) {
  const signature = spec ? JSON.stringify(spec) : '';
  if (shown.get(node) === signature) return;
  shown.set(node, signature);
  if (!spec) {
    node.hidden = true;
    node.replaceChildren();
    node.className = base;
    node.removeAttribute('title');
    return;
  }
  node.className = spec.cls ? `${base} ${spec.cls}` : base;
  node.title = spec.title;
  node.replaceChildren(icon(spec.icon), make('span', null, spec.text));
  node.hidden = false;
}

function noteButton(iconName, label, title, onClick) {
  return actionButton(iconName, label, title, onClick, 'team-note-btn');
}

function drawNote(state, mode, teamState) {
  const follower = mode === 'team' && teamState && teamState.role === 'follower';
  const waits = ownTakeoverWaits(teamState);
  const signature = follower
    ? `follower:${state.takingOver ? 'busy' : 'idle'}:${waits ? 'pending' : ''}`
    : '';
  if (shown.get(el.note) === signature) return;
  shown.set(el.note, signature);
  if (!signature) {
    el.note.hidden = true;
    el.note.replaceChildren();
    return;
  }
  const takeover = noteButton(
    'Laptop',
    takeoverLabel(state.takingOver, waits),
    waits ? '리더의 현재 작업을 기다리지 않고 지금 리더가 돼요' : TAKEOVER_TITLE,
    () => { const current = currentActivity(); if (current) takeOver(current, ownTakeoverWaits(teamStateOf(current))); },
  );
  takeover.disabled = Boolean(state.takingOver);
  el.note.replaceChildren(
    icon('Lock'),
    make('span', 'team-note-text', '읽기 전용 사본이에요. 리더의 코드를 자동으로 받아오기 때문에, 직접 고친 내용은 팀 코드가 바뀔 때 덮어써져요 (덮어쓰기 전에 백업돼요).'),
    takeover,
    noteButton('Undo2', '내 변경 백업', '동기화에 덮어써진 내 수정본을 폴더로 꺼내요', () => {
      const current = currentActivity();
      if (current) showBackups(current);
    }),
  );
  el.note.hidden = false;
}

/** Redraws the chrome when the activity is the current one. */
export function renderChrome(state) {
  if (!state || state !== currentActivity()) return;
  const mode = teamModeOf(state);
  const team = mode === 'team';
  const teamState = teamStateOf(state);
  const ownRun = Boolean(state.streaming);
  renderChips(state);
  closeOtherPanel(state);

  drawBadge(el.role, 'team-role', roleBadge(mode, teamState));

  const waits = ownTakeoverWaits(teamState);
  setProp(el.takeover, 'hidden', !(team && teamState && teamState.role === 'follower'));
  setProp(el.takeover, 'disabled', Boolean(state.takingOver));
  setText(el.takeoverLabel, takeoverLabel(state.takingOver, waits));
  setProp(el.takeover, 'title', waits ? '리더의 현재 작업을 기다리지 않고 지금 리더가 돼요 (그 작업은 다시 큐로 가요)' : TAKEOVER_TITLE);

  drawBadge(el.sync, 'team-sync', team && teamState ? syncBadge(teamState, Date.now()) : null);

  setText(el.title, team ? '팀 작업' : 'AI 채팅');
  setText(el.sub, team ? (teamState && teamState.team && teamState.team.name) || '' : '');
  setProp(el.clear, 'hidden', team);
  setProp(el.clear, 'disabled', ownRun || state.chat.length === 0);
  setProp(el.undo, 'hidden', team || !state.canUndo);
  setProp(el.undo, 'disabled', ownRun);

  drawNote(state, mode, teamState);

  const error = team ? state.sendError || (teamState && teamState.error) || null : null;
  drawBadge(el.error, 'team-error', error ? { cls: '', icon: 'CircleAlert', text: loginText(error), title: error } : null);

  let wait = waitText(state.waiting);
  if (team) {
    const queued = teamState && teamState.ai ? Number(teamState.ai.queued) || 0 : 0;
    wait = queued > 0 ? `AI 대기 ${queued}건` : '';
  }
  setText(el.wait, wait);
  setProp(el.wait, 'hidden', !wait);

  const busy = state.mode !== 'off' && (team ? runningRequestId(teamState) != null : ownRun);
  setSendFace(busy);
  setProp(el.send, 'disabled', mode === 'connecting' && state.held != null && !ownRun);
  renderModeButtons(state, team);
  setPlaceholder(placeholder(mode, state.mode, teamState));
}

/** Asks for the leader's role for this device; `force` asks not to wait for the current order. */
export async function takeOver(state, force) {
  if (state.takingOver) return;
  state.takingOver = true;
  state.sendError = null;
  renderChrome(state);
  try {
    await invoke('team_takeover', { activityId: state.info.key, force });
  } catch (e) {
    state.takingOver = false;
    state.sendError = `리더로 바꾸지 못했어요: ${errorText(e)}`;
    renderChrome(state);
  }
}

function backupRow(state, backup) {
  const row = make('div', 'team-backup-row');
  row.appendChild(make('span', null, `${backupDate(backup.atMs)} · 파일 ${backup.files}개`));
  row.appendChild(noteButton('FilePlus', '폴더로 꺼내기', '이 백업이 바꾼 파일들을 ~/Orvane/backups 아래 폴더에 써요', async () => {
    try {
      const path = await invoke('team_backup_export', { dir: state.info.dir, activityId: state.info.key, name: backup.name });
      logLine(`backup-export ${backup.name} → ${path}`);
    } catch (e) {
      state.sendError = `백업을 꺼내지 못했어요: ${errorText(e)}`;
      renderChrome(state);
    }
  }));
  return row;
}

/** Lists the folder's backups (the own edits a sync overwrote) in the follower note. */
export async function showBackups(state) {
  let backups;
  try {
    backups = await invoke('team_backups', { dir: state.info.dir });
  } catch (e) {
    state.sendError = `백업 목록을 읽지 못했어요: ${errorText(e)}`;
    renderChrome(state);
    return;
  }
  const list = (Array.isArray(backups) ? backups : []).filter((b) => b && typeof b === 'object');
  const panel = make('div', 'team-backups');
  panel.appendChild(make('div', 'team-note-text', list.length
    ? `동기화 전에 저장해 둔 내 수정본 ${list.length}개예요. 꺼내면 ~/Orvane/backups 아래 폴더가 열려요.`
    : '저장된 수정본이 없어요. 팀 코드와 다르게 고친 게 있으면 동기화 직전에 자동으로 저장돼요.'));
  for (const backup of list.slice(0, BACKUP_ROWS)) panel.appendChild(backupRow(state, backup));
  panel.appendChild(noteButton('X', '닫기', '', () => panel.remove()));
  for (const old of el.note.querySelectorAll('.team-backups')) old.remove();
  el.note.appendChild(panel);
}

/** Installs the takeover button's handler. */
export function startTeamChrome() {
  el.takeover.addEventListener('click', () => {
    const state = currentActivity();
    if (state) takeOver(state, ownTakeoverWaits(teamStateOf(state)));
  });
}

// Attachments of an activity: the chips above the text box, the import panel
// (team results and linked files, pick and unlink) and files dropped onto
// the window.
import {
  attachmentKey, attachmentName, fileLabel, fileMeta, kindText, knownType, oneLine, outputMeta, typeName,
} from './attachment-text.js';
import { errorText, invoke, onDragDrop } from './bridge.js';
import { appendEntry } from './chat.js';
import { setProp } from './dom-set.js';
import { currentView } from './frame.js';
import { icon } from './icons.js';
import { teamModeOf, teamRoleOf } from './team/mode.js';
import { currentActivity, renderChrome } from './page-state.js';

export const REFUSAL = '팀 작업에서는 리더 노트북의 AI가 일해서, 내 컴퓨터의 파일은 리더만 연결할 수 있어요. 필요한 파일은 리더에게 전해 주세요.';
const TEAM_EMPTY = '이 프로젝트의 브레인스토밍, 문서, 화면 설계 활동에서 팀이 저장한 내용이 여기에 나와요.';
const FILES_EMPTY = '워드·한글·PDF 문서, 엑셀·CSV, 이미지 같은 파일을 연결하면 AI가 읽고 필요한 내용을 뽑아 써요. 파일은 제자리에 그대로 있고, 앱에 파일 자체가 필요할 때만(예: DB에 넣을 데이터, 화면에 쓸 이미지) AI가 작업 폴더로 복사해요. 채팅에 파일을 끌어다 놓아도 돼요.';

const el = {
  chips: document.getElementById('chat-attachments'),
  button: document.getElementById('chat-import'),
  panel: document.getElementById('import-panel'),
  drop: document.getElementById('chat-drop'),
  input: document.getElementById('chat-input'),
};

// The open panel: its activity, a token per opening (answers of an earlier
// opening are not drawn), the selected keys in selection order, the items
// by key and the parts redrawn as answers come.
const panel = {
  state: null, token: null, selected: [], items: new Map(), confirm: null, team: null, files: null,
};

/** Whether files of this computer may be linked to the activity. */
export function linkingAllowed(state) {
  return teamModeOf(state) !== 'team' || teamRoleOf(state) === 'leader';
}

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text != null) n.textContent = text;
  return n;
}

function changed(state) {
  renderChips(state);
  renderChrome(state);
}

// The activity and the chips' signature drawn now: the chrome asks for the
// chips with every team state, and the same chips are not drawn again.
const drawnChips = { state: null, signature: null };

/** Redraws the chips of the activity when it is the current one. */
export function renderChips(state) {
  if (!state || state !== currentActivity()) return;
  const list = state.attachments;
  const signature = JSON.stringify(list.map((item) => [attachmentKey(item), attachmentName(item), kindText(item)]));
  if (drawnChips.state === state && drawnChips.signature === signature) return;
  drawnChips.state = state;
  drawnChips.signature = signature;
  el.chips.replaceChildren();
  setProp(el.chips, 'hidden', list.length === 0);
  el.button.classList.toggle('has-items', list.length > 0);
  for (const item of list) {
    const name = attachmentName(item);
    const kind = kindText(item);
    const chip = node('span', 'chat-chip');
    chip.title = `${name} · ${kind} (다음 메시지와 함께 AI에게 가요)`;
    const remove = node('button', 'chip-remove');
    remove.type = 'button';
    remove.setAttribute('aria-label', `${name} 빼기`);
    remove.append(icon('X'));
    const key = attachmentKey(item);
    remove.addEventListener('click', () => {
      state.attachments = state.attachments.filter((a) => attachmentKey(a) !== key);
      changed(state);
    });
    chip.append(node('span', 'chip-kind', kind), node('span', 'chip-name', name), remove);
    el.chips.append(chip);
  }
}

/** Closes the import panel. */
export function closePanel() {
  panel.state = null;
  panel.token = null;
  panel.selected = [];
  panel.items = new Map();
  panel.confirm = panel.team = panel.files = null;
  el.panel.hidden = true;
  el.panel.replaceChildren();
}

/** Closes the panel when it belongs to an activity other than `state`. */
export function closeOtherPanel(state) {
  if (panel.state && panel.state !== state) closePanel();
}

/** Whether an answer for the opening `token` may still be drawn. */
function live(token) {
  return panel.token === token;
}

function updateConfirm() {
  if (!panel.confirm) return;
  const n = panel.selected.length;
  panel.confirm.textContent = n ? `가져오기 (${n})` : '가져오기';
}

function select(key, on) {
  panel.selected = panel.selected.filter((k) => k !== key);
  if (on) panel.selected.push(key);
  updateConfirm();
}

function itemRow(key, disabled) {
  const label = node('label', 'import-item');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = panel.selected.includes(key);
  box.disabled = disabled;
  box.addEventListener('change', () => select(key, box.checked));
  label.append(box);
  const body = node('span', 'import-body');
  label.append(body);
  return { label, body };
}

function sectionHead(section, text) {
  const head = node('div', 'import-section-head');
  head.append(node('span', 'import-section-title', text));
  section.append(head);
  return head;
}

function drawTeam(outputs, error) {
  const section = panel.team;
  section.replaceChildren();
  sectionHead(section, '이 프로젝트의 활동 결과');
  if (error != null) {
    section.append(node('div', 'import-empty', `가져올 수 없어요: ${error}`));
    return;
  }
  if (outputs === 'loading') {
    section.append(node('div', 'import-empty', '팀이 저장한 활동 결과를 불러오는 중…'));
    return;
  }
  if (!outputs.length) {
    section.append(node('div', 'import-empty', TEAM_EMPTY));
    return;
  }
  for (const output of outputs) {
    const item = { from: 'project', activityId: output.activityId, title: output.activityTitle, type: output.activityType };
    const key = attachmentKey(item);
    panel.items.set(key, item);
    const { label, body } = itemRow(key, false);
    const title = node('div', 'import-title');
    const badge = node('span', 'import-kind', typeName(item.type));
    badge.classList.add(knownType(item.type) ? item.type : 'other');
    title.append(badge, node('span', 'import-name', item.title ?? ''));
    body.append(title, node('div', 'import-meta', outputMeta(output)));
    if (output.preview) body.append(node('div', 'import-preview', oneLine(output.preview)));
    section.append(label);
  }
}

function fileRow(state, token, file) {
  const item = { from: 'file', name: file.name };
  const key = attachmentKey(item);
  if (!file.exists) select(key, false);
  else panel.items.set(key, item);
  const { label, body } = itemRow(key, !file.exists);
  label.title = file.path ?? '';
  const title = node('div', 'import-title');
  const unlink = node('button', 'icon-btn import-unlink');
  unlink.type = 'button';
  unlink.title = '연결 해제 (파일은 지워지지 않아요)';
  unlink.setAttribute('aria-label', `${file.name} 연결 해제`);
  unlink.append(icon('X'));
  unlink.addEventListener('click', (e) => {
    // The button sits inside the item's label: its click must not reach the box.
    e.preventDefault();
    e.stopPropagation();
    unlinkFile(state, token, file.name);
  });
  title.append(node('span', 'import-kind file', fileLabel(file.name)), node('span', 'import-name', file.name), unlink);
  const meta = node('div', file.exists ? 'import-meta' : 'import-meta missing', fileMeta(file));
  body.append(title, meta);
  return label;
}

function drawFiles(state, token, files, error, skipped = []) {
  const section = panel.files;
  section.replaceChildren();
  const head = sectionHead(section, '내 컴퓨터의 파일');
  if (!linkingAllowed(state)) {
    section.append(node('div', 'import-empty', REFUSAL));
    return;
  }
  const pick = node('button', 'btn-ghost import-pick', '파일 연결…');
  pick.type = 'button';
  pick.title = '워드·한글·PDF·PPT 문서, 엑셀·CSV, 이미지 등';
  pick.prepend(icon('FilePlus'));
  pick.addEventListener('click', () => pickFiles(state, token, pick));
  head.append(pick);
  if (error != null) {
    section.append(node('div', 'import-empty', `파일 목록을 읽지 못했어요: ${error}`));
  } else if (!files.length) {
    section.append(node('div', 'import-empty', FILES_EMPTY));
  } else {
    for (const file of files) section.append(fileRow(state, token, file));
  }
  if (skipped.length) section.append(node('div', 'import-empty', `연결하지 못한 파일: ${skipped.join(' · ')}`));
}

const filesOf = (answer) => (answer && Array.isArray(answer.files) ? answer.files : []);
const namesOf = (list) => (Array.isArray(list) ? list : []);

async function pickFiles(state, token, button) {
  button.disabled = true;
  try {
    const answer = await invoke('links_pick', { dir: state.info.dir });
    if (!live(token)) return;
    for (const name of namesOf(answer && answer.added)) {
      if (!panel.selected.includes(`f:${name}`)) select(`f:${name}`, true);
    }
    drawFiles(state, token, filesOf(answer), null, namesOf(answer && answer.skipped));
  } catch (e) {
    if (live(token)) drawFiles(state, token, [], errorText(e));
  }
}

async function unlinkFile(state, token, name) {
  const key = `f:${name}`;
  try {
    const answer = await invoke('links_remove', { dir: state.info.dir, name });
    // The link is gone whether or not the panel is still open.
    state.attachments = state.attachments.filter((a) => attachmentKey(a) !== key);
    changed(state);
    if (!live(token)) return;
    select(key, false);
    panel.items.delete(key);
    drawFiles(state, token, filesOf(answer), null);
  } catch (e) {
    if (live(token)) drawFiles(state, token, [], errorText(e));
  }
}

function confirmPanel() {
  const state = panel.state;
  state.attachments = panel.selected.filter((k) => panel.items.has(k)).map((k) => panel.items.get(k));
  closePanel();
  changed(state);
  el.input.focus();
}

function openPanel(state) {
  closePanel();
  const token = {};
  panel.state = state;
  panel.token = token;
  panel.selected = state.attachments.map(attachmentKey);
  panel.items = new Map(state.attachments.map((a) => [attachmentKey(a), a]));

  el.panel.setAttribute('role', 'dialog');
  el.panel.setAttribute('aria-label', '가져오기');
  const head = node('div', 'import-head');
  head.append(node('strong', null, '가져오기'), node('p', null, '고른 자료가 다음 메시지와 함께 AI에게 가요. AI가 내용을 읽고 반영해요.'));
  const list = node('div', 'import-list');
  panel.team = node('div', 'import-section');
  panel.files = node('div', 'import-section');
  list.append(panel.team, panel.files);
  const foot = node('div', 'import-foot');
  const cancel = node('button', 'btn-ghost', '취소');
  cancel.type = 'button';
  cancel.addEventListener('click', closePanel);
  panel.confirm = node('button', 'btn-outline');
  panel.confirm.type = 'button';
  panel.confirm.addEventListener('click', confirmPanel);
  foot.append(cancel, panel.confirm);
  el.panel.replaceChildren(head, list, foot);
  el.panel.hidden = false;
  updateConfirm();

  drawTeam('loading', null);
  drawFiles(state, token, [], null);
  const { dir, key } = state.info;
  invoke('links_list', { dir }).then(
    (answer) => { if (live(token)) drawFiles(state, token, filesOf(answer), null); },
    (e) => { if (live(token)) drawFiles(state, token, [], errorText(e)); },
  );
  invoke('project_outputs', { activityId: key }).then(
    (answer) => { if (live(token)) drawTeam(namesOf(answer && answer.outputs), null); },
    (e) => { if (live(token)) drawTeam(null, errorText(e)); },
  );
}

function toggleImport() {
  const state = currentActivity();
  if (!state) return;
  if (panel.state === state) closePanel();
  else openPanel(state);
}

// Drops: the activity is the current one while the workspace view is shown.
function dropActivity() {
  return currentView() === 'workspace' ? currentActivity() : null;
}

async function linkDropped(state, paths) {
  if (!linkingAllowed(state)) {
    appendEntry(state, { role: 'notice', content: REFUSAL });
    return;
  }
  try {
    const answer = await invoke('links_add', { dir: state.info.dir, paths });
    const attached = new Set(state.attachments.map(attachmentKey));
    for (const name of namesOf(answer && answer.added)) {
      const item = { from: 'file', name };
      if (attached.has(attachmentKey(item))) continue;
      attached.add(attachmentKey(item));
      state.attachments.push(item);
    }
    changed(state);
    const skipped = namesOf(answer && answer.skipped);
    if (skipped.length) appendEntry(state, { role: 'notice', content: `연결하지 못한 파일이 있어요: ${skipped.join(' · ')}` });
    if (panel.state === state) openPanel(state);
    el.input.focus();
  } catch (e) {
    appendEntry(state, { role: 'error', content: `파일을 연결하지 못했어요: ${errorText(e)}` });
  }
}

function onDrag(event) {
  const state = dropActivity();
  const kind = event && event.type;
  if (kind === 'enter' || kind === 'over') {
    if (!state) return;
    const allowed = linkingAllowed(state);
    el.drop.classList.toggle('blocked', !allowed);
    el.drop.textContent = allowed ? '여기에 놓으면 AI에게 파일을 연결해요' : '내 컴퓨터의 파일은 팀 리더만 연결할 수 있어요';
    el.drop.hidden = false;
    return;
  }
  el.drop.hidden = true;
  const paths = namesOf(event && event.paths);
  if (kind === 'drop' && state && paths.length) linkDropped(state, paths);
}

/** Installs the import button, the panel's closing rules and the drop handler. */
export function startAttachments() {
  el.button.addEventListener('click', toggleImport);
  document.addEventListener('mousedown', (e) => {
    if (!panel.state) return;
    if (el.panel.contains(e.target) || el.button.contains(e.target)) return;
    closePanel();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && panel.state) closePanel();
  });
  onDragDrop(onDrag).catch(() => {});
}

// The workspace view: one activity state per activity opened since the page
// loaded (the activity map), the current activity, the serialised open
// sequence, and the rendering of the view from the current activity.
import { errorText, invoke } from './bridge.js';
import { restoreHistory } from './agent-events.js';
import { markdownReady, renderChat } from './chat.js';
import { deployFolder, showFolder } from './deploy.js';
import { setProp, setText } from './dom-set.js';
import { logLine, runtimeReady, switchView } from './frame.js';
import { chipText } from './labels.js';
import {
  MODE_KEY, activities, currentActivity, setCurrentActivity,
} from './page-state.js';
import { createPreview, showPreview } from './preview.js';
import { startTeam } from './team/state.js';
import { createTerminal, fitTerminal, openTerminal, terminalOpen } from './terminal.js';

const el = {
  chip: document.getElementById('project-chip'),
  empty: document.getElementById('workspace-empty'),
  emptyTitle: document.getElementById('workspace-empty-title'),
  emptyBody: document.getElementById('workspace-empty-body'),
  goHome: document.getElementById('go-home'),
  open: document.getElementById('workspace-open'),
  workspace: document.getElementById('workspace'),
  terminalPath: document.getElementById('terminal-path'),
  terminalDrawer: document.getElementById('terminal-drawer'),
  toggleTerminal: document.getElementById('toggle-terminal'),
  chatInput: document.getElementById('chat-input'),
};

// The empty state's body as the page was loaded, put back whenever the view
// is empty for want of a current activity.
const initialEmptyBody = [...el.emptyBody.childNodes].map((n) => n.cloneNode(true));

// Opens run one after another.
const view = { queue: Promise.resolve() };

function storedMode(key) {
  try {
    const mode = localStorage.getItem(MODE_KEY + key);
    return mode === 'plan' || mode === 'off' ? mode : 'build';
  } catch {
    return 'build';
  }
}

function showEmpty(title, body, withGoHome) {
  el.emptyTitle.textContent = title;
  if (typeof body === 'string') el.emptyBody.textContent = body;
  else el.emptyBody.replaceChildren(...body.map((n) => n.cloneNode(true)));
  el.goHome.hidden = !withGoHome;
  el.empty.hidden = false;
  el.open.hidden = true;
}

/** Draws the workspace view from the current activity. */
export function renderWorkspace() {
  const state = currentActivity();
  if (state) {
    const text = chipText(state.info);
    setText(el.chip, text);
    setProp(el.chip, 'title', `작업 공간: ${text}`);
    setProp(el.chip, 'hidden', false);
  } else {
    setProp(el.chip, 'hidden', true);
  }
  showPreview(state ? state.preview : null);
  showFolder(state ? deployFolder(state) : null);
  if (!state) {
    showEmpty('열린 작업 공간이 없어요', initialEmptyBody, true);
    return;
  }
  setProp(el.empty, 'hidden', true);
  setProp(el.open, 'hidden', false);
  for (const other of activities.values()) setProp(other.el, 'hidden', other !== state);

  const { info } = state;
  setText(el.workspace, el.chip.textContent);
  setProp(el.workspace, 'title', info.dir);
  const manifest = (info.runtime && info.runtime.manifest) || {};
  setText(el.terminalPath, `${info.dir} · Python ${manifest.python} · Node ${manifest.node}`);
  setProp(el.terminalPath, 'title', info.dir);

  const drawerOpen = terminalOpen();
  setProp(el.terminalDrawer, 'hidden', !drawerOpen);
  el.toggleTerminal.classList.toggle('active', drawerOpen);
  renderChat();
  if (drawerOpen) openTerminal(state).catch((e) => console.error(e));
  requestAnimationFrame(fitTerminal);
}

function createActivity(info) {
  const state = {
    info,
    ...createTerminal(),
    ptyId: null,
    chat: [],
    streaming: null,
    teamStart: 'pending',
    held: null,
    sendError: null,
    preview: createPreview(info.dir),
    canUndo: false,
    waiting: null,
    mode: storedMode(info.key),
    attachments: [],
  };
  activities.set(info.key, state);
  restoreHistory(state);
  return state;
}

async function ensureDev(state) {
  try {
    await invoke('dev_ensure', { dir: state.info.dir });
  } catch (e) {
    logLine(`dev-ensure ${state.info.key} failed: ${errorText(e)}`);
  }
  state.preview.check();
}

async function openOnce() {
  // The chat's libraries load while the workspace is being prepared, so the
  // log is drawn with them from the first entry.
  const chatReady = markdownReady();
  try {
    await switchView('workspace');
  } catch {
    return;
  }
  showEmpty('작업 공간 준비 중…', '활동의 작업 폴더와 실행 환경을 준비하고 있어요.', false);
  if (!(await runtimeReady)) {
    showEmpty('작업 공간을 열 수 없어요', '실행 환경 준비에 실패했어요. 앱을 다시 실행해 주세요.', true);
    return;
  }
  let info;
  try {
    info = await invoke('workspace_open', {});
  } catch (e) {
    setCurrentActivity(null);
    el.chip.hidden = true;
    showEmpty('작업 공간을 열 수 없어요', errorText(e), true);
    return;
  }
  await chatReady;
  let state = activities.get(info.key);
  if (state) state.info = info;
  else state = createActivity(info);
  setCurrentActivity(state);
  renderWorkspace();
  el.chatInput.focus();
  logLine(`workspace-open ${info.key} ${info.dir}`);
  startTeam(state);
  ensureDev(state);
}

/** Queues an open of the activity the backend has opened, behind any earlier one. */
export function openSequence() {
  const run = view.queue.then(openOnce);
  view.queue = run.catch(() => {});
  return run;
}

// The frame of the page: the one-line notice, the view switch, the runtime
// readiness, and the top bar's answers to the backend's events.
import { appVersion, errorText, invoke, listen } from './bridge.js';
import { setProp, setText } from './dom-set.js';
import { icon } from './icons.js';
import {
  downloadText, isErrorNotice, linkLogLine, updateText, versionTooltip,
} from './labels.js';

const DOWNLOAD_CLEAR_MS = 8000;
const RESTORED_CLEAR_MS = 8000;
const UPDATE_CLEAR_MS = 6000;

const el = {
  status: document.getElementById('status'),
  version: document.getElementById('version'),
  update: document.getElementById('update'),
  homeView: document.getElementById('home-view'),
  workspaceView: document.getElementById('workspace-view'),
  chip: document.getElementById('project-chip'),
  goHome: document.getElementById('go-home'),
  tabs: [...document.querySelectorAll('.bar .tab[data-view]')],
};

const frame = {
  view: 'home',
  downloadTimer: null,
  restoredTimer: null,
  updateTimer: null,
  renderWorkspace: () => {},
  openSequence: () => {},
};

let resolveRuntime;
/** Resolves with the runtime information, or null when preparing it failed. */
export const runtimeReady = new Promise((resolve) => { resolveRuntime = resolve; });

export function currentView() {
  return frame.view;
}

/** Writes a line to the activity log; a failure is ignored. */
export function logLine(message) {
  invoke('log_ui_event', { message }).catch(() => {});
}

/**
 * Shows (text given) or clears (text null) the one-line notice of a kind.
 * A kind clears only its own text; the last text shown wins.
 */
export function notice(kind, text, detail = '') {
  const s = el.status;
  if (text != null) {
    if (s.dataset.kind !== kind) s.dataset.kind = kind;
    setText(s, text);
    setProp(s, 'title', detail);
    setProp(s, 'hidden', false);
    s.classList.toggle('error', isErrorNotice(kind, text));
    return;
  }
  if (s.dataset.kind !== kind) return;
  setProp(s, 'hidden', true);
  setText(s, '');
  setProp(s, 'title', '');
  s.classList.toggle('error', false);
  delete s.dataset.kind;
}

/**
 * Switches the shown view and tells the backend. Rejects with the error text
 * when `set_view` fails; the tabs and sections have switched by then.
 */
export async function switchView(view) {
  frame.view = view;
  for (const tab of el.tabs) tab.classList.toggle('active', tab.dataset.view === view);
  setProp(el.homeView, 'hidden', view !== 'home');
  setProp(el.workspaceView, 'hidden', view !== 'workspace');
  await invoke('set_view', { view });
  if (view === 'workspace') frame.renderWorkspace();
}

function switchQuietly(view) {
  switchView(view).catch(() => {});
}

function handleOpened(project) {
  logLine(linkLogLine(project));
  notice('link', null);
  notice('server', null);
  if (project && project.view === 'workspace' && project.activity) frame.openSequence();
  else switchQuietly('home');
}

function handleRejected(rejected) {
  if (rejected) notice('link', rejected.notice, rejected.error ?? '');
  else notice('link', null);
}

function handleHomeServer({ server, reachable }) {
  if (reachable) notice('server', null);
  else notice('server', `${server}에 연결할 수 없어요`, '홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요.');
}

function handleDownload({ state, name }) {
  clearTimeout(frame.downloadTimer);
  frame.downloadTimer = null;
  notice('download', downloadText(state, name));
  if (state === 'started') return;
  frame.downloadTimer = setTimeout(() => {
    frame.downloadTimer = null;
    notice('download', null);
  }, DOWNLOAD_CLEAR_MS);
}

// A view whose web process ended (a crash of the graphics driver, too little
// memory) was loaded again by the window: the student is told for a moment,
// and told that the page's terminals ended with it (a new one starts when
// the drawer opens).
function handleRestored({ view, terminals }) {
  clearTimeout(frame.restoredTimer);
  const text = view === 'web' ? '홈 화면이 멈춰서 다시 불러왔어요' : '화면이 멈춰서 다시 불러왔어요';
  notice('restored', terminals > 0 ? `${text} · 열려 있던 터미널은 종료됐어요` : text);
  frame.restoredTimer = setTimeout(() => {
    frame.restoredTimer = null;
    notice('restored', null);
  }, RESTORED_CLEAR_MS);
}

function handleUpdateState({ status, version, message, manual }) {
  setProp(el.update, 'hidden', status !== 'ready');
  setProp(el.version, 'disabled', status === 'checking' || status === 'downloading');
  clearTimeout(frame.updateTimer);
  frame.updateTimer = null;
  if (status !== 'ready') {
    if (manual !== true) return;
    notice('update', updateText(status, version, message));
    if (status === 'uptodate' || status === 'failed') {
      frame.updateTimer = setTimeout(() => {
        frame.updateTimer = null;
        notice('update', null);
      }, UPDATE_CLEAR_MS);
    }
    return;
  }
  notice('update', null);
  el.update.disabled = false;
  el.update.replaceChildren(icon('Download'), document.createTextNode(`v${version} 업데이트 · 다시 시작`));
  el.update.title = `Orvane ${version}이 준비됐어요. 다시 시작하면 적용돼요 (작업 폴더는 그대로예요). 그냥 두면 앱을 닫을 때 적용돼요.`;
}

async function checkForUpdate() {
  try {
    await invoke('update_check', {});
  } catch (e) {
    notice('update', `업데이트 확인 실패: ${errorText(e)}`);
  }
}

async function installUpdate() {
  el.update.disabled = true;
  el.update.textContent = '설치 중…';
  try {
    await invoke('update_install', {});
  } catch (e) {
    el.update.hidden = true;
    notice('update', `업데이트 실패: ${errorText(e)}`);
  }
}

function onTab(tab) {
  const view = tab.dataset.view;
  if (view === 'home' && frame.view === 'home') invoke('go_home', {}).catch(() => {});
  else switchQuietly(view);
}

async function prepareRuntime() {
  try {
    const info = await invoke('runtime_prepare', {});
    notice('runtime-busy', null);
    el.version.title = versionTooltip(info);
    resolveRuntime(info);
  } catch (e) {
    notice('runtime', `실행 환경 준비 실패: ${errorText(e)}`);
    resolveRuntime(null);
  }
}

/**
 * Starts the frame in the order the backend expects: event listeners before
 * the questions whose answers they complement, the runtime last.
 * `hooks.renderWorkspace` draws the workspace view; `hooks.openSequence`
 * queues the opening of the activity the backend has opened.
 */
export async function startFrame(hooks) {
  frame.renderWorkspace = hooks.renderWorkspace;
  frame.openSequence = hooks.openSequence;

  for (const tab of el.tabs) tab.addEventListener('click', () => onTab(tab));
  el.goHome.addEventListener('click', () => switchQuietly('home'));
  el.chip.addEventListener('click', () => switchQuietly('workspace'));

  await listen('project-opened', handleOpened);
  await listen('link-rejected', handleRejected);
  try {
    const project = await invoke('current_project', {});
    if (project != null) handleOpened(project);
    handleRejected(await invoke('link_rejection', {}));
  } catch {
    // Nothing to show: the events will bring later links.
  }
  await listen('home-server', handleHomeServer);
  await listen('download', handleDownload);
  await listen('view-restored', handleRestored);
  try {
    el.version.textContent = `Orvane desktop v${await appVersion()}`;
  } catch {
    // The version stays blank.
  }
  await listen('update-state', handleUpdateState);
  el.version.addEventListener('click', checkForUpdate);
  el.update.addEventListener('click', installUpdate);
  await prepareRuntime();
}

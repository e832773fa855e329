// The team's order list in the chat log: one element per order, rebuilt only
// when its signature changes; the order runs of this device fed by "agent"
// events; the actions (withdraw, cancel with a confirming second click,
// revert) and the steps of finished orders fetched on first opening.
import { errorText, invoke } from '../bridge.js';
import { applySteps, agentEventSteps } from '../agent-entries.js';
import { handleAgentEvent, takeHeld } from '../agent-events.js';
import {
  chatDrawnAs, frameRedraw, make, redrawEntry, removeEntryElement, renderChat, renderEntry, statusBadge, trackEntry,
} from '../chat.js';
import { nearBottom, scrollToBottom } from '../chat-scroll.js';
import { setUnsaved } from '../chat-unsaved.js';
import { logLine } from '../frame.js';
import { icon } from '../icons.js';
import {
  activities, currentActivity, refreshDependencies, renderChrome,
} from '../page-state.js';
import {
  runsByOrder, runsByRequest, teamModeOf, teamStates,
} from './mode.js';
import {
  emptyOrdersText, orderBadge, orderPlan, orderSignature,
} from './texts.js';

const ARMED_MS = 3000;
const ARMED_CHECK_MS = 3050;
const NO_STEPS = '기록된 작업 과정이 없어요.';

const logEl = document.getElementById('chat-log');

// The list drawn now (made by the log's full redraw in team mode), the steps
// fetched per order id, and until when each order's confirm button is armed.
const list = { ws: null, orders: new Map(), empty: null };
const fetchedSteps = new Map();
const fetching = new Set();
const armed = new Map();

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

/** Redraws what team mode shows of an activity, when it is the current one. */
export function refreshTeamView(state) {
  if (!state || state !== currentActivity()) return;
  const mode = teamModeOf(state);
  if (!chatDrawnAs(state, mode)) {
    renderChat();
    return;
  }
  if (mode === 'team') renderOrders(state, false);
  renderChrome(state);
}

function ordersOf(teamState) {
  return Array.isArray(teamState.orders) ? teamState.orders.filter((o) => o && typeof o === 'object') : [];
}

function removeOrder(state, orderId) {
  const teamState = teamStates.get(state.info.key);
  if (teamState && Array.isArray(teamState.orders)) teamState.orders = teamState.orders.filter((o) => !o || o.id !== orderId);
}

function orderArgs(state, orderId) {
  return { projectId: state.info.projectId, activityId: state.info.key, orderId };
}

async function withdraw(state, orderId) {
  try {
    await invoke('team_withdraw', orderArgs(state, orderId));
    removeOrder(state, orderId);
    logLine(`order-withdrawn ${orderId}`);
  } catch (e) {
    state.sendError = `요청을 취소하지 못했어요: ${errorText(e)}`;
  }
  refreshTeamView(state);
}

async function cancel(state, orderId) {
  try {
    const deleted = await invoke('team_cancel', orderArgs(state, orderId));
    if (deleted === true) {
      removeOrder(state, orderId);
    } else {
      const teamState = teamStates.get(state.info.key);
      const order = teamState && ordersOf(teamState).find((o) => o.id === orderId);
      if (order) order.cancelRequested = true;
    }
    logLine(`order-cancel ${orderId} ${deleted === true ? 'deleted' : 'asked'}`);
  } catch (e) {
    state.sendError = `요청을 취소하지 못했어요: ${errorText(e)}`;
  }
  refreshTeamView(state);
}

async function revert(state, orderId) {
  try {
    const order = await invoke('team_revert', orderArgs(state, orderId));
    const newId = order && typeof order === 'object' && order.id != null ? order.id : null;
    const teamState = teamStates.get(state.info.key);
    if (newId != null && teamState && !ordersOf(teamState).some((o) => o.id === newId)) {
      if (!Array.isArray(teamState.orders)) teamState.orders = [];
      teamState.orders.push(order);
    }
    logLine(`order-revert ${orderId} → ${newId ?? '?'}`);
  } catch (e) {
    state.sendError = `되돌리기를 요청하지 못했어요: ${errorText(e)}`;
  }
  refreshTeamView(state);
}

async function fetchSteps(state, orderId) {
  if (fetching.has(orderId) || fetchedSteps.has(orderId)) return;
  fetching.add(orderId);
  try {
    const steps = await invoke('team_order_steps', orderArgs(state, orderId));
    fetchedSteps.set(orderId, Array.isArray(steps) ? steps : []);
  } catch (e) {
    fetchedSteps.set(orderId, [{ role: 'error', content: `작업 과정을 불러오지 못했어요: ${errorText(e)}` }]);
  }
  fetching.delete(orderId);
  refreshTeamView(state);
}

/** A pill button with an icon and a label, of class "order-action" (and `extraClass`). */
export function actionButton(iconName, label, title, onClick, extraClass = '') {
  const button = make('button', extraClass ? `order-action ${extraClass}` : 'order-action');
  button.type = 'button';
  button.title = title;
  button.append(icon(iconName), make('span', null, label));
  button.addEventListener('click', onClick);
  return button;
}

// The first click arms the button for a while; a second click while armed
// runs the action. The time is kept by order id, so a button rebuilt while
// armed is drawn armed for the rest of its time.
function confirmButton(orderId, label, title, action) {
  const button = actionButton('X', label, title, () => {
    if ((armed.get(orderId) ?? 0) > Date.now()) {
      armed.delete(orderId);
      paint();
      action();
      return;
    }
    armed.set(orderId, Date.now() + ARMED_MS);
    paint();
    setTimeout(paint, ARMED_CHECK_MS);
  });
  const text = button.querySelector('span');
  function paint() {
    const on = (armed.get(orderId) ?? 0) > Date.now();
    text.textContent = on ? '정말 멈출까요?' : label;
    button.classList.toggle('armed', on);
  }
  const left = (armed.get(orderId) ?? 0) - Date.now();
  if (left > 0) {
    paint();
    setTimeout(paint, left + ARMED_CHECK_MS - ARMED_MS);
  }
  return button;
}

function orderAction(state, teamState, order, own) {
  if (order.status === 'queued' && own) {
    return actionButton('X', '취소', '아직 시작 전인 요청을 거둬요', () => withdraw(state, order.id));
  }
  if (order.status === 'queued' && teamState.role === 'leader') {
    return actionButton('X', '취소', '이 요청을 큐에서 빼요', () => cancel(state, order.id));
  }
  if (order.status === 'running' && order.mode !== 'off' && !order.cancelRequested && (own || teamState.role === 'leader')) {
    return confirmButton(order.id, '취소', '실행 중인 이 요청을 멈춰요 (지금까지 바뀐 것은 팀에 가지 않아요)', () => cancel(state, order.id));
  }
  return null;
}

// Step entries from the class server are drawn as chat entries: anything
// that is not an entry record is left out, texts default to empty.
function stepEntries(steps) {
  return steps
    .filter((s) => s && typeof s === 'object' && typeof s.role === 'string')
    .map((s) => ({ ...s, content: textOf(s.content) }));
}

function stepsSection(state, order, run, fetched, drawn) {
  let entries = null;
  if (run) entries = run.entries;
  else if (Array.isArray(order.steps) && order.steps.length) entries = stepEntries(order.steps);
  else if (fetched) entries = fetched.length ? stepEntries(fetched) : null;
  const canFetch = !run && order.mode !== 'off' && !order.revertOf
    && (order.status === 'done' || order.status === 'failed') && !fetched
    && !(Array.isArray(order.steps) && order.steps.length);
  const count = entries ? entries.length : 0;
  let show = order.mode !== 'off' && (run
    ? order.status === 'running' || count > 0
    : count > 0 || canFetch || Boolean(fetched));
  if (show && !run && order.status !== 'running' && count === 1 && entries[0].role === 'assistant' && order.result) show = false;
  if (!show) return;

  const live = make('div', 'order-live');
  for (const entry of entries ?? []) {
    const streaming = run ? entry === run.msg : entry.running === true && entry.role === 'assistant';
    const node = renderEntry(entry, streaming);
    if (run) trackEntry(entry, node);
    live.appendChild(node);
  }
  if (fetched && fetched.length === 0) live.appendChild(renderEntry({ role: 'notice', content: NO_STEPS }));
  drawn.live = live;
  drawn.run = run;
  if (order.status === 'running') {
    drawn.element.appendChild(live);
    return;
  }
  const tools = (entries ?? []).filter((e) => e.role === 'tool').length;
  const details = make('details', 'order-steps');
  details.appendChild(make('summary', null, tools ? `작업 과정 보기 · 도구 ${tools}번` : '작업 과정 보기'));
  details.appendChild(live);
  if (canFetch) details.addEventListener('toggle', () => { if (details.open) fetchSteps(state, order.id); });
  drawn.element.appendChild(details);
}

function resultPart(order, revertable, state) {
  if (order.status === 'done' && (order.result || order.commitSha)) {
    const row = order.result ? renderEntry({ role: 'assistant', content: textOf(order.result) }) : make('div', 'msg-row assistant');
    if (order.commitSha) {
      const commit = make('span', 'order-commit');
      commit.title = `커밋 ${order.commitSha}`;
      commit.append(icon('GitCommitHorizontal'), make('span', null, String(order.commitSha).slice(0, 7)));
      row.appendChild(commit);
    }
    if (revertable) {
      row.appendChild(actionButton('Undo2', '되돌리기', '이 요청이 바꾼 것을 되돌려요 (리더의 노트북이 실행하고, 모두에게 전해져요)', () => revert(state, order.id)));
    }
    return row;
  }
  if (order.status === 'failed') {
    let text = '이 요청을 끝내지 못했어요.';
    if (order.result === 'Stopped') text = '리더가 이 요청을 멈췄어요.';
    else if (order.result) text = textOf(order.result) || text;
    return renderEntry({ role: 'error', content: text });
  }
  return null;
}

function buildOrder(state, teamState, order, position, run, fetched, revertable) {
  const own = Boolean(teamState.me) && order.authorId === teamState.me.userId;
  const who = own ? 'user' : 'member';
  const element = make('div', 'order');
  const row = make('div', `msg-row ${who}`);
  if (!own) row.appendChild(make('span', 'msg-author', textOf(order.authorName) || '팀원'));
  if (order.mode === 'plan' || order.mode === 'off') {
    const plan = order.mode === 'plan';
    const mode = make('span', `msg-mode ${order.mode}`, plan ? 'Plan' : '대화');
    mode.title = plan ? '리더의 AI가 계획만 세워요 (코드는 그대로예요)' : '팀원들과 나누는 대화예요 (AI는 부르지 않아요)';
    row.appendChild(mode);
  }
  row.appendChild(make('div', `msg ${who}${order.revertOf ? ' undo' : ''}`, textOf(order.text)));
  const spec = orderBadge(order, teamState, position, run);
  const badge = statusBadge(spec.cls, spec.icon, spec.text, spec.title);
  const action = orderAction(state, teamState, order, own);
  if (action) badge.appendChild(action);
  row.appendChild(badge);
  element.appendChild(row);
  const drawn = { element, run: null, live: null };
  stepsSection(state, order, run, fetched, drawn);
  const result = resultPart(order, revertable, state);
  if (result) element.appendChild(result);
  return drawn;
}

function openDetails(drawn) {
  const steps = drawn.element.querySelector(':scope > details.order-steps');
  const inner = drawn.live ? [...drawn.live.children].flatMap((c, i) => (c.tagName === 'DETAILS' && c.open ? [i] : [])) : [];
  return { steps: Boolean(steps && steps.open), inner };
}

function reopen(drawn, open) {
  const steps = drawn.element.querySelector(':scope > details.order-steps');
  if (steps && open.steps) steps.open = true;
  if (!drawn.live) return;
  for (const i of open.inner) {
    const child = drawn.live.children[i];
    if (child && child.tagName === 'DETAILS') child.open = true;
  }
}

/** Updates the order list of an activity in place; `scroll` follows to the end. */
export function renderOrders(state, scroll) {
  const teamState = state && teamStates.get(state.info.key);
  if (!teamState || list.ws !== state) return;
  const follow = scroll || nearBottom();
  const orders = ordersOf(teamState);
  const { positions, revertable } = orderPlan(orders);
  const elements = [];
  const seen = new Set();
  let changed = false;
  for (const order of orders) {
    if (seen.has(order.id)) continue;
    seen.add(order.id);
    const position = positions.get(order.id);
    const run = runsByOrder.get(order.id) ?? null;
    const fetched = fetchedSteps.get(order.id) ?? null;
    const signature = orderSignature(order, teamState, position, run, fetched, order.id === revertable);
    let drawn = list.orders.get(order.id);
    if (!drawn || drawn.signature !== signature) {
      const open = drawn ? openDetails(drawn) : { steps: false, inner: [] };
      drawn = buildOrder(state, teamState, order, position, run, fetched, order.id === revertable);
      drawn.signature = signature;
      reopen(drawn, open);
      list.orders.set(order.id, drawn);
      changed = true;
    }
    elements.push(drawn.element);
  }
  for (const id of [...list.orders.keys()]) if (!seen.has(id)) list.orders.delete(id);
  if (!elements.length) {
    list.empty ??= make('div', 'chat-empty');
    const text = emptyOrdersText(teamState.role);
    if (list.empty.textContent !== text) list.empty.textContent = text;
    elements.push(list.empty);
  }
  elements.forEach((element, i) => {
    const child = logEl.children[i];
    if (child === element) return;
    logEl.insertBefore(element, child ?? null);
    changed = true;
  });
  while (logEl.children.length > elements.length) {
    logEl.lastElementChild.remove();
    changed = true;
  }
  if (changed && follow) scrollToBottom();
}

/** Starts the list afresh in the emptied log, scrolled to its end (the log's full redraw). */
export function startOrderList(state) {
  list.ws = state;
  list.orders = new Map();
  list.empty = null;
  renderOrders(state, true);
}

// The live container a run is drawn in now, or null.
function liveOf(run) {
  const state = activities.get(run.activityId);
  if (!state || list.ws !== state || state !== currentActivity()) return null;
  const drawn = list.orders.get(run.orderId);
  return drawn && drawn.run === run && drawn.live && drawn.live.isConnected ? drawn.live : null;
}

function append(run, entry) {
  run.entries.push(entry);
  const live = liveOf(run);
  if (!live) return;
  const follow = nearBottom();
  const node = renderEntry(entry, entry === run.msg);
  trackEntry(entry, node);
  live.appendChild(node);
  if (follow) scrollToBottom();
}

function redraw(run, entry) {
  if (liveOf(run)) redrawEntry(activities.get(run.activityId), entry);
}

function drop(run, entry) {
  const at = run.entries.indexOf(entry);
  if (at >= 0) run.entries.splice(at, 1);
  removeEntryElement(entry);
}

function endRun(run, state) {
  const msg = run.msg;
  run.msg = null;
  if (msg && !msg.content) drop(run, msg);
  else if (msg) {
    redraw(run, msg);
    if (state) state.preview.scan(msg.content);
  }
  run.over = true;
  runsByRequest.delete(run.reqId);
  if (!state) return;
  refreshDependencies(state);
  refreshTeamView(state);
}

function streamInto(run, state, entry) {
  if (state && state === currentActivity() && liveOf(run)) frameRedraw(state, entry);
}

/** Takes one "agent" event of an order run (preview requests are served before). */
export function applyOrderEvent(run, event) {
  const state = activities.get(run.activityId) ?? null;
  applySteps(run, agentEventSteps(event, run, run.entries, 'order', Date.now()), {
    append: (entry) => append(run, entry),
    redraw: (entry) => redraw(run, entry),
    stream: (entry) => streamInto(run, state, entry),
    drop: (entry) => drop(run, entry),
    scan: (text) => { if (state) state.preview.scan(text); },
    other: (step) => {
      if (step.op === 'unsaved' || step.op === 'saved') setUnsaved(state, step.op === 'unsaved' ? step.text : null);
      if (step.op !== 'end') return;
      if (step.error) append(run, step.error);
      endRun(run, state);
    },
  });
}

/** Makes the order run a team state names for this device, and replays its held events. */
export function registerOrderRun(teamState) {
  const reqId = teamState.agentRequestId;
  const orderId = teamState.runningOrderId;
  if (!orderId || reqId == null || runsByRequest.has(reqId)) return;
  const known = runsByOrder.get(orderId);
  if (known && known.reqId === reqId) return;
  const run = {
    reqId, activityId: teamState.activityId, orderId, entries: [], msg: null, think: null, wait: null, over: false,
  };
  run.handle = (event) => applyOrderEvent(run, event);
  runsByRequest.set(reqId, run);
  runsByOrder.set(orderId, run);
  for (const event of takeHeld(reqId)) {
    // An event that ended the run leaves the rest unplayed.
    if (runsByRequest.get(reqId) !== run) break;
    handleAgentEvent(event);
  }
}

// The "agent" events: routed by run number to the chat of the activity that
// started the run (or to a team order's display), preview requests of the
// agent's tools, the held-event buffer for numbers not placed yet, and the
// restore of a stored conversation when an activity is first opened.
import { applySteps, agentEventSteps } from './agent-entries.js';
import { errorText, invoke } from './bridge.js';
import {
  appendEntry, frameRedraw, redrawEntry, removeEntryElement, renderChat,
} from './chat.js';
import { thinkingSeconds } from './chat-text.js';
import { setUnsaved } from './chat-unsaved.js';
import { logLine } from './frame.js';
import { historyToChat } from './history.js';
import { teamRunOf } from './team/mode.js';
import { currentActivity, refreshDependencies, renderChrome } from './page-state.js';

const HELD_NUMBERS = 8;
const HELD_EVENTS = 5000;
export const NO_PICTURE = '미리보기에 앱이 보이지 않아 사진을 찍지 못했어요';

/** Run number to the activity state that started it; left when the run ends. */
const ownRuns = new Map();

/** Run number to its events, for numbers that are neither own nor team runs. */
const held = new Map();

function isCurrent(state) {
  return state === currentActivity();
}

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

function hold(event) {
  let list = held.get(event.id);
  if (!list) {
    if (held.size >= HELD_NUMBERS) held.delete(held.keys().next().value);
    list = [];
    held.set(event.id, list);
  }
  if (list.length < HELD_EVENTS) list.push(event);
}

/** Takes the held events of a run number out of the buffer, in arrival order. */
export function takeHeld(id) {
  const list = held.get(id) ?? [];
  held.delete(id);
  return list;
}

/** The run numbers held now, oldest first, with their event counts. */
export function heldSummary() {
  return [...held].map(([id, list]) => ({ id, events: list.length }));
}

/** Makes a run the activity's streaming run and an own run. */
export function startOwnRun(state, id) {
  state.streaming = { id, msg: null, think: null };
  ownRuns.set(id, state);
}

/** Forgets an own run that will send no events (refused or queued). */
export function dropOwnRun(state, id) {
  ownRuns.delete(id);
  if (state.streaming && state.streaming.id === id) {
    state.streaming = null;
    state.waiting = null;
  }
}

/**
 * Makes a run that answered "started" the streaming run and replays the
 * events that arrived before the answer, in order.
 */
export function adoptRun(state, id) {
  closeThinking(state);
  const msg = state.streaming && state.streaming.msg;
  if (msg && !msg.content) dropEntry(state, msg);
  startOwnRun(state, id);
  if (isCurrent(state)) renderChat();
  for (const event of takeHeld(id)) handleAgentEvent(event);
}

function dropEntry(state, entry) {
  const at = state.chat.indexOf(entry);
  if (at >= 0) state.chat.splice(at, 1);
  removeEntryElement(entry);
}

function closeMessage(state, scan) {
  const msg = state.streaming.msg;
  if (!msg) return;
  state.streaming.msg = null;
  redrawEntry(state, msg);
  if (scan) state.preview.scan(msg.content);
}

function closeThinking(state) {
  const think = state.streaming && state.streaming.think;
  if (!think) return;
  state.streaming.think = null;
  think.running = false;
  think.seconds = thinkingSeconds(think.started, Date.now());
  redrawEntry(state, think);
}

/**
 * Closes the streaming run's reply and thinking entries: what the run sends
 * after a message the student has just added is drawn below that message,
 * not inside an entry above it.
 */
export function closeStreamingEntries(state) {
  if (!state.streaming) return;
  closeThinking(state);
  closeMessage(state, true);
}

function endRun(state, id) {
  const msg = state.streaming.msg;
  if (msg) {
    if (!msg.content) dropEntry(state, msg);
    else state.preview.scan(msg.content);
  }
  refreshDependencies(state);
  state.streaming = null;
  state.waiting = null;
  ownRuns.delete(id);
  if (isCurrent(state)) renderChat();
}

async function previewRequest(state, event) {
  if (event.kind === 'preview-go') {
    const path = textOf(event.path);
    if (state && path) state.preview.goPath(path);
    return;
  }
  let image = null;
  let error = null;
  try {
    const picture = state ? await state.preview.capture() : null;
    if (picture) image = picture;
    else error = NO_PICTURE;
  } catch (e) {
    error = errorText(e);
  }
  invoke('agent_capture_done', { token: textOf(event.token), image, error }).catch(() => {});
}

function isPreviewRequest(event) {
  return event.kind === 'preview-go' || event.kind === 'capture';
}

/** Handles one "agent" event. */
export function handleAgentEvent(event) {
  if (!event || typeof event !== 'object') return;
  const { id } = event;
  const teamRun = teamRunOf(id);
  if (teamRun) {
    if (isPreviewRequest(event)) previewRequest(teamRun.state, event);
    else teamRun.handle(event);
    return;
  }
  const state = ownRuns.get(id);
  if (!state) {
    hold(event);
    return;
  }
  if (isPreviewRequest(event)) {
    previewRequest(state, event);
    return;
  }
  const run = state.streaming;
  if (!run || run.id !== id) return;
  applySteps(run, agentEventSteps(event, run, state.chat, 'chat', Date.now()), {
    append: (entry) => appendEntry(state, entry),
    redraw: (entry) => redrawEntry(state, entry),
    stream: (entry) => { if (isCurrent(state)) frameRedraw(state, entry); },
    drop: (entry) => dropEntry(state, entry),
    scan: (text) => state.preview.scan(text),
    other: (step) => runStep(state, id, step),
  });
}

// The steps of an own run that are not about its entries.
function runStep(state, id, step) {
  switch (step.op) {
    case 'waiting':
      state.waiting = { queued: step.queued };
      renderChrome(state);
      return;
    case 'waited':
      if (!state.waiting) return;
      state.waiting = null;
      renderChrome(state);
      return;
    case 'changes':
      state.canUndo = step.canUndo;
      renderChrome(state);
      return;
    case 'unsaved':
      setUnsaved(state, step.text);
      return;
    case 'saved':
      setUnsaved(state, null);
      return;
    case 'end':
      if (step.error) state.chat.push(step.error);
      endRun(state, id);
  }
}

/**
 * Restores the stored conversation of a newly made activity state, unless
 * the student has started on the chat meanwhile.
 */
export async function restoreHistory(state) {
  const { key, dir } = state.info;
  try {
    const messages = await invoke('agent_history', { conversation: key, dir });
    if (messages == null) return;
    if (!Array.isArray(messages)) throw new Error('the answer is not a list of messages');
    if (state.chat.length > 0 || state.streaming || messages.length === 0) return;
    state.chat = historyToChat(messages);
    if (isCurrent(state)) renderChat();
  } catch (e) {
    logLine(`chat-restore ${key} failed: ${errorText(e)}`);
    // A stored conversation that cannot be read is shown, never taken for
    // none: the student then knows why the chat starts empty.
    appendEntry(state, { role: 'error', content: `대화를 불러오지 못했어요: ${errorText(e)}` });
  }
}

// What the panels of the page share: the activity map, the current activity,
// and the requests a panel makes of the parts drawn above it (the chrome
// around the chat, the workspace view, the chat's send channel). start.js
// connects the requests to their panels at start, so every panel module
// imports only the modules below it; until then a request does nothing.
import { invoke } from './bridge.js';

/** The local-storage key of an activity's AI mode is this and the activity key. */
export const MODE_KEY = 'orvane.chatMode.';

/** Activity key to activity state, in the order of creation; never shrinks. */
export const activities = new Map();

const page = { current: null };

const requests = {
  renderChrome: () => {},
  renderWorkspace: () => {},
  sendThroughChannel: () => {},
  startOrderList: () => {},
};

export function currentActivity() {
  return page.current;
}

/** Makes `state` (an activity state, or null) the current activity. */
export function setCurrentActivity(state) {
  page.current = state;
}

/** The first activity state whose folder is `dir`, or null. */
export function activityByDir(dir) {
  for (const state of activities.values()) if (state.info.dir === dir) return state;
  return null;
}

/** Sends `dev_deps` for an activity; its answer and errors are ignored. */
export function refreshDependencies(state) {
  invoke('dev_deps', { dir: state.info.dir }).catch(() => {});
}

/** Redraws the chrome around the chat (mode buttons, send face, placeholder) of `state`. */
export function renderChrome(state) {
  requests.renderChrome(state);
}

/** Redraws the workspace view from the current activity. */
export function renderWorkspace() {
  requests.renderWorkspace();
}

/** Sends a message of `state` the way the chat's send button does. */
export function sendThroughChannel(state, text) {
  return requests.sendThroughChannel(state, text);
}

/** Starts the team's order list of `state` afresh in the emptied log, scrolled to its end. */
export function startOrderList(state) {
  requests.startOrderList(state);
}

/**
 * Connects the requests: `hooks.renderChrome(state)`, `hooks.renderWorkspace()`,
 * `hooks.sendThroughChannel(state, text)` and `hooks.startOrderList(state)`.
 */
export function connectPage(hooks) {
  Object.assign(requests, hooks);
}

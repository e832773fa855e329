// Team state in the page: starting an activity's team loop, taking each team
// state the backend sends, sending messages as orders, letting a message held
// while connecting go on, and asking for the redraws team mode needs.
import { errorText, invoke } from '../bridge.js';
import { chatDrawnAs } from '../chat.js';
import { deployFolder, refreshAppStatus } from '../deploy.js';
import { logLine } from '../frame.js';
import { systemPrompt } from '../prompt.js';
import {
  activities, currentActivity, refreshDependencies, renderChrome, sendThroughChannel,
} from '../page-state.js';
import { teamModeOf, teamStates } from './mode.js';
import { orderErrorText } from './texts.js';
import { refreshTeamView, registerOrderRun, renderOrders } from './orders.js';

export { refreshTeamView };

const input = document.getElementById('chat-input');

function headOf(teamState) {
  return (teamState && teamState.sync && teamState.sync.head) || null;
}

/** Sends a held message once the activity's team mode is known. */
export function flushHeld(state) {
  if (state.held == null || teamModeOf(state) === 'connecting') return;
  const text = state.held;
  state.held = null;
  sendThroughChannel(state, text);
}

/** Takes a team state, from the answer of `team_state` or a "team-state" event. */
export function applyTeamState(teamState) {
  if (!teamState || typeof teamState !== 'object' || typeof teamState.activityId !== 'string') return;
  const key = teamState.activityId;
  const previous = teamStates.get(key);
  const state = activities.get(key);
  const head = headOf(teamState);
  const newHead = !previous || head !== headOf(previous);
  if (state && (newHead || (previous.role ?? null) !== (teamState.role ?? null))) {
    refreshAppStatus(deployFolder(state));
  }
  teamStates.set(key, teamState);
  registerOrderRun(teamState);
  if (!state) return;
  const me = teamState.me && teamState.me.userId;
  if (teamState.role === 'leader' || teamState.error || (teamState.takeoverPending && teamState.takeoverPending === me)) {
    state.takingOver = false;
  }
  if (head && newHead) refreshDependencies(state);
  flushHeld(state);
  refreshTeamView(state);
}

/** Starts (or restarts) the team loop of an opened activity and takes its first state. */
export async function startTeam(state) {
  const { info } = state;
  let handedOver = false;
  try {
    await invoke('team_start', {
      projectId: info.projectId,
      activityId: info.key,
      dir: info.dir,
      system: systemPrompt(info, { team: true }),
      title: info.activityName,
    });
    state.teamStart = 'ok';
    const teamState = await invoke('team_state', { activityId: info.key });
    if (teamState != null && typeof teamState === 'object') {
      applyTeamState({ ...teamState, activityId: teamState.activityId ?? info.key });
      handedOver = true;
    }
  } catch (e) {
    state.teamStart = 'failed';
    logLine(`team-start ${info.key} failed: ${errorText(e)}`);
    flushHeld(state);
  }
  if (!handedOver) refreshTeamView(state);
}

/** Sends a message of an activity as an order to its team. */
export async function sendOrder(state, text) {
  const { info } = state;
  state.sendError = null;
  try {
    const order = await invoke('team_order', {
      projectId: info.projectId, activityId: info.key, text, mode: state.mode,
    });
    const teamState = teamStates.get(info.key);
    if (teamState && order && typeof order === 'object' && order.id != null) {
      if (!Array.isArray(teamState.orders)) teamState.orders = [];
      // A team state may already list it: it arrived before this answer.
      if (!teamState.orders.some((o) => o && o.id === order.id)) teamState.orders.push(order);
    }
  } catch (e) {
    state.sendError = orderErrorText(errorText(e));
    if (state === currentActivity() && !input.value.trim()) {
      input.value = text;
      // The input's own handler sizes it again and picks the send face.
      input.dispatchEvent(new Event('input'));
    }
  }
  if (state !== currentActivity()) return;
  if (chatDrawnAs(state, 'team')) {
    renderOrders(state, true);
    renderChrome(state);
  } else {
    refreshTeamView(state);
  }
}

// What the page knows of each activity's team: the latest team state per
// activity id, the team mode read from it, and the order runs (agent runs of
// team orders on this device). Plain data and answers, no drawing, so every
// panel may read it.
import { activities } from '../page-state.js';

/** Activity id to the latest team state; entries are replaced, never removed. */
export const teamStates = new Map();

/** Order runs by request id (left when the run ends) and by order id (kept). */
export const runsByRequest = new Map();
export const runsByOrder = new Map();

/** The stored team state of an activity state, or undefined. */
export function teamStateOf(state) {
  return state ? teamStates.get(state.info.key) : undefined;
}

function hasOrders(teamState) {
  return Array.isArray(teamState.orders) && teamState.orders.length > 0;
}

/** "team", "solo" or "connecting" for an activity state. */
export function teamModeOf(state) {
  const teamState = teamStateOf(state);
  if (teamState) {
    // A loop still connecting that already knows a role or orders shows them.
    if (teamState.mode === 'connecting' && (teamState.role != null || hasOrders(teamState))) return 'team';
    return teamState.mode;
  }
  return state && state.teamStart === 'failed' ? 'solo' : 'connecting';
}

/** The activity's role in its team ("leader" or "follower"), or null. */
export function teamRoleOf(state) {
  const teamState = teamStateOf(state);
  return (teamState && teamState.role) ?? null;
}

/** The agent request id of the order this device runs while its run goes on, or null. */
export function runningRequestId(teamState) {
  if (!teamState || !teamState.runningOrderId || teamState.agentRequestId == null) return null;
  const run = runsByOrder.get(teamState.runningOrderId);
  if (run && run.over) return null;
  return teamState.agentRequestId;
}

/** The order run of an agent request id as the event handler takes it ({state, handle}), or null. */
export function teamRunOf(id) {
  const run = runsByRequest.get(id);
  return run ? { state: activities.get(run.activityId) ?? null, handle: run.handle } : null;
}

// Team state in the page, as far as the other parts need it: the map of team
// states, the team mode of an activity and the team runs. Until the team
// panel comes with its own module, every activity works solo and no agent
// run belongs to a team order.

/** Activity id to the latest team state. */
export const teamStates = new Map();

/** Takes a team state as a "team-state" event brings it. */
export function applyTeamState(key, teamState) {
  if (teamState) teamStates.set(key, teamState);
}

/** "team", "solo" or "connecting" for an activity state. */
export function teamModeOf() {
  return 'solo';
}

/** The team run an agent run number belongs to ({state, handle}), or null. */
export function teamRunOf() {
  return null;
}

/** The agent request number of the activity's running team order, or null. */
export function runningOrderRequest() {
  return null;
}

/** Sends a message as a team order of the activity. */
export function sendOrder() {}

/** Lets a message held while team mode was connecting go on. */
export function releaseHeld(state) {
  state.held = null;
}

/** Redraws the team parts of the workspace view. */
export function renderTeam() {}

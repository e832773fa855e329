// Team state in the page, as far as the open sequence needs it: the map of
// team states and the redraw hook. The team panel comes with its own module.

/** Activity id to the latest team state. */
export const teamStates = new Map();

/** Takes a team state as a "team-state" event brings it. */
export function applyTeamState(key, teamState) {
  if (teamState) teamStates.set(key, teamState);
}

/** Lets a message held while team mode was connecting go on. */
export function releaseHeld(state) {
  state.held = null;
}

/** Redraws the team parts of the workspace view. */
export function renderTeam() {}

// The deploy card. For now it keeps the folder the workspace view shows, the
// capture hook it is given at start, and the requests to refresh a folder's
// app status; deploying comes with the card's own module. Tests set
// `window.__orvaneDeployStandIn` to an object before the page starts; the
// capture hook is then put there as `capture`, and every status refresh asked
// is recorded in its `refreshed` list as the folder's `dir`.

const card = { folder: null, capture: () => Promise.resolve(null) };

function standIn() {
  const value = typeof window !== 'undefined' ? window.__orvaneDeployStandIn : null;
  return value && typeof value === 'object' ? value : null;
}

/** The deploy card's folder record of an activity state. */
export function deployFolder(state) {
  return {
    dir: state.info.dir,
    projectId: state.info.projectId,
    activityId: state.info.key,
    title: state.info.activityName,
  };
}

/** Makes a deploy folder record (or none) the card's folder. */
export function showFolder(record) {
  card.folder = record;
}

/** Asks for a fresh app status of a deploy folder record (its code or role changed). */
export function refreshAppStatus(record) {
  const hook = standIn();
  if (hook) (hook.refreshed ||= []).push(record.dir);
}

/** Set-up: `capture(dir)` gives a picture of that folder's app, or null. */
export function startDeploy({ capture }) {
  card.capture = capture;
  const hook = standIn();
  if (hook) hook.capture = capture;
}

// The deploy card. For now it keeps the folder the workspace view shows and
// the capture hook it is given at start; deploying comes with the card's own
// module. Tests of the hook set `window.__orvaneDeployStandIn` to an object
// before the page starts; the hook is then put there as `capture`.

const card = { folder: null, capture: () => Promise.resolve(null) };

/** Makes a deploy folder record (or none) the card's folder. */
export function showFolder(record) {
  card.folder = record;
}

/** Set-up: `capture(dir)` gives a picture of that folder's app, or null. */
export function startDeploy({ capture }) {
  card.capture = capture;
  const standIn = typeof window !== 'undefined' ? window.__orvaneDeployStandIn : null;
  if (standIn && typeof standIn === 'object') standIn.capture = capture;
}

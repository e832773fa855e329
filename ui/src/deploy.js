// The deploy card. For now it only keeps the folder the workspace view shows;
// deploying comes with the card's own module.

const card = { folder: null };

/** Makes a deploy folder record (or none) the card's folder. */
export function showFolder(record) {
  card.folder = record;
}

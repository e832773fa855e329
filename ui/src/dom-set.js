// Writes to the page that happen only when the value differs from what is
// there. Writers that run on timers and events (the preview's checks, the
// team states, the deploy poll) draw through these: a write of the same value
// still counts as a change to the engine, and each change repaints the window,
// which on a computer without a GPU costs a good part of a core.

/** Sets a property of `node` (`textContent`, `title`, `hidden`, `disabled`, `className`, `value`, …) when it differs. */
export function setProp(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

/** Sets the text of `node` when it differs. */
export function setText(node, text) {
  setProp(node, 'textContent', text);
}

/** Sets an attribute of `node` to a text when it differs. */
export function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

// The markup each node was last given here: the engine gives markup back in
// its own spelling, so what was written is compared, not what is read.
const markup = new WeakMap();

/** Sets the inner markup of `node` when it differs from the markup last given it here. */
export function setMarkup(node, html) {
  if (markup.get(node) === html) return;
  markup.set(node, html);
  node.innerHTML = html;
}

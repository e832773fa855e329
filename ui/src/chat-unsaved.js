// A conversation whose file could not be written: told above the chat log,
// where the student looks whatever the mode (a team order's own steps are
// folded away once it is done), until a write of it holds again.
import { currentActivity } from './page-state.js';

const el = document.getElementById('chat-unsaved');

/** Draws the current activity's notice, or hides it. */
export function renderUnsaved() {
  const text = currentActivity()?.unsaved ?? null;
  el.hidden = text === null;
  el.textContent = text ?? '';
}

/** Sets (a text) or clears (null) an activity's notice. */
export function setUnsaved(state, text) {
  if (!state) return;
  state.unsaved = text;
  if (state === currentActivity()) renderUnsaved();
}

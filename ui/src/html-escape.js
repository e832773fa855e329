// Text made safe to put inside HTML, for the few places that build markup
// from strings: a module of its own, so that using it loads nothing else.

/** `text` with &, <, > and " written as entities. */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"]/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[ch]);
}

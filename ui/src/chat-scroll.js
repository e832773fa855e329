// Where the chat log is scrolled. New content follows while the log is at
// (near) its end. When the log's own height changes (the team note, error
// line or wait counter around it, the input growing, the window), a log that
// was at its end before the change is at its end after it, and one the
// student scrolled up stays where it was.
//
// "Before the change" is the at-end flag last taken: on each scroll, on each
// drawing of new content and on each opened or closed section. Between a
// height change and the observer that reports it, the geometry is already
// the new one, so the flag is kept as it was until the observer has run.

const NEAR_END_PX = 80;

const logEl = document.getElementById('chat-log');

// The log's height as last reported by the observer (0 while it is hidden),
// and whether it was at its end as last seen.
const view = { height: 0, atEnd: true };

function atEndNow() {
  return logEl.scrollHeight - logEl.scrollTop - logEl.clientHeight < NEAR_END_PX;
}

// Whether the geometry can be read for the flag: the log shows, at the
// height the observer last reported.
function settled() {
  return view.height > 0 && logEl.clientHeight === view.height;
}

function takeFlag() {
  if (settled()) view.atEnd = atEndNow();
}

/** Whether the log is at (near) its end, so new content should follow; remembered for a later height change. */
export function nearBottom() {
  takeFlag();
  return view.atEnd;
}

export function scrollToBottom() {
  logEl.scrollTop = logEl.scrollHeight;
  view.atEnd = true;
}

function onResize() {
  const height = logEl.clientHeight;
  if (height === view.height) return;
  view.height = height;
  // A hidden log keeps its flag for when it shows again.
  if (!height) return;
  if (view.atEnd) scrollToBottom();
  else takeFlag();
}

/** Starts taking the flag from the student's scrolling and keeping the end in view across height changes. */
export function startLogScroll() {
  logEl.addEventListener('scroll', takeFlag, { passive: true });
  // An opened steps section or tool card grows the content without a scroll;
  // the toggle event does not bubble, so it is caught on its way down.
  logEl.addEventListener('toggle', takeFlag, true);
  new ResizeObserver(onResize).observe(logEl);
}

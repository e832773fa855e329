// The page's side of the command and event bridge.
//
// The program injects a frozen `window.__ORVANE_SHELL__` into the main frame
// before any script of the page runs (see ui/README.md for the contract).
// This module is the only place that touches it: everything else calls
// `invoke`, `listen`, `onDragDrop` and `appVersion` from here.

const NO_BRIDGE = 'bridge not available';

function bridge() {
  return typeof window !== 'undefined' ? window.__ORVANE_SHELL__ : undefined;
}

/** The text of a rejection, whatever shape the bridge gave it. */
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

/**
 * Calls a backend command with one object of camelCase arguments.
 * Resolves with the answer (null for a command without a result); rejects
 * with the error text, always a string.
 */
export async function invoke(name, args = {}) {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  try {
    return await b.invoke(name, args ?? {});
  } catch (e) {
    throw errorText(e);
  }
}

// Handlers are called one after another; one that throws must not stop the
// others or the bridge's delivery loop.
function guarded(handler) {
  return (payload) => {
    try {
      handler(payload);
    } catch (e) {
      console.error(e);
    }
  };
}

/**
 * Follows an event by name: handler(payload). Resolves with a function that
 * stops following; a refused subscription is reported on the console and
 * does not stop the caller's start-up.
 */
export async function listen(event, handler) {
  const b = bridge();
  if (!b) return () => {};
  const deliver = guarded(handler);
  try {
    // The shell hands each listener {event, payload}; the page wants the payload.
    const unlisten = await b.listen(event, (message) => deliver(message ? message.payload : null));
    return typeof unlisten === 'function' ? unlisten : () => {};
  } catch (e) {
    console.error(`listen ${event}: ${errorText(e)}`);
    return () => {};
  }
}

/**
 * Follows the window's file drag and drop: handler({type, paths}) with type
 * "enter", "over", "drop" or "leave" and the dropped files' paths.
 */
export async function onDragDrop(handler) {
  const b = bridge();
  if (!b || typeof b.onDragDrop !== 'function') return () => {};
  const unlisten = await b.onDragDrop(guarded(handler));
  return typeof unlisten === 'function' ? unlisten : () => {};
}

/** The application's version text, from the shell's own query. */
export function appVersion() {
  return invoke('plugin:app|version', {});
}

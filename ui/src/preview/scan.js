// Address rules of the preview card, free of the DOM for node --test:
// finding local server addresses in terminal output and agent text, keeping
// the list of seen addresses, reading a typed address, and resolving the
// agent's page paths against the development server's address.

const MAX_SERVERS = 4;
const TAIL_CHARS = 300;

// CSI: ESC [ parameters, intermediates, one final byte. OSC: ESC ] text,
// ended by BEL or ESC \.
const CONTROL = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const ADDRESS = /\b(https?):\/\/(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\]|\[::\]):([0-9]{2,5})(\/[^\s'"`<>)\]]*)?/g;
const HOSTS = { '0.0.0.0': '127.0.0.1', '[::]': 'localhost' };

/** The text without terminal control sequences. */
export function stripControls(text) {
  return String(text).replace(CONTROL, '');
}

/** Every local server address in a text, in order of appearance. */
export function findAddresses(text) {
  const found = [];
  for (const m of stripControls(text).matchAll(ADDRESS)) {
    const host = HOSTS[m[2]] ?? m[2];
    const path = (m[4] ?? '/').replace(/[.,;:!?]+$/, '') || '/';
    found.push(`${m[1]}://${host}:${m[3]}${path}`);
  }
  return found;
}

/** Whether an address's path has a segment that is exactly "api". */
export function hasApiSegment(address) {
  let path;
  try {
    path = new URL(address).pathname;
  } catch {
    return false;
  }
  return /(^|\/)api(\/|$)/.test(path);
}

/**
 * One scan: `tail` and `servers` before it, the new text and whether it is
 * terminal output. Gives the new `servers` (newest first, at most four),
 * the new `tail` and whether the list changed.
 */
export function scanText({ servers, tail }, text, terminal) {
  let searched = String(text ?? '');
  let nextTail = tail;
  if (terminal) {
    searched = tail + searched;
    nextTail = Array.from(searched).slice(-TAIL_CHARS).join('');
  }
  let list = servers;
  for (const address of findAddresses(searched)) {
    if (hasApiSegment(address) || list[0] === address) continue;
    list = [address, ...list.filter((s) => s !== address)].slice(0, MAX_SERVERS);
  }
  return { servers: list, tail: nextTail, changed: list !== servers };
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * The address a submitted address bar stands for: null for an empty field,
 * the text as typed when it has a scheme, else the text after "http://".
 * A "javascript:" address is refused (`refused` true): in a frame still at
 * about:blank it would run with the page's own origin and reach the bridge.
 */
export function typedAddress(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return { typed: null };
  if (/^javascript:/i.test(trimmed)) return { refused: true };
  return { typed: SCHEME.test(trimmed) ? trimmed : `http://${trimmed}` };
}

/** A page path of the app resolved against the server's address, keeping its base path. */
export function pageAddress(serverUrl, path) {
  return new URL(String(path).replace(/^\//, ''), serverUrl).href;
}

// The preview card: one controller per activity, each with its own frame,
// choosing what the frame shows (the typed address, the managed development
// server, a live local server seen in the terminal or the agent's text, the
// folder's static preview server), the card's controls and empty states,
// and pictures of the previewed page for the agent and the deploy card.
import { invoke, listen } from './bridge.js';
import {
  setAttr, setMarkup, setProp, setText,
} from './dom-set.js';
import { logLine } from './frame.js';
import { emptyStateOf } from './preview/empty.js';
import { pageAddress, scanText, typedAddress } from './preview/scan.js';
import { activityByDir } from './page-state.js';

const CHECK_EVERY_MS = 2000;
const CAPTURE_WAIT_MS = 8000;
const LOAD_WAIT_MS = 8000;
const SETTLE_MS = 1500;

const SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-modals allow-popups '
  + 'allow-popups-to-escape-sandbox allow-downloads allow-pointer-lock';
const ALLOW = 'camera *; microphone *; display-capture *; geolocation *; clipboard-read *; '
  + 'clipboard-write *; fullscreen *; autoplay *; accelerometer *; gyroscope *; magnetometer *; midi *';

const PILL = {
  installing: ['Installing…', 'busy'],
  starting: ['Starting…', 'busy'],
  running: ['Running', 'ok'],
  stopped: ['Stopped', 'off'],
  failed: ['Failed', 'off'],
};

const el = {
  body: document.querySelector('.preview-body'),
  frames: document.getElementById('preview-frames'),
  form: document.getElementById('preview-form'),
  url: document.getElementById('preview-url'),
  reload: document.getElementById('preview-reload'),
  open: document.getElementById('preview-open'),
  dev: document.getElementById('preview-dev'),
  devText: document.getElementById('preview-dev-text'),
  empty: document.getElementById('preview-empty'),
  emptyTitle: document.getElementById('preview-empty-title'),
  emptyBody: document.getElementById('preview-empty-body'),
  log: document.getElementById('preview-log'),
  run: document.getElementById('preview-run'),
  runLabel: document.getElementById('preview-run-label'),
};

const card = {
  controllers: new Set(),
  shown: null,
  visible: () => false,
  runCommand: () => {},
  action: null,
};

function makeFrame() {
  const frame = document.createElement('iframe');
  frame.className = 'preview-frame';
  frame.title = 'Preview';
  frame.setAttribute('sandbox', SANDBOX);
  frame.setAttribute('allow', ALLOW);
  frame.hidden = true;
  el.frames.appendChild(frame);
  return frame;
}

/** A random version-4 UUID (crypto.randomUUID needs a secure context). */
function uuid4() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function delay(ms) {
  return new Promise((resolve) => { setTimeout(resolve, ms); });
}

// The frame's load event or the time limit, whichever comes first.
function loaded(frame, ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      frame.removeEventListener('load', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    frame.addEventListener('load', done);
  });
}

function frameAddress(frame) {
  try {
    return frame.contentWindow.location.href;
  } catch {
    return frame.src;
  }
}

// One capture: its own id, listener and timer; only an answer from this
// frame's window with this id settles it.
function askForPicture(frame) {
  return new Promise((resolve) => {
    const id = uuid4();
    let timer = null;
    const finish = (image, reason) => {
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      resolve({ image, reason });
    };
    function onMessage(e) {
      const data = e.data;
      if (e.source !== frame.contentWindow || !data || data.orvaneCaptured !== id) return;
      const image = typeof data.image === 'string' ? data.image : null;
      finish(image, typeof data.error === 'string' ? data.error : 'no image');
    }
    window.addEventListener('message', onMessage);
    timer = setTimeout(() => finish(null, `no answer in ${CAPTURE_WAIT_MS / 1000} s`), CAPTURE_WAIT_MS);
    if (frame.contentWindow) frame.contentWindow.postMessage({ orvaneCapture: id }, '*');
  });
}

/** A new preview controller for an activity folder, with its hidden frame. */
export function createPreview(dir) {
  const c = {
    dir,
    frame: makeFrame(),
    servers: [],
    typed: null,
    target: null,
    shown: null,
    page: null,
    tail: '',
    checking: false,
    again: false,
    againQuiet: true,
    checked: false,

    managed() {
      return (c.target && c.target.managed) || null;
    },

    runningUrl() {
      const m = c.managed();
      return m && m.status === 'running' && m.url ? m.url : null;
    },

    address() {
      return c.page ?? c.shown ?? '';
    },

    scan(text, terminal = false) {
      const next = scanText(c, text, terminal);
      c.tail = next.tail;
      if (!next.changed) return;
      c.servers = next.servers;
      c.check();
    },

    async choose() {
      const managed = c.managed();
      if (managed) return c.typed ?? c.runningUrl();
      let live = null;
      for (const url of [...c.servers]) {
        let answers = false;
        try {
          answers = (await invoke('preview_probe', { url })) === true;
        } catch {
          answers = false;
        }
        if (answers) {
          live = url;
          break;
        }
      }
      return c.typed ?? live ?? (c.target && c.target.url) ?? null;
    },

    // `quiet`: the 2 s timer's check, which marks the card busy only when
    // another check is asked for meanwhile; the card's marks and texts are
    // written only where they change, so a check that finds all as it was
    // leaves the page untouched.
    async check(quiet = false) {
      if (!quiet && card.shown === c) setAttr(el.body, 'aria-busy', 'true');
      if (c.checking) {
        c.again = true;
        c.againQuiet &&= quiet;
        return;
      }
      c.checking = true;
      try {
        try {
          c.target = await invoke('preview_target', { dir: c.dir });
        } catch {
          c.target = null;
        }
        const choice = await c.choose();
        if (choice !== c.shown) c.load(choice);
        c.checked = true;
      } finally {
        c.checking = false;
        if (card.shown === c) renderCard();
        if (c.again) {
          const again = c.againQuiet;
          c.again = false;
          c.againQuiet = true;
          c.check(again);
        }
      }
    },

    load(address) {
      c.shown = address;
      c.page = address;
      c.frame.src = address ?? 'about:blank';
      logLine(`preview-load ${address ?? '(none)'}`);
    },

    reload() {
      if (c.shown != null) c.frame.src = c.page ?? c.shown;
      c.check();
    },

    go(text) {
      const { typed, refused } = typedAddress(text);
      if (refused) return false;
      c.typed = typed === (c.target && c.target.url) ? null : typed;
      if (c.typed === c.shown) c.reload();
      else c.check();
      return true;
    },

    onPage(address) {
      c.page = address;
      logLine(`preview-page ${address}`);
      if (card.shown === c) renderCard();
    },

    goPath(path) {
      const base = c.runningUrl();
      if (!base) return;
      const address = pageAddress(base, path);
      c.frame.src = address;
      c.page = address;
      logLine(`preview-load ${address}`);
    },

    async capture(loadFirst = false) {
      const url = c.runningUrl();
      if (!url) return null;
      if (loadFirst && (c.page !== url || frameAddress(c.frame) !== url)) {
        const wait = loaded(c.frame, LOAD_WAIT_MS);
        c.load(url);
        await wait;
        await delay(SETTLE_MS);
      }
      const { image, reason } = await askForPicture(c.frame);
      if (image == null) logLine(`preview-capture failed: ${reason} (${url})`);
      return image;
    },

    async restart() {
      try {
        await invoke('dev_restart', { dir: c.dir });
      } catch {
        // The check shows the server's state.
      }
      c.check();
    },

    emptyState() {
      return emptyStateOf(c);
    },
  };
  card.controllers.add(c);
  return c;
}

function renderCard() {
  const c = card.shown;
  setAttr(el.body, 'aria-busy', String(Boolean(c && c.checking)));
  const address = c ? c.address() : '';
  if (document.activeElement !== el.url) setProp(el.url, 'value', address);
  setProp(el.url, 'disabled', !c);
  setProp(el.reload, 'disabled', !address);
  setProp(el.open, 'disabled', !/^https?:/.test(address));

  const managed = c && c.managed();
  setProp(el.dev, 'hidden', !managed);
  if (managed) {
    const [text, cls] = PILL[managed.status] ?? [String(managed.status ?? ''), 'off'];
    setProp(el.dev, 'className', `preview-dev dev-pill ${cls}`);
    setText(el.devText, text);
  }

  const empty = c ? c.emptyState() : null;
  setProp(el.empty, 'hidden', !empty);
  for (const frame of el.frames.children) setProp(frame, 'hidden', !c || frame !== c.frame || Boolean(empty));
  card.action = null;
  if (!empty) return;
  setText(el.emptyTitle, empty.title);
  setMarkup(el.emptyBody, empty.body);
  setProp(el.log, 'hidden', empty.log.length === 0);
  const log = empty.log.join('\n');
  if (el.log.textContent !== log) {
    el.log.textContent = log;
    el.log.scrollTop = el.log.scrollHeight;
  }
  setProp(el.run, 'hidden', !empty.action);
  if (empty.action) {
    setText(el.runLabel, empty.action.label);
    el.runLabel.classList.toggle('mono', empty.action.mono);
    const { kind, command } = empty.action;
    card.action = kind === 'restart' ? () => c.restart() : () => card.runCommand(command);
  }
}

/** Makes a controller (or none) the shown preview; it checks at once. */
export function showPreview(controller) {
  card.shown = controller;
  renderCard();
  if (controller) controller.check();
}

/**
 * A picture of the app of the activity whose folder is `dir`, with the
 * development server's address loaded first, for the deploy card; null when
 * no activity of that folder is open or the page gave none.
 */
export function captureFolder(dir) {
  const state = activityByDir(dir);
  return state ? state.preview.capture(true) : Promise.resolve(null);
}

function putAddressBack() {
  el.url.value = card.shown ? card.shown.address() : '';
  el.url.blur();
}

function checkShown(quiet) {
  if (card.shown && card.visible() && document.visibilityState === 'visible') card.shown.check(quiet);
}

/**
 * Installs the card's controls, its 2 s timer and its listeners.
 * `visible()` says whether the card is on screen; `runCommand(line)` types a
 * line into the current activity's terminal.
 */
export function startPreview({ visible, runCommand }) {
  card.visible = visible;
  card.runCommand = runCommand;
  el.form.addEventListener('submit', (e) => {
    // The address bar never navigates the page itself.
    e.preventDefault();
    if (!card.shown) return;
    // A refused address is handled as Escape: the field shows the address again.
    if (!card.shown.go(el.url.value)) putAddressBack();
    else el.url.blur();
  });
  el.url.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') putAddressBack();
  });
  el.url.addEventListener('focus', () => el.url.select());
  el.reload.addEventListener('click', () => card.shown && card.shown.reload());
  el.open.addEventListener('click', () => {
    const address = card.shown ? card.shown.address() : '';
    if (address) invoke('open_link', { url: address }).catch(() => {});
  });
  el.run.addEventListener('click', () => card.action && card.action());
  el.dev.addEventListener('click', () => card.shown && card.shown.restart());
  window.addEventListener('message', (e) => {
    const data = e.data;
    if (!data || typeof data.orvanePreview !== 'string') return;
    for (const c of card.controllers) if (c.frame.contentWindow === e.source) c.onPage(data.orvanePreview);
  });
  setInterval(() => checkShown(true), CHECK_EVERY_MS);
  document.addEventListener('visibilitychange', () => checkShown(false));
  listen('dev-state', (dir) => {
    for (const c of card.controllers) if (c.dir === dir) c.check();
  });
}


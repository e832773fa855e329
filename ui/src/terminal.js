// The terminal drawer: each activity's emulator and its shell, started the
// first time the drawer shows it; output routed by shell id (output that
// comes before the spawn's answer waits in a bounded buffer), the exit and
// failure lines, sizing, the drawer flag and the quick commands. The
// emulator library loads the first time a terminal is shown.
import { errorText, invoke, listen } from './bridge.js';
import { notice } from './frame.js';
import { currentActivity, renderWorkspace } from './page-state.js';
import { createInput } from './terminal-input.js';

const EARLY_OUTPUT_MAX = 500;
const ENDED_TEXT = '터미널이 이미 종료되었어요';
const FONT_FAMILY = 'D2Coding, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

const THEME = {
  background: '#ffffff', foreground: '#0f172a', cursor: '#0f172a', cursorAccent: '#ffffff',
  selectionBackground: '#bae6fd', black: '#0f172a', red: '#b91c1c', green: '#15803d',
  yellow: '#a16207', blue: '#1d4ed8', magenta: '#a21caf', cyan: '#0e7490', white: '#64748b',
  brightBlack: '#475569', brightRed: '#dc2626', brightGreen: '#16a34a', brightYellow: '#ca8a04',
  brightBlue: '#2563eb', brightMagenta: '#c026d3', brightCyan: '#0891b2', brightWhite: '#94a3b8',
};

const EXIT_LINE = '\r\n\x1b[90m[터미널이 종료되었습니다 · Terminal을 다시 열면 새로 시작해요]\x1b[0m\r\n';

const el = {
  terminals: document.getElementById('terminals'),
  workspaceView: document.getElementById('workspace-view'),
};

// The face is large (Hangul included): it is asked for with the emulator, the
// first time a terminal is shown, not while the window starts. A failed load
// counts as loaded.
let fontReady = null;

function loadFont() {
  fontReady ??= document.fonts.load('13px D2Coding').catch(() => {});
  return fontReady;
}

const drawer = {
  open: false,
  /** Shell id to activity state, from the spawn's answer until the exit. */
  shells: new Map(),
  /** "pty-output" payloads of ids not known yet, in arrival order. */
  early: [],
};

export function terminalOpen() {
  return drawer.open;
}

let emulatorLibrary = null;

function loadEmulator() {
  emulatorLibrary ??= Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit')]).then(
    ([xterm, fitAddon]) => ({ Terminal: xterm.Terminal, FitAddon: fitAddon.FitAddon }),
    (e) => {
      emulatorLibrary = null;  // tried again at the next opening
      throw e;
    },
  );
  return emulatorLibrary;
}

/**
 * An activity's terminal: its host element now, its emulator and fit add-on
 * (`term`, `fit`) once it is first shown.
 */
export function createTerminal() {
  const host = document.createElement('div');
  host.className = 'term-host';
  host.hidden = true;
  el.terminals.appendChild(host);
  return { term: null, fit: null, el: host };
}

// The activity's input on its way to its shell, in order, a paste whole or
// refused whole (terminal-input.js). A refusal is shown in the terminal once,
// and in the top bar until the next key: a tab clicked while a paste is read
// from the clipboard hides the terminal before it draws the line.
function inputOf(state) {
  state.input ??= createInput(
    (data, more) => (state.ptyId === null ? null : invoke('pty_write', more > 0 ? { id: state.ptyId, data, more } : { id: state.ptyId, data })),
    (e) => {
      const text = `입력을 보내지 못했어요: ${refusalText(e)}`;
      notice('terminal', text);
      state.term?.write(`\r\n\x1b[31m${text}\x1b[0m\r\n`);
    },
  );
  return state.input;
}

// The shell already ended (a pasted "exit" that ran before the rest).
function refusalText(e) {
  const text = errorText(e);
  return text === 'no such terminal' ? ENDED_TEXT : text;
}

function deliver(state, data) {
  state.term.write(data);
  state.preview.scan(data, true);
}

// Makes the activity's emulator (after its library and the font have
// loaded) and attaches it to its host; keys typed before the shell has
// started are dropped, not queued.
function attach(state) {
  state.attaching ??= Promise.all([loadEmulator(), loadFont()]).then(([library]) => {
    const term = new library.Terminal({ fontFamily: FONT_FAMILY, fontSize: 13, cursorBlink: true, theme: THEME });
    const fit = new library.FitAddon();
    term.loadAddon(fit);
    term.onData((data) => {
      notice('terminal', null);
      if (state.ptyId !== null) inputOf(state).write(data);
    });
    state.term = term;
    state.fit = fit;
    term.open(state.el);
    // The emulator reads a paste from the event itself but lets the window
    // insert it into its hidden text field too: megabytes laid out there
    // held the page for many seconds. Only the emulator takes it.
    state.el.addEventListener('paste', (e) => e.preventDefault(), true);
  }, (e) => {
    state.attaching = null;
    throw e;
  });
  return state.attaching;
}

function fitQuietly(state) {
  try {
    state.fit.fit();
  } catch {
    // A host without a size yet; the next rendering fits it.
  }
}

async function spawn(state) {
  try {
    const id = await invoke('pty_spawn', { cols: state.term.cols, rows: state.term.rows, workspace: state.info.dir });
    if (typeof id !== 'number') throw new Error('no terminal id');
    state.ptyId = id;
    drawer.shells.set(id, state);
    const others = [];
    for (const payload of drawer.early) {
      if (payload.id === id) deliver(state, payload.data);
      else others.push(payload);
    }
    drawer.early = others;
  } catch (e) {
    state.term.write(`\r\n\x1b[31m터미널을 시작하지 못했어요: ${errorText(e)}\x1b[0m\r\n`);
  }
}

/**
 * Attaches the activity's emulator, fits it and makes sure a shell runs for
 * it; a spawn already under way is waited for, never doubled.
 */
export async function openTerminal(state) {
  await attach(state);
  fitQuietly(state);
  if (state.ptyId !== null) return;
  if (!state.spawning) state.spawning = spawn(state).finally(() => { state.spawning = null; });
  await state.spawning;
}

/** Fits the current activity's emulator and tells the backend its size. */
export function fitTerminal() {
  const state = currentActivity();
  if (el.workspaceView.hidden || !state || !drawer.open || !state.term || !state.term.element) return;
  fitQuietly(state);
  if (state.ptyId !== null) {
    invoke('pty_resize', { id: state.ptyId, cols: state.term.cols, rows: state.term.rows }).catch(() => {});
  }
}

/** Opens or closes the drawer; opening focuses the current terminal. */
export function setTerminalOpen(open) {
  drawer.open = open;
  renderWorkspace();
  const state = currentActivity();
  if (open && state) attach(state).then(() => requestAnimationFrame(() => state.term.focus()), () => {});
}

/** Types a command line into the current activity's terminal, opening the drawer first. */
export async function runInTerminal(line) {
  const state = currentActivity();
  if (!state) return;
  if (!drawer.open) setTerminalOpen(true);
  await openTerminal(state);
  if (state.ptyId !== null) inputOf(state).write(`${line}\r`);
  state.term.focus();
}

function onOutput(payload) {
  if (!payload) return;
  const state = drawer.shells.get(payload.id);
  if (state) deliver(state, typeof payload.data === 'string' ? payload.data : '');
  else if (drawer.early.length < EARLY_OUTPUT_MAX) drawer.early.push(payload);
}

function onExit(id) {
  const state = drawer.shells.get(id);
  if (!state) return;
  drawer.shells.delete(id);
  state.ptyId = null;
  state.term.write(EXIT_LINE);
}

/** Installs the drawer's buttons and its output, exit and resize handlers. */
export function startTerminal() {
  document.getElementById('toggle-terminal').addEventListener('click', () => setTerminalOpen(!drawer.open));
  document.getElementById('close-terminal').addEventListener('click', () => setTerminalOpen(false));
  for (const button of document.querySelectorAll('#terminal-drawer [data-cmd]')) {
    button.addEventListener('click', () => runInTerminal(button.dataset.cmd));
  }
  window.addEventListener('resize', fitTerminal);
  listen('pty-output', onOutput);
  listen('pty-exit', onExit);
}

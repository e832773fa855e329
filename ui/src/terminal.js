// The terminal drawer, as far as the workspace view needs it: each
// activity's emulator and host, and the drawer flag. Starting the shell and
// the drawer's controls come with the terminal's own module.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';

const THEME = {
  background: '#ffffff', foreground: '#0f172a', cursor: '#0f172a', cursorAccent: '#ffffff',
  selectionBackground: '#bae6fd', black: '#0f172a', red: '#b91c1c', green: '#15803d',
  yellow: '#a16207', blue: '#1d4ed8', magenta: '#a21caf', cyan: '#0e7490', white: '#64748b',
  brightBlack: '#475569', brightRed: '#dc2626', brightGreen: '#16a34a',
};

const terminalsEl = document.getElementById('terminals');

const drawer = { open: false };

export function terminalOpen() {
  return drawer.open;
}

/** A new emulator with its fit add-on and its (not yet attached) host element. */
export function createTerminal() {
  const el = document.createElement('div');
  el.className = 'term-host';
  el.hidden = true;
  terminalsEl.appendChild(el);
  const term = new Terminal({
    fontFamily: 'D2Coding, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
    fontSize: 13,
    cursorBlink: true,
    theme: THEME,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  return { term, fit, el };
}

/** Attaches the activity's emulator to its host the first time it is shown. */
export function openTerminal(state) {
  if (state.termOpened) return;
  state.term.open(state.el);
  state.termOpened = true;
}

export function fitTerminal(state) {
  if (!state.termOpened) return;
  try {
    state.fit.fit();
  } catch {
    // A hidden host has no size yet; the next rendering fits it.
  }
}

/** Opens or closes the drawer and redraws the workspace view. */
export function setTerminalOpen(open, renderWorkspace) {
  drawer.open = open;
  renderWorkspace();
}

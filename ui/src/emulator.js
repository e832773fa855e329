// The terminal emulator, its fit add-on and its style sheet: one chunk,
// loaded when a terminal is first shown.
import '@xterm/xterm/css/xterm.css';

export { Terminal } from '@xterm/xterm';
export { FitAddon } from '@xterm/addon-fit';

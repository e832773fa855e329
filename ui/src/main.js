// The page's entry: library and page styles, icons, the frame's start-up,
// the workspace view, the chat and the drawer's toggle.
import 'katex/dist/katex.min.css';
import '@xterm/xterm/css/xterm.css';
import 'highlight.js/styles/github.css';
import './style.css';
import { handleAgentEvent } from './agent-events.js';
import { listen } from './bridge.js';
import { startChatInput } from './chat-input.js';
import { startChatLog } from './chat.js';
import { startFrame } from './frame.js';
import { applyIcons } from './icons.js';
import { setTerminalOpen, terminalOpen } from './terminal.js';
import { openSequence, renderWorkspace } from './workspace.js';

applyIcons(document);

document.getElementById('toggle-terminal').addEventListener('click', () => setTerminalOpen(!terminalOpen(), renderWorkspace));
document.getElementById('close-terminal').addEventListener('click', () => setTerminalOpen(false, renderWorkspace));
startChatLog();
startChatInput();

listen('agent', handleAgentEvent);
startFrame({ renderWorkspace, openSequence });

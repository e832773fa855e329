// The page's start, run by main.js once the page has first been painted:
// icons, the frame's start-up, the workspace view, the chat, the preview
// and deploy cards, the terminal drawer and team mode.
import { handleAgentEvent } from './agent-events.js';
import { startAttachments } from './attachments.js';
import { listen } from './bridge.js';
import { sendThroughChannel, startChatInput } from './chat-input.js';
import { startLogScroll } from './chat-scroll.js';
import { startChatLog } from './chat.js';
import { startDeploy } from './deploy.js';
import { startFrame } from './frame.js';
import { applyIcons } from './icons.js';
import { connectPage } from './page-state.js';
import { captureFolder, startPreview } from './preview.js';
import { renderChrome, startTeamChrome } from './team/chrome.js';
import { startOrderList } from './team/orders.js';
import { applyTeamState } from './team/state.js';
import { runInTerminal, startTerminal } from './terminal.js';
import { openSequence, renderWorkspace } from './workspace.js';

applyIcons(document);

connectPage({
  renderChrome, renderWorkspace, sendThroughChannel, startOrderList,
});

const workspaceView = document.getElementById('workspace-view');
const workspaceOpen = document.getElementById('workspace-open');

startTerminal();
startPreview({ visible: () => !workspaceView.hidden && !workspaceOpen.hidden, runCommand: runInTerminal });
startDeploy({ capture: captureFolder });
startChatLog();
startLogScroll();
startChatInput();
startAttachments();
startTeamChrome();

listen('agent', handleAgentEvent);
listen('team-state', applyTeamState);
startFrame({ renderWorkspace, openSequence });

// The chat card, as far as the workspace view needs it: turning a restored
// conversation into entries and drawing the log. The full chat (events,
// sending, modes, attachments) comes with its own modules.
import { markdownHtml } from './markdown.js';

const logEl = document.getElementById('chat-log');

/** Chat entries from stored chat-completions messages. */
export function historyToChat(messages) {
  const chat = [];
  for (const m of messages) {
    const content = typeof m.content === 'string' ? m.content : '';
    if (m.role === 'user' && !content.startsWith('[Orvane]')) chat.push({ role: 'user', text: content });
    else if (m.role === 'assistant' && content.trim()) chat.push({ role: 'assistant', text: content });
  }
  return chat;
}

/** Draws the log of an activity from its entries. */
export function renderChat(state) {
  const rows = (state ? state.chat : []).map((entry) => {
    const row = document.createElement('div');
    row.className = `msg-row ${entry.role}`;
    const msg = document.createElement('div');
    msg.className = 'msg';
    if (entry.role === 'assistant') msg.innerHTML = markdownHtml(entry.text);
    else msg.textContent = entry.text;
    row.appendChild(msg);
    return row;
  });
  logEl.replaceChildren(...rows);
}

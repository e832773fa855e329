// Chat Markdown to safe HTML: markdown-core's HTML through DOMPurify, last,
// so nothing the model writes (or math and code produce) escapes the rules.
import DOMPurify from 'dompurify';
import { markdownToHtml } from './markdown-core.js';

const SANITIZE = {
  USE_PROFILES: { html: true, svg: true },
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'img', 'picture', 'video', 'audio', 'iframe', 'object', 'embed'],
  FORBID_ATTR: ['srcset', 'action', 'formaction'],
};

/** The sanitised HTML of a Markdown text. */
export function markdownHtml(text) {
  return DOMPurify.sanitize(markdownToHtml(text), SANITIZE);
}

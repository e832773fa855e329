// Markdown of the chat to safe HTML: marked for the text, KaTeX for $$ math,
// highlight.js for code blocks, DOMPurify over the whole result.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
import katex from 'katex';
import { Marked } from 'marked';

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }) {
      const language = lang && hljs.getLanguage(lang) ? lang : null;
      const html = language
        ? hljs.highlight(text, { language }).value
        : hljs.highlightAuto(text).value;
      return `<pre><code class="hljs">${html}</code></pre>`;
    },
  },
});

function renderMath(text) {
  return text.replace(/\$\$([\s\S]+?)\$\$/g, (_, tex) => {
    try {
      return `<div class="math-block">${katex.renderToString(tex, { displayMode: true, throwOnError: false })}</div>`;
    } catch {
      return _;
    }
  });
}

/** The sanitised HTML of a Markdown text. */
export function markdownHtml(text) {
  return DOMPurify.sanitize(marked.parse(renderMath(String(text ?? ''))));
}

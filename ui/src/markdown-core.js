// Chat Markdown to HTML, before sanitising: marked with GitHub-flavoured
// Markdown and line breaks, the CJK-friendly emphasis rule, the math
// extensions, and highlight.js with exactly the languages (and aliases) the
// chat knows. markdown.js sanitises the result; this half needs no page, so
// node --test checks it.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import css from 'highlight.js/lib/languages/css';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import plaintext from 'highlight.js/lib/languages/plaintext';
import python from 'highlight.js/lib/languages/python';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { Marked } from 'marked';
import markedCjkFriendly from 'marked-cjk-friendly';
import { escapeHtml } from './html-escape.js';
import { mathExtensions } from './math.js';

const LANGUAGES = {
  bash: [bash, ['sh', 'shell', 'zsh', 'console']],
  c: [c, []],
  cpp: [cpp, []],
  css: [css, []],
  java: [java, []],
  javascript: [javascript, ['js', 'jsx', 'mjs']],
  json: [json, []],
  markdown: [markdown, ['md']],
  plaintext: [plaintext, ['text', 'txt']],
  python: [python, ['py']],
  sql: [sql, []],
  typescript: [typescript, ['ts', 'tsx']],
  xml: [xml, ['html', 'svg']],
  yaml: [yaml, ['yml']],
};

// The definitions bring aliases of their own; only ours count, so a fence
// word outside the table is shown plain whatever highlight.js would guess.
const highlighter = hljs.newInstance();
for (const [name, [definition, aliases]] of Object.entries(LANGUAGES)) {
  highlighter.registerLanguage(name, (h) => ({ ...definition(h), aliases: [] }));
  highlighter.registerAliases(aliases, { languageName: name });
}

/** The language a fence word stands for (its name or an alias), or null. */
export function languageOf(word) {
  for (const [name, [, aliases]] of Object.entries(LANGUAGES)) {
    if (word === name || aliases.includes(word)) return name;
  }
  return null;
}

/** Escapes &, <, > and the double quotation mark. */
export { escapeHtml };

/** The `pre` of a fenced or indented code block. */
export function codeHtml(code, info) {
  const word = String(info ?? '').trim().split(/\s+/)[0].toLowerCase();
  if (languageOf(word)) {
    const html = highlighter.highlight(code, { language: word, ignoreIllegals: true }).value;
    return `<pre><code class="hljs language-${escapeHtml(word)}">${html}</code></pre>`;
  }
  return `<pre><code class="hljs">${escapeHtml(code)}</code></pre>`;
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  extensions: mathExtensions,
  renderer: {
    code({ text, lang }) {
      return codeHtml(text, lang);
    },
  },
});
// Emphasis that closes after a punctuation mark followed by Hangul, Kana or
// Han (`**"제목"**으로`), as models write it in Korean replies; text without
// such characters is parsed exactly as GitHub-flavoured Markdown.
marked.use(markedCjkFriendly());

/** The HTML of a chat Markdown text, not yet sanitised. */
export function markdownToHtml(text) {
  return marked.parse(String(text ?? ''));
}

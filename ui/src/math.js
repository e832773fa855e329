// TeX math in chat Markdown: the delimiter rules as marked extensions. The
// scanners are plain functions over text so that node --test can check the
// rules without a page; `typeset` turns a match into KaTeX's HTML.
import katex from 'katex';

const KATEX_OPTIONS = { throwOnError: false, output: 'html', strict: 'ignore', trust: false };

/** KaTeX's HTML of a TeX text; errors are drawn in place, never thrown. */
export function typeset(tex, displayMode) {
  return katex.renderToString(tex, { ...KATEX_OPTIONS, displayMode });
}

// Where a closing delimiter counts for a block: followed only by blanks up
// to the end of its line or of the text.
function closesLine(src, at) {
  for (let i = at; i < src.length; i++) {
    if (src[i] === '\n') return i + 1;
    if (src[i] !== ' ' && src[i] !== '\t') return -1;
  }
  return src.length;
}

/**
 * A math block at the start of `src`: a line beginning, after at most three
 * blanks, with "$$" or "\[", up to the first closing "$$" (or "\]") that
 * ends its line. Gives {raw, tex} (tex trimmed) or null.
 */
export function scanMathBlock(src) {
  const open = /^ {0,3}(\$\$|\\\[)/.exec(src);
  if (!open) return null;
  const close = open[1] === '$$' ? '$$' : '\\]';
  const bodyStart = open[0].length;
  for (let at = src.indexOf(close, bodyStart); at >= 0; at = src.indexOf(close, at + 1)) {
    const end = closesLine(src, at + close.length);
    if (end >= 0) return { raw: src.slice(0, end), tex: src.slice(bodyStart, at).trim() };
  }
  return null;
}

/**
 * Inline math at the start of `src`: "$$…$$" (display, trimmed), "\(…\)"
 * (inline, trimmed) or "$…$" (inline, as written) under the dollar rules.
 * Gives {raw, tex, display} or null.
 */
export function scanMathInline(src) {
  if (src.startsWith('$$')) {
    const at = src.indexOf('$$', 2);
    if (at < 0) return null;
    return { raw: src.slice(0, at + 2), tex: src.slice(2, at).trim(), display: true };
  }
  if (src.startsWith('\\(')) {
    const at = src.indexOf('\\)', 2);
    if (at < 0) return null;
    return { raw: src.slice(0, at + 2), tex: src.slice(2, at).trim(), display: false };
  }
  if (!src.startsWith('$')) return null;
  const first = src[1];
  if (first === undefined || first === '$' || /\s/.test(first)) return null;
  for (let i = 1; i < src.length; i++) {
    const c = src[i];
    if (c === '\n') return null;
    if (c === '\\') {
      i++;
      continue;
    }
    if (c !== '$') continue;
    // The first unescaped "$" is the only candidate: the text may hold no other.
    if (/\s/.test(src[i - 1]) || /[0-9]/.test(src[i + 1] ?? '')) return null;
    return { raw: src.slice(0, i + 1), tex: src.slice(1, i), display: false };
  }
  return null;
}

// Where inline math may start, so marked stops its plain text there.
function inlineStart(src) {
  const m = /\$|\\\(/.exec(src);
  return m ? m.index : undefined;
}

/** The marked extensions for math blocks and inline math. */
export const mathExtensions = [
  {
    name: 'mathBlock',
    level: 'block',
    start(src) {
      const m = /^ {0,3}(\$\$|\\\[)/m.exec(src);
      return m ? m.index : undefined;
    },
    tokenizer(src) {
      const found = scanMathBlock(src);
      return found ? { type: 'mathBlock', raw: found.raw, tex: found.tex } : undefined;
    },
    renderer(token) {
      return `<div class="math-block">${typeset(token.tex, true)}</div>`;
    },
  },
  {
    name: 'mathInline',
    level: 'inline',
    start: inlineStart,
    tokenizer(src) {
      const found = scanMathInline(src);
      return found ? { type: 'mathInline', raw: found.raw, tex: found.tex, display: found.display } : undefined;
    },
    renderer(token) {
      return typeset(token.tex, token.display);
    },
  },
];

// The page's entry: the style sheet, and the page's start once the page has
// first been painted. The window shows nothing of the page until it has
// painted, and whatever runs or loads before then holds that back: the
// page's script (the start and its panels) waits for the first paint; the
// bar does not need it. The terminal face loads with the first terminal.
import 'katex/dist/katex.min.css';
import '@xterm/xterm/css/xterm.css';
import 'highlight.js/styles/github.css';
import './style.css';

// Only a view that paints nothing (hidden at start) waits this long; a
// loaded machine can take a second or two to the first paint.
const LATEST_MS = 5000;

function afterFirstPaint() {
  return new Promise((resolve) => {
    setTimeout(resolve, LATEST_MS);
    if (!PerformanceObserver.supportedEntryTypes?.includes('paint')) {
      window.addEventListener('load', () => requestAnimationFrame(() => setTimeout(resolve, 0)), { once: true });
      return;
    }
    const observer = new PerformanceObserver(() => {
      observer.disconnect();
      resolve();
    });
    observer.observe({ type: 'paint', buffered: true });
  });
}

// Nothing may navigate the page itself: every form's submit belongs to its
// own handler, and a form without one still stays where it is.
document.addEventListener('submit', (e) => e.preventDefault(), true);

afterFirstPaint().then(() => import('./start.js'));

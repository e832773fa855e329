// The page's entry: the style sheet, and the page's start once the page's
// first frame is on its way to the screen. The window shows nothing of the
// page until then, and the start (its script's load and parse, the bridge
// calls it makes) would hold that frame back, in the view and in the window
// alike. The bar does not need the start. The terminal face loads with the
// first terminal.
import 'katex/dist/katex.min.css';
import '@xterm/xterm/css/xterm.css';
import 'highlight.js/styles/github.css';
import './style.css';

// Only a view that paints nothing (hidden at start) waits this long; a
// loaded machine can take a second or two to the first paint.
const LATEST_MS = 5000;

// Two animation frames: the one that follows the first paint has begun,
// so the first paint's frame has been handed on.
function afterTwoFrames(resolve) {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
}

function afterFirstFrame() {
  return new Promise((resolve) => {
    // Also bounds a view whose frames never come (hidden at start).
    setTimeout(resolve, LATEST_MS);
    if (!PerformanceObserver.supportedEntryTypes?.includes('paint')) {
      window.addEventListener('load', () => afterTwoFrames(resolve), { once: true });
      return;
    }
    const observer = new PerformanceObserver(() => {
      observer.disconnect();
      afterTwoFrames(resolve);
    });
    observer.observe({ type: 'paint', buffered: true });
  });
}

// While the page is hidden (its window minimised or hidden) every animation
// pauses (the style sheet's `.page-hidden` rule): nothing may keep the window
// drawing while nobody sees it.
function markHidden() {
  document.documentElement.classList.toggle('page-hidden', document.visibilityState !== 'visible');
}
document.addEventListener('visibilitychange', markHidden);
markHidden();

// Nothing may navigate the page itself: every form's submit belongs to its
// own handler, and a form without one still stays where it is.
document.addEventListener('submit', (e) => e.preventDefault(), true);

afterFirstFrame().then(() => import('./start.js'));

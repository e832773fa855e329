"""A page for the window tests that the embedded UI shows in a frame, as the
preview card does with the student's app: it tells the page it loaded, tries
the command bridge directly, and posts both outcomes to its parent."""


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>preview frame</title></head>
<body><p id="frame">preview frame</p>
<script>
(async () => {
  const report = { loaded: true, shell: typeof window.__ORVANE_SHELL__, bridge: 'absent' };
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.orvane) {
    try {
      await handlers.orvane.postMessage({ token: 'guess', name: 'log_ui_event',
                                          args: JSON.stringify({ message: 'from-preview-frame' }) });
      report.bridge = 'answered';
    } catch (e) {
      report.bridge = 'rejected: ' + (e && e.message !== undefined ? e.message : String(e));
    }
  }
  window.parent.postMessage({ orvaneFrameReport: report }, '*');
})();
</script></body></html>
"""


def register(router):
    router.get("/gui/preview-frame",
               lambda request: {"headers": {"Content-Type": "text/html; charset=utf-8"}, "body": PAGE})

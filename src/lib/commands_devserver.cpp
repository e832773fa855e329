// Dev server and preview: the commands whose bodies live in devserver/ and
// preview/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file.
#include "lib/commands.h"

#include "devserver/commands.h"
#include "devserver/state.h"
#include "preview/probe.h"
#include "preview/state.h"
#include "preview/target.h"

namespace orvane::lib::commands {

// devserver/commands.h: starts the activity's development server when it
// has none; answers DevInfo or null.
Answer dev_ensure(const Call& call) {
  auto dev_state = TRY(call.state<devserver::DevState>("DevState"));
  auto dir = TRY(call.text("dir"));
  return devserver::dev_ensure(call.app(), *dev_state, dir);
}

// devserver/commands.h: restarts the activity's development server, or
// starts it; answers DevInfo or null.
Answer dev_restart(const Call& call) {
  auto dev_state = TRY(call.state<devserver::DevState>("DevState"));
  auto dir = TRY(call.text("dir"));
  return devserver::dev_restart(call.app(), *dev_state, dir);
}

Answer dev_deps_arguments(const Call& call) {
  (void)TRY(call.state<devserver::DevState>("DevState"));
  (void)TRY(call.text("dir"));
  return nullptr;
}

// devserver/commands.h: activity::activity_dir, then restarts a settled
// server whose packages need installing (devserver::needs_install, which
// reads the folder); answers null. dev_deps' slow part.
Answer dev_deps(const Call& call) {
  auto dev_state = TRY(call.state<devserver::DevState>("DevState"));
  auto dir = TRY(call.text("dir"));
  return devserver::dev_deps(*dev_state, dir);
}

// preview/target.h: chooses what the preview shows and starts or re-points
// the folder's preview server; answers PreviewTarget.
Answer preview_target(const Call& call) {
  auto preview_state = TRY(call.state<preview::PreviewState>("PreviewState"));
  auto dev_state = TRY(call.state<devserver::DevState>("DevState"));
  auto dir = TRY(call.text("dir"));
  return preview::preview_target(*preview_state, *dev_state, dir);
}

// preview/probe.h: whether a local address accepts a connection; answers a
// boolean.
Answer preview_probe(const Call& call) {
  auto url = TRY(call.text("url"));
  return preview::preview_probe(url);
}

}  // namespace orvane::lib::commands

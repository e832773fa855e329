// Terminal: the commands whose bodies live in pty/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include "pty/sessions.h"
#include "pty/state.h"

namespace orvane::lib::commands {

// Opens a terminal running the student's shell in the folder; answers its id.
Answer pty_spawn(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto cols = TRY(call.u16("cols"));
  auto rows = TRY(call.u16("rows"));
  auto workspace = TRY(call.text("workspace"));
  return ordered_json(TRY(pty::spawn(call.app(), pty_state, cols, rows, workspace)));
}

// Queues input for a terminal; answers null at once.
Answer pty_write(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  auto data = TRY(call.text("data"));
  TRY_STATUS(pty::write(*pty_state, id, std::move(data)));
  return ordered_json(nullptr);
}

// Resizes a terminal; answers null.
Answer pty_resize(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  auto cols = TRY(call.u16("cols"));
  auto rows = TRY(call.u16("rows"));
  TRY_STATUS(pty::resize(*pty_state, id, cols, rows));
  return ordered_json(nullptr);
}

// Ends a terminal: removes it from the map and kills its shell; its reader
// then sends "pty-exit". Answers null, also when no terminal has that id.
Answer pty_kill(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  pty::kill(*pty_state, id);
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands

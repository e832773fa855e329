// Terminal: the commands whose bodies live in pty/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file.
#include "lib/commands.h"

#include "pty/sessions.h"
#include "pty/state.h"

namespace orvane::lib::commands {

// pty/sessions.h: opens a terminal running the student's shell in the
// folder; answers its id.
Answer pty_spawn(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto cols = TRY(call.u16("cols"));
  auto rows = TRY(call.u16("rows"));
  auto workspace = TRY(call.text("workspace"));
  return ordered_json(TRY(pty::spawn(call.app(), pty_state, cols, rows, workspace)));
}

// pty/sessions.h: queues input for a terminal (up to its bound), holding
// room for `more` bytes of the same input still to come (absent: none);
// answers null at once.
Answer pty_write(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  auto data = TRY(call.text("data"));
  const std::uint32_t more = call.arguments().contains("more") ? TRY(call.u32("more")) : 0;
  return answer_null(pty::write(*pty_state, id, std::move(data), more));
}

// pty/sessions.h: resizes a terminal; answers null.
Answer pty_resize(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  auto cols = TRY(call.u16("cols"));
  auto rows = TRY(call.u16("rows"));
  return answer_null(pty::resize(*pty_state, id, cols, rows));
}

// pty/sessions.h: ends a terminal: removes it from the map and kills its
// shell; its reader then sends "pty-exit". Answers null, also when no
// terminal has that id.
Answer pty_kill(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  pty::close_terminal(*pty_state, id);
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands

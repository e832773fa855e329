// Terminal: the commands whose bodies live in pty/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include <memory>
#include <mutex>

#include "pty/state.h"

namespace orvane::lib::commands {

// Opens a terminal running the student's shell in the folder; answers its id.
Answer pty_spawn(const Call& call) {
  [[maybe_unused]] auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  [[maybe_unused]] auto cols = TRY(call.u16("cols"));
  [[maybe_unused]] auto rows = TRY(call.u16("rows"));
  [[maybe_unused]] auto workspace = TRY(call.text("workspace"));
  return not_available(call);
}

// Writes input to a terminal; answers null.
Answer pty_write(const Call& call) {
  [[maybe_unused]] auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  [[maybe_unused]] auto id = TRY(call.u32("id"));
  [[maybe_unused]] auto data = TRY(call.text("data"));
  return not_available(call);
}

// Resizes a terminal; answers null.
Answer pty_resize(const Call& call) {
  [[maybe_unused]] auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  [[maybe_unused]] auto id = TRY(call.u32("id"));
  [[maybe_unused]] auto cols = TRY(call.u16("cols"));
  [[maybe_unused]] auto rows = TRY(call.u16("rows"));
  return not_available(call);
}

// Ends a terminal: removes it from the map and kills its shell (a failure to
// kill is ignored); dropping the record releases its pseudo-terminal handles.
// Answers null, also when no terminal has that id.
Answer pty_kill(const Call& call) {
  auto pty_state = TRY(call.state<pty::PtyState>("PtyState"));
  auto id = TRY(call.u32("id"));
  std::shared_ptr<pty::Terminal> terminal;
  {
    std::lock_guard lock(pty_state->mutex);
    if (auto it = pty_state->terminals.find(id); it != pty_state->terminals.end()) {
      terminal = std::move(it->second);
      pty_state->terminals.erase(it);
    }
  }
  // Killed after the map is released: the terminal is out of reach already.
  if (terminal && terminal->kill) (void)terminal->kill();
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands

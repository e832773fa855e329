// The command dispatcher: the one door from the page's script to the backend.
// It recognises the 44 command names exactly, takes each argument out of the
// call's JSON object by its camelCase key, looks up the state objects a
// command needs (before its arguments), and runs the command's body on the
// delivering thread (sync) or as a task of util/rt (async). Every recognised
// call gets exactly one answer: a JSON value or an error text.
//
// A command is one row of the table in dispatch_table.cpp: its name, its mode,
// its handler and, in a comment, the file of its body. The handler is a small
// function in lib/commands_<area>.cpp that takes the states and arguments out
// of the `Call` and calls the owning module's body in one line; a body that
// does slow file or CPU work moves it to the blocking pool itself
// (rt::run_blocking, util/run_blocking.h), so the table's mode only says
// where the call starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/view_records.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::lib {

// What a command answers: a JSON value (null for a command without a
// result), or an error text. Ordered, so records keep their field order.
using Answer = Result<ordered_json>;

// One call as its handler sees it: the command's name, its arguments and the
// application handle. Argument errors name the command and the argument and,
// for a wrong type, the JSON type found, e.g.
//   "pty_resize: argument cols is missing"
//   "pty_resize: argument cols must be a 16-bit unsigned integer, found number 70000"
//   "agent_send: argument dir must be a string, found null"
class Call {
 public:
  Call(std::string_view command, const json& arguments, shell::App app, ordered_json recorded = nullptr)
      : command_(command), arguments_(arguments), app_(std::move(app)), recorded_(std::move(recorded)) {}

  std::string_view command() const { return command_; }
  const shell::App& app() const { return app_; }
  const json& arguments() const { return arguments_; }
  // In a sync command's `then` part: what its handler answered on the
  // delivering thread (null elsewhere).
  const ordered_json& recorded() const { return recorded_; }

  // A text: a JSON string.
  Result<std::string> text(std::string_view key) const;
  // An optional text: a string, null or the key absent (both mean nothing).
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A list of texts: an array of strings.
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // A non-negative integer below 2^32.
  Result<std::uint32_t> u32(std::string_view key) const;
  // A non-negative integer below 65,536.
  Result<std::uint16_t> u16(std::string_view key) const;
  // true, false, null or the key absent.
  Result<std::optional<bool>> optional_bool(std::string_view key) const;

  // The state object registered under T. `type_name` names it in the error
  // "{command}: state {type_name} is not registered".
  template <typename T>
  Result<std::shared_ptr<T>> state(std::string_view type_name) const {
    auto found = app_.state<T>();
    if (!found) return fail(state_missing(type_name));
    return found;
  }

 private:
  std::string state_missing(std::string_view type_name) const;
  const json* field(std::string_view key) const;
  std::string type_error(std::string_view key, std::string_view expected, const json& found) const;

  std::string_view command_;
  const json& arguments_;
  shell::App app_;
  ordered_json recorded_;
};

enum class Mode { sync, async };

using Handler = Answer (*)(const Call& call);
// The lane a sync command's `then` part (or an async command's body) runs in
// (util/in_order.h), named from the call's arguments on the delivering
// thread; nothing when the arguments name none (the handler then answers
// their error).
using LaneOf = std::optional<std::string> (*)(const Call& call);

struct Command {
  std::string_view name;
  Mode mode;
  Handler handler;
  // A sync command's slow part, when it has one: once `handler` succeeded on
  // the delivering thread (so what it records is in place before the next
  // call runs), this runs on the blocking pool and its answer is the call's.
  // Call::recorded() holds what the handler answered.
  Handler then = nullptr;
  // With `then`: the `then` parts of calls naming the same lane run one at a
  // time in call order (a later call finds an earlier one's files written).
  // An async command with a lane runs its body in it, on the blocking pool,
  // after the earlier calls' parts there (a body that only starts longer
  // work). Without a lane they may run side by side.
  LaneOf lane = nullptr;
};

// The 44 commands of the application.
std::span<const Command> command_table();

// The command named exactly `name` (case and every byte count), or nullptr.
const Command* find_command(std::string_view name);

// Handles one call as the shell delivers it. Answers false, leaving the call's
// reply untouched, when the name is not recognised; otherwise answers the call
// once through its reply: before returning for a sync command (unless its
// `then` part answers from the blocking pool), later from a task for an
// async one.
bool dispatch(shell::App app, shell::Invocation& invocation);

// The same over another table of commands (tests use tables of their own).
bool dispatch_with(std::span<const Command> table, shell::App app, shell::Invocation& invocation);

// null when `status` succeeded, else its error: the answer of a command whose
// body answers nothing.
Answer answer_null(Status status);

}  // namespace orvane::lib

namespace orvane::run {

// The command handler start-up installs: the dispatcher over the command table.
bool invoke_handler(shell::App app, shell::Invocation& invocation);

}  // namespace orvane::run

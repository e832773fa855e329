/*
 * Finds the command a page call names, runs its handler on the right thread and sends the result
 * back as JSON text or an error. dispatch looks the name up and run_command picks the path: a sync
 * handler runs at once and may leave a `then` part for the blocking pool, while an async one runs
 * wholly in a task. Handlers read their arguments through the typed getters of Call, whose
 * failures become the reply. A lane name, where a command supplies one, keeps queued work in call
 * order.
 */
#include "lib/dispatch.h"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "util/in_order.h"
#include "util/rt.h"

namespace orvane::lib {
namespace {

// The JSON type of a value as argument errors name it; numbers with their value.
std::string describe(const json& value) {
  // The number itself makes a range error readable: 70000 for a 16-bit argument ends in "found
  // number 70000". Other values show only their type, so a string's text stays out of the message.
  if (value.is_number()) return "number " + dump_json(value);
  return value.type_name();
}

// Runs the handler; a handler that throws still answers, with the
// exception's text.
Answer run_part(const Command& command, const Call& call, Handler handler) {
  try {
    return handler(call);
  } catch (const std::exception& error) {
    return fail(fmt::format("{}: {}", command.name, error.what()));
  } catch (...) {
    return fail(fmt::format("{}: failed", command.name));
  }
}

// The reply's text of an answer.
Result<std::string> reply_text(Answer answer) {
  if (!answer) return fail(std::move(answer).error());
  return dump_json(*answer);
}

// Used by the queued parts, where the handler's run and the conversion to text happen together off
// the delivering thread.
Result<std::string> run_handler(const Command& command, const Call& call, Handler handler) {
  return reply_text(run_part(command, call, handler));
}

// Scans in table order, so the first of two equal names would win. The result points into the
// table itself, and queued work keeps that pointer.
const Command* find_in(std::span<const Command> table, std::string_view name) {
  for (const Command& command : table) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// Answers the call once: sync commands on this thread (a `then` part later
// from the blocking pool), async ones from a task. `command` must outlive
// the answer (a row of a table).
void run_command(const Command* command, shell::App app, shell::Invocation& invocation) {
  if (command->mode == Mode::sync) {
    Call call(command->name, invocation.args, app);
    Answer recorded = run_part(*command, call, command->handler);
    // A failed handler ends the call here, so `then` runs only after the first part has succeeded.
    // A command without `then` is answered here too.
    if (!recorded || !command->then) {
      invocation.reply(reply_text(std::move(recorded)));
      return;
    }
    std::optional<std::string> lane;
    // Asked before the arguments are moved into the closure below, since the lane function reads
    // them. No value, as links_lane gives without `dir`, means the work runs unordered.
    if (command->lane) lane = command->lane(call);
    // The invocation is only borrowed from the caller, so the closure takes over its arguments and
    // its reply; after this the invocation must not be used to answer.
    auto slow = [command, app = std::move(app), arguments = std::move(invocation.args),
                 recorded = std::move(*recorded), reply = std::move(invocation.reply)]() mutable {
      // A new Call over the closure's own arguments, which also carries the first handler's answer
      // to the `then` part.
      Call call(command->name, arguments, app, std::move(recorded));
      reply(run_handler(*command, call, command->then));
    };
    if (lane) {
      // Queued directly from the delivering thread, so calls that share a lane enter it in the
      // order they arrived.
      rt::spawn_blocking_in_order(std::move(*lane), std::move(slow));
    } else {
      rt::spawn_blocking(std::move(slow));
    }
    return;
  }

  std::optional<std::string> lane;
  // Nothing checks an async command's arguments at this point; a missing one is reported once the
  // handler runs in the task.
  if (command->lane) lane = command->lane(Call(command->name, invocation.args, app));
  // The task owns everything it needs; nothing waits for it, and it answers
  // even when the calling page is gone.
  auto body = [command, app = std::move(app), arguments = std::move(invocation.args),
               reply = std::move(invocation.reply)]() mutable {
    Call call(command->name, arguments, app);
    reply(run_handler(*command, call, command->handler));
  };
  if (lane) {
    rt::spawn_blocking_in_order(std::move(*lane), std::move(body));
  } else {
    rt::spawn(std::move(body));
  }
}

}  // namespace

// Arguments that are not an object look the same as an absent key. The pointer refers into
// arguments_, so the getters copy the value out.
const json* Call::field(std::string_view key) const {
  if (!arguments_.is_object()) return nullptr;
  auto it = arguments_.find(key);
  return it == arguments_.end() ? nullptr : &*it;
}

std::string Call::type_error(std::string_view key, std::string_view expected, const json& found) const {
  return fmt::format("{}: argument {} must be {}, found {}", command_, key, expected, describe(found));
}

std::string Call::state_missing(std::string_view type_name) const {
  return fmt::format("{}: state {} is not registered", command_, type_name);
}

Result<std::string> Call::text(std::string_view key) const {
  const json* value = field(key);
  if (!value) return fail(fmt::format("{}: argument {} is missing", command_, key));
  if (!value->is_string()) return fail(type_error(key, "a string", *value));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const {
  const json* value = field(key);
  // An absent key and an explicit null both give an empty optional, while an empty string stays a
  // value.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(type_error(key, "a string or null", *value));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::vector<std::string>> Call::texts(std::string_view key) const {
  const json* value = field(key);
  if (!value) return fail(fmt::format("{}: argument {} is missing", command_, key));
  if (!value->is_array()) return fail(type_error(key, "an array of strings", *value));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const json& item = (*value)[i];
    // One wrong element refuses the whole list and is named by its index, counted from 0. An empty
    // array is accepted and gives an empty vector.
    if (!item.is_string()) {
      return fail(fmt::format("{}: argument {} must be an array of strings, found {} at index {}",
                              command_, key, describe(item), i));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint32_t> Call::u32(std::string_view key) const {
  const json* value = field(key);
  if (!value) return fail(fmt::format("{}: argument {} is missing", command_, key));
  // A non-negative integer may be stored as signed or unsigned JSON, so both are accepted. -1
  // fails the sign test, and 3.0 is refused because it is stored as a float.
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    return fail(type_error(key, "a 32-bit unsigned integer", *value));
  }
  auto number = value->get<std::uint64_t>();
  // Must come before the cast, which would wrap silently: 4294967296 would turn into 0.
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    return fail(type_error(key, "a 32-bit unsigned integer", *value));
  }
  return static_cast<std::uint32_t>(number);
}

Result<std::uint16_t> Call::u16(std::string_view key) const {
  const json* value = field(key);
  if (!value) return fail(fmt::format("{}: argument {} is missing", command_, key));
  // The same sign and type test as in u32; only the limit below differs.
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    return fail(type_error(key, "a 16-bit unsigned integer", *value));
  }
  auto number = value->get<std::uint64_t>();
  // 65535 passes and 65536 is refused, where the cast alone would make it 0.
  if (number > std::numeric_limits<std::uint16_t>::max()) {
    return fail(type_error(key, "a 16-bit unsigned integer", *value));
  }
  return static_cast<std::uint16_t>(number);
}

Result<std::optional<bool>> Call::optional_bool(std::string_view key) const {
  const json* value = field(key);
  // Keeps "not given" apart from false, so the command's body can choose its own default.
  if (!value || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return fail(type_error(key, "a boolean or null", *value));
  return std::optional<bool>(value->get<bool>());
}

const Command* find_command(std::string_view name) {
  // Every name has 7 to 18 bytes; anything else is refused without a look.
  if (name.size() < 7 || name.size() > 18) return nullptr;
  return find_in(command_table(), name);
}

// True means the name was found, not that the command succeeded; its errors travel through the
// reply. On false nothing has been answered and the invocation is untouched.
bool dispatch(shell::App app, shell::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  run_command(command, std::move(app), invocation);
  return true;
}

// Takes the caller's table and skips the name-length test of find_command. The table's rows must
// stay alive until the last queued answer is sent.
bool dispatch_with(std::span<const Command> table, shell::App app, shell::Invocation& invocation) {
  const Command* command = find_in(table, invocation.command);
  if (!command) return false;
  run_command(command, std::move(app), invocation);
  return true;
}

// For bodies that yield only a Status: success becomes JSON null and a failure keeps its error.
Answer answer_null(Status status) {
  if (!status) return fail(std::move(status).error());
  return ordered_json(nullptr);
}

}  // namespace orvane::lib

namespace orvane::run {

bool invoke_handler(shell::App app, shell::Invocation& invocation) {
  return lib::dispatch(std::move(app), invocation);
}

}  // namespace orvane::run

// One model reply and its pieces: what a streamed chat-completions call
// hands its caller while the reply streams (`Delta`), what it answers at the
// end (`Turn`), and how it fails (`CallError`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvane::agent {

// One tool call of the model; the arguments are JSON text as streamed, not
// parsed here.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;

  bool operator==(const ToolCall&) const = default;
};

// A piece handed on while the reply streams.
struct Delta {
  enum class Kind { text, thinking, wait };
  Kind kind = Kind::text;
  std::string text;            // text and thinking pieces
  std::uint64_t queued = 0;    // wait: the class server's queue count
  std::uint64_t waited_ms = 0;  // wait: milliseconds already waited

  static Delta text_piece(std::string piece) { return {Kind::text, std::move(piece), 0, 0}; }
  static Delta thinking_piece(std::string piece) { return {Kind::thinking, std::move(piece), 0, 0}; }
  static Delta wait_piece(std::uint64_t queued, std::uint64_t waited_ms) { return {Kind::wait, {}, queued, waited_ms}; }
};

// One finished reply.
struct Turn {
  std::string text;
  std::vector<ToolCall> tool_calls;      // in index order, finished
  std::vector<json> reasoning_details;   // merged items, sent back with the message
  std::optional<std::string> finish_reason;  // the last non-empty one seen
  std::optional<json> usage;                 // the last usage object seen
  bool complete = false;                     // the reply ended properly

  // What a cancelled call answers when nothing came: no reply, complete.
  static Turn empty_complete() {
    Turn turn;
    turn.complete = true;
    return turn;
  }
};

// The failure of one call. Status 0: no HTTP status (connection failures,
// broken streams).
struct CallError {
  std::uint16_t status = 0;
  std::string message;
  std::optional<std::chrono::nanoseconds> retry_after;
};

using TurnResult = std::expected<Turn, CallError>;

// Called with each piece in arrival order, on the calling thread.
using DeltaHandler = std::function<void(const Delta&)>;
// Answers true once the run is cancelled.
using CancelCheck = std::function<bool()>;

// The "agent" event payload (without "id") that shows a piece to the student:
// {"kind":"text"|"thinking","text":…} or {"kind":"wait","queued":…,"waitedMs":…}.
json delta_event(const Delta& delta);

}  // namespace orvane::agent

// Turns the bytes of a streamed chat-completions body into one reply: cuts
// lines from one growing buffer, reads each as a server-sent event, hands the
// visible pieces on at once, and assembles text, tool calls, reasoning
// details, finish reason and usage. The class server's own "orvane" reports
// give queue waits and in-stream failures. Holds no lock and does no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/stream_pieces.h"
#include "agent/model/turn.h"

namespace orvane::agent {

// The longest line (one server-sent event's line) the reader holds; a longer
// one fails the stream.
inline constexpr std::size_t kMaxEventBytes = 4 << 20;
inline constexpr const char* kEventTooLong = "the model's reply held an event longer than 4 MiB";

class TurnReader {
 public:
  explicit TurnReader(DeltaHandler on_delta) : on_delta_(std::move(on_delta)) {}

  // Appends body bytes and handles every complete line; stops at the end
  // mark (what follows it is dropped).
  void feed(std::string_view bytes);
  // Handles a last line without a line feed, unless the end mark was seen.
  void flush_rest();
  bool end_mark_seen() const { return end_mark_seen_; }
  // Whether a line grew past kMaxEventBytes (reading should stop: the
  // rest is dropped and finish answers kEventTooLong).
  bool event_too_long() const { return event_too_long_; }

  // Handles one line (without its line feed).
  void handle_line(std::string_view line);

  // The answer once reading stopped: the reply, or the failure reported in
  // the stream (or the transport failure) when nothing of a reply came.
  // `cancelled` marks the reply complete; `transport_failure` is the read
  // error when the body broke off.
  TurnResult finish(bool cancelled, const std::optional<std::string>& transport_failure);

 private:
  void handle_chunk(const json& chunk, std::string_view text);
  void hand_on(Delta delta) const {
    if (on_delta_) on_delta_(delta);
  }

  DeltaHandler on_delta_;
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ already cut off as lines
  bool end_mark_seen_ = false;
  bool event_too_long_ = false;
  Turn turn_;
  std::vector<ToolCall> calls_;
  ThinkingState thinking_;
  std::optional<CallError> in_stream_failure_;
};

}  // namespace orvane::agent

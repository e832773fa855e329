/*
 * Cuts body bytes into lines, reads each line as an event and gathers what the events say into one
 * reply. Data runs from feed through handle_line to handle_chunk, which fills turn_, calls_ and
 * in_stream_failure_. The caller feeds blocks as they arrive, then calls flush_rest, and calls
 * finish once at the end, because finish moves the gathered state out. After the end mark or an
 * overlong line, feed and flush_rest do nothing.
 */
#include "agent/model/turn_reader.h"

#include <chrono>
#include <limits>

#include "agent/model/sse.h"
#include "agent/model/errors.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

// A status carried in the stream: a non-negative integer that fits, else 0.
std::uint16_t status_field(const json& object, std::string_view key) {
  const std::optional<std::uint64_t> value = uint_field(object, key);
  return value && *value <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(*value) : 0;
}

}  // namespace

void TurnReader::feed(std::string_view bytes) {
  if (end_mark_seen_ || event_too_long_) return;
  buffer_.append(bytes);
  while (!end_mark_seen_) {
    const std::size_t line_end = buffer_.find('\n', consumed_);
    if (line_end == std::string::npos) break;
    const std::size_t start = consumed_;
    // Moved forward before the line is handled; the view passed on points into buffer_, so the
    // buffer may change only after the loop.
    consumed_ = line_end + 1;
    handle_line(std::string_view(buffer_).substr(start, line_end - start));
  }
  if (end_mark_seen_) {
    buffer_.clear();
    consumed_ = 0;
    return;
  }
  // Measures the unfinished tail alone: with 5 MiB buffered and 2 MiB of it already cut off, 3 MiB
  // remain and reading goes on.
  if (buffer_.size() - consumed_ > kMaxEventBytes) {
    event_too_long_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    consumed_ = 0;
    return;
  }
  // Drop handled lines once they make up most of the buffer, so the buffer
  // stays about one line long without moving bytes on every line.
  if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    // With 300 of 500 bytes handled the front is erased; with 100 of 500 it stays for now.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
}

void TurnReader::flush_rest() {
  if (end_mark_seen_ || event_too_long_) return;
  if (consumed_ < buffer_.size()) {
    // A copy, because clearing buffer_ would leave a view into it dangling.
    const std::string rest = buffer_.substr(consumed_);
    buffer_.clear();
    consumed_ = 0;
    handle_line(rest);
  }
}

void TurnReader::handle_line(std::string_view line) {
  std::string decoded;
  if (!utf8::is_valid(line)) {
    decoded = utf8::decode_lossy(line);
    line = decoded;
  }
  SseEvent event = sse_event(line);
  if (std::holds_alternative<SseEndMark>(event)) {
    end_mark_seen_ = true;
    return;
  }
  if (const json* chunk = std::get_if<json>(&event)) {
    // The payload is cut out again because error_message wants raw text; this counts on every line
    // that gave JSON starting with "data:".
    const std::string_view trimmed = text::trim_ascii(line);
    handle_chunk(*chunk, text::trim_ascii(trimmed.substr(std::string_view("data:").size())));
  }
}

void TurnReader::handle_chunk(const json& chunk, std::string_view text) {
  // The class server's own report: only it counts.
  if (const json* report = member(chunk, "orvane")) {
    if (const json* wait = member(*report, "wait")) {
      hand_on(Delta::wait_piece(uint_field(*wait, "queued").value_or(0), uint_field(*wait, "waitedMs").value_or(0)));
    } else if (const json* error = member(*report, "error")) {
      CallError failure;
      failure.status = status_field(*error, "status");
      failure.message = string_field(*error, "message").value_or("");
      if (const auto wait_ms = uint_field(*error, "retryAfterMs")) {
        // retry_after counts nanoseconds, so a huge wait is capped at the longest whole number of
        // milliseconds that fits, 9,223,372,036,854 for a 64-bit count; otherwise the conversion
        // would overflow.
        const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max());
        failure.retry_after = std::chrono::milliseconds(std::min<std::uint64_t>(*wait_ms, longest.count()));
      }
      in_stream_failure_ = std::move(failure);
    }
    return;
  }
  if (const json* error = member(chunk, "error"); error != nullptr && error->is_object()) {
    // Does not end the chunk: usage and choices beside the error are still read, and a later
    // failure replaces this one.
    in_stream_failure_ = CallError{status_field(*error, "code"), error_message(text), std::nullopt};
  }
  // Read before the return below, so a chunk with an empty choices array still delivers its usage.
  if (const json* usage = member(chunk, "usage"); usage != nullptr && usage->is_object()) turn_.usage = *usage;

  const json* choices = member(chunk, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return;
  const json& choice = choices->front();
  if (const auto reason = string_field(choice, "finish_reason"); reason && !reason->empty()) turn_.finish_reason = *reason;
  const json* found_delta = member(choice, "delta");
  if (found_delta == nullptr) return;
  const json& delta = *found_delta;

  if (std::string thinking = thinking_text(delta, thinking_); !thinking.empty())
    hand_on(Delta::thinking_piece(std::move(thinking)));
  if (const json* content = member(delta, "content"); content != nullptr && content->is_string()) {
    const std::string& piece = content->get_ref<const std::string&>();
    if (!piece.empty()) {
      turn_.text += piece;
      hand_on(Delta::text_piece(piece));
    }
  }
  merge_tool_deltas(calls_, delta);
  merge_reasoning_details(turn_.reasoning_details, delta);
}

TurnResult TurnReader::finish(bool cancelled, const std::optional<std::string>& transport_failure) {
  // Finished before has_content is worked out, so that a reply made of tool calls alone counts as
  // content.
  turn_.tool_calls = finish_calls(std::move(calls_));
  calls_.clear();
  if (event_too_long_) return std::unexpected(CallError{0, kEventTooLong, std::nullopt});
  const bool has_content = !turn_.text.empty() || !turn_.tool_calls.empty() || !turn_.reasoning_details.empty();
  bool damaged = false;
  if (in_stream_failure_) {
    // A reported failure is answered only when nothing of a reply came; otherwise the partial
    // reply is kept and marked incomplete.
    if (!has_content) return std::unexpected(std::move(*in_stream_failure_));
    damaged = true;
  }
  if (turn_.finish_reason == "error") damaged = true;
  // Cancelling outweighs damage. Text followed by a reported failure gives complete = false, or
  // true if cancelled; text with neither end mark nor finish reason is also incomplete.
  turn_.complete = cancelled || (!damaged && (end_mark_seen_ || turn_.finish_reason.has_value()));
  if (has_content || turn_.complete) return std::move(turn_);
  return std::unexpected(CallError{0, transport_failure.value_or("the server ended the reply before it began"), std::nullopt});
}

}  // namespace orvane::agent

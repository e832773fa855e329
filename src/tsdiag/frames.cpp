/*
 * Cuts a byte stream into framed messages and hands on the JSON responses among them.
 * next_response takes a header line, a separator line and a body in turn; read_line and read_exact
 * cut these from one buffer, which fill tops up from the source. Bytes before position_ are
 * consumed already. responses_in runs the same reader over a recorded stream.
 */
#include "tsdiag/frames.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "util/json_budget.h"
#include "util/text.h"

namespace orvane::tsdiag {
namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::string_view kHeader = "Content-Length:";


}  // namespace

std::optional<std::size_t> content_length(std::string_view line) {
  const std::string_view trimmed = text::trim_ascii(line);
  // The header name must match in case. After it the whole rest must be digits: "42" gives 42,
  // while "42x", "-1" or a number too large for size_t gives nothing.
  if (!trimmed.starts_with(kHeader)) return std::nullopt;
  const std::string_view digits = text::trim_ascii(trimmed.substr(kHeader.size()));
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

bool FrameReader::fill() {
  // Consumed bytes go before each read. This moves the unread ones to the front, so a caller may
  // keep counts from position_ across the call, but not indexes into the buffer.
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  char chunk[kReadSize];
  const std::ptrdiff_t got = source_(chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> FrameReader::read_line() {
  std::size_t scanned = 0;  // bytes past position_ known to hold no line feed
  while (true) {
    const std::size_t feed = buffer_.find('\n', position_ + scanned);
    const std::size_t length = (feed == std::string::npos ? buffer_.size() : feed) - position_;
    // Tested before a line feed is found too, so a line without end is given up at most one chunk
    // past the bound.
    if (length > kLongestLine) {
      fault_ = "a line longer than " + std::to_string(kLongestLine) + " bytes";
      return std::nullopt;
    }
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(position_, length);
      position_ = feed + 1;
      return line;
    }
    scanned = length;  // fill() keeps them, moved to the front
    if (!fill()) {
      if (position_ >= buffer_.size()) return std::nullopt;
      std::string line = buffer_.substr(position_);
      position_ = buffer_.size();
      return line;
    }
  }
}

std::optional<std::string> FrameReader::read_exact(std::size_t count) {
  // The length comes from the server; the body is gathered as it arrives
  // rather than reserved up front.
  while (buffer_.size() - position_ < count) {
    if (!fill()) return std::nullopt;
  }
  std::string body = buffer_.substr(position_, count);
  position_ += count;
  return body;
}

std::optional<json> FrameReader::next_response() {
  while (true) {
    const auto line = read_line();
    if (!line) return std::nullopt;
    const auto length = content_length(*line);
    if (!length) continue;
    if (*length > kLargestBody) {
      fault_ = "a message of " + std::to_string(*length) + " bytes, more than the " + std::to_string(kLargestBody) +
               " a message may have";
      return std::nullopt;
    }
    // The separator line is dropped unread; the body starts right after its line feed.
    if (!read_line()) return std::nullopt;
    const auto body = read_exact(*length);
    if (!body) return std::nullopt;
    // The body is consumed by now, so passing over a message leaves the reader at the next header.
    auto message = parse_json_within(*body, kLargestBodyValue);
    if (!message || !message->is_object()) continue;
    const auto type = message->find("type");
    if (type == message->end() || *type != "response") continue;
    return std::move(*message);
  }
}

std::vector<json> responses_in(std::string_view stream) {
  FrameReader reader([&stream](char* buffer, std::size_t size) -> std::ptrdiff_t {
    // Once the stream is used up this is 0, which fill takes as the end.
    const std::size_t taken = std::min(size, stream.size());
    std::memcpy(buffer, stream.data(), taken);
    stream.remove_prefix(taken);
    return static_cast<std::ptrdiff_t>(taken);
  });
  std::vector<json> responses;
  while (auto response = reader.next_response()) responses.push_back(std::move(*response));
  return responses;
}

}  // namespace orvane::tsdiag

// What a TypeScript language server writes on its standard output: messages
// framed as "Content-Length: {n}" header line, one separator line, then n
// bytes of JSON. Only responses ("type" "response") are handed on; events,
// lines that are not headers, headers whose length is not a number and
// bodies that are not JSON are passed over without stopping the reading. A
// body or a line past its bound stops it: the server is broken (its program
// is a file of the project, which an install script can replace), and what
// it writes is never gathered without end.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::tsdiag {

// The longest body a header may announce: a real server's largest answers
// (the diagnostics of a file) take a few MiB.
inline constexpr std::size_t kLargestBody = std::size_t{32} << 20;
// What one body's value may hold in memory (a body of tiny values builds
// many times its length); a body past it is passed over as not JSON.
inline constexpr std::size_t kLargestBodyValue = std::size_t{128} << 20;
// The longest line: a header or separator line takes some tens of bytes.
inline constexpr std::size_t kLongestLine = std::size_t{64} << 10;

class FrameReader {
 public:
  // Reads up to `size` bytes into `buffer`: the count read, 0 at the end of
  // the stream, below 0 on a read error.
  using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  explicit FrameReader(Source source) : source_(std::move(source)) {}

  // The next response, or nothing once the stream has ended, failed,
  // stopped inside a message body, or broken a bound.
  std::optional<json> next_response();

  // Why the reading stopped when the server broke a bound ("a message of {n}
  // bytes, more than the {kLargestBody} a message may have", "a line longer
  // than {kLongestLine} bytes"); empty otherwise.
  const std::string& fault() const { return fault_; }

 private:
  // The next line without its line feed; nothing at the end of the stream or
  // on a read error. A last line without a line feed counts as a line.
  std::optional<std::string> read_line();
  // Exactly `count` bytes; nothing when the stream ends or fails first.
  std::optional<std::string> read_exact(std::size_t count);
  // Reads more into the buffer; false at the end or on an error.
  bool fill();

  Source source_;
  std::string buffer_;
  std::size_t position_ = 0;
  std::string fault_;
};

// Every response in a whole recorded stream, in order (what the reader thread
// would hand on).
std::vector<json> responses_in(std::string_view stream);

// The body length of a header line ("Content-Length: 42", white space around
// the line and the number allowed), or nothing for any other line.
std::optional<std::size_t> content_length(std::string_view line);

}  // namespace orvane::tsdiag

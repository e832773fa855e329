// What a TypeScript language server writes on its standard output: messages
// framed as "Content-Length: {n}" header line, one separator line, then n
// bytes of JSON. Only responses ("type" "response") are handed on; events,
// lines that are not headers, headers whose length is not a number and
// bodies that are not JSON are passed over without stopping the reading.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::tsdiag {

class FrameReader {
 public:
  // Reads up to `size` bytes into `buffer`: the count read, 0 at the end of
  // the stream, below 0 on a read error.
  using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  explicit FrameReader(Source source) : source_(std::move(source)) {}

  // The next response, or nothing once the stream has ended, failed, or
  // stopped inside a message body.
  std::optional<json> next_response();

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
};

// Every response in a whole recorded stream, in order (what the reader thread
// would hand on).
std::vector<json> responses_in(std::string_view stream);

// The body length of a header line ("Content-Length: 42", white space around
// the line and the number allowed), or nothing for any other line.
std::optional<std::size_t> content_length(std::string_view line);

}  // namespace orvane::tsdiag

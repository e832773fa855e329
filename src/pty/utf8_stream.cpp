/*
 * Each push extends one buffer and tests it whole: E2 82 stays held, and a following AC completes
 * the character.
 */
#include "pty/utf8_stream.h"

#include <utility>

#include "util/utf8.h"

namespace orvane::pty {

std::string Utf8Stream::push(std::string_view bytes) {
  buf_.append(bytes);
  if (utf8::is_valid(buf_)) return std::exchange(buf_, {});
  const std::size_t tail = utf8::incomplete_tail_length(buf_);
  if (tail > 0) {
    std::string_view before(buf_.data(), buf_.size() - tail);
    if (utf8::is_valid(before)) {
      // Copied first, since the erase shifts the bytes under `before`.
      std::string text(before);
      buf_.erase(0, before.size());
      return text;
    }
  }
  std::string text = utf8::decode_lossy(buf_);
  buf_.clear();
  return text;
}

}  // namespace orvane::pty

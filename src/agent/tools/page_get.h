// One GET whose head is kept even when its body breaks off: the tools that
// read pages tell "no answer" apart from "an answer whose body failed", and
// stop reading a long body at their own limit without calling it a failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/http.h"
#include "util/result.h"

namespace orvane::agent {

struct PageReply {
  http::Response head;                    // status and headers (body empty)
  std::string body;                       // at most the limit's bytes
  std::optional<std::string> body_error;  // the body broke off after the head
};

// Sends `request`, keeping at most `max_body` bytes of the body; reaching the
// limit ends the transfer as if the body ended there. Fails only when no head
// came (the client's error text).
Result<PageReply> get_page(const http::Request& request, std::size_t max_body);

}  // namespace orvane::agent

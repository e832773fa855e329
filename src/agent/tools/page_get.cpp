#include "agent/tools/page_get.h"

#include <string_view>

namespace orvane::agent {
namespace {

// Ends the transfer once the limit is reached; not a failure.
constexpr std::string_view kBodyFull = "page: body limit reached";

}  // namespace

Result<PageReply> get_page(const http::Request& request, std::size_t max_body) {
  PageReply reply;
  bool head_came = false;
  bool body_full = false;  // the transfer was ended on purpose, not failed
  const auto on_head = [&](const http::Response& head) -> Status {
    reply.head = head;
    head_came = true;
    return {};
  };
  const auto on_chunk = [&](std::string_view chunk) -> Status {
    reply.body.append(chunk.substr(0, max_body - reply.body.size()));
    if (reply.body.size() >= max_body) {
      body_full = true;
      return fail(std::string(kBodyFull));
    }
    return {};
  };
  auto sent = http::stream(request, on_head, on_chunk);
  if (sent) {
    reply.head.status = sent->status;
    reply.head.headers = sent->headers;
    reply.head.url = sent->url;
    return reply;
  }
  if (body_full) return reply;
  if (!head_came) return fail(std::move(sent).error());
  reply.body_error = std::move(sent).error();
  return reply;
}

}  // namespace orvane::agent

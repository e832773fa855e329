// The fetch_url tool: one GET of a web page over HTTP or HTTPS through the
// run's shared client, answered as a header line and the page's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/call_env.h"
#include "agent/tools/result.h"
#include "util/json.h"

namespace orvane::agent {

// The body is read up to this many bytes; the transfer then stops and what
// came counts as the whole body.
inline constexpr std::size_t kFetchBodyBytes = 2'097'152;

// Fetches the "url" argument (a missing or non-string value is the empty
// text) with the user agent "Orvane desktop (student coding agent)",
// redirects followed, and 20 s for the whole request. Answers
// "{address} ({status}, {content type})\n{text}" with the requested address
// normalised, the content type lower-cased without parameters (or "unknown
// type"), and the body decoded as UTF-8 (HTML reduced to its text), trimmed.
// ok only for a 2xx status. Failures: "not a URL: {}", "only http(s) pages
// can be fetched: {}", "{}: {client error}", each quoting "url" as given.
ToolResult fetch_url(const json& arguments, const CallEnv& env);

// The page part of the answer: `body` (at most kFetchBodyBytes) decoded as
// UTF-8, reduced to text when it is HTML (by the Content-Type value, else by
// a leading doctype or "<html" tag), trimmed. `content_type` is the header's
// value when it was usable.
std::string page_text(const std::optional<std::string>& content_type, std::string_view body);

}  // namespace orvane::agent

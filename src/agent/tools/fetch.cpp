/*
 * Fetches one web page and answers with a header line and readable text. The address is parsed and
 * its scheme checked before a request is built; the transfer, the content type and the page text
 * follow in turn. Failure messages quote the address as given, while the request and the header
 * line use its normalised form.
 */
#include "agent/tools/fetch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/html_text.h"
#include "agent/tools/page_get.h"
#include "util/http.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

constexpr std::string_view kUserAgent = "Orvane desktop (student coding agent)";
constexpr std::chrono::milliseconds kTotalLimit{20'000};

// The Content-Type value when it is present, not empty and plain visible
// ASCII (blanks and tabs allowed), else nothing.
std::optional<std::string> usable_content_type(const http::Response& head) {
  // A value refused here counts as no header at all: the type is shown as unknown and only the
  // body's start can mark the page as HTML.
  auto value = head.header("content-type");
  if (!value || value->empty()) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

// The body is also examined when the header names another type, so a text/plain page that opens
// with an HTML doctype is still reduced to text.
bool looks_like_html(const std::optional<std::string>& content_type, std::string_view text) {
  if (content_type && text::ascii_lower(*content_type).find("html") != std::string::npos) return true;
  const std::string_view start = text::trim_start(text);
  // 14 is the length of the doctype opening compared here.
  if (text::ascii_lower(start.substr(0, 14)) == "<!doctype html") return true;
  return start.starts_with("<html");
}

}  // namespace

ToolResult fetch_url(const json& arguments, const CallEnv& env) {
  const std::string given = string_field(arguments, "url").value_or("");
  auto address = url::parse(text::trim(given));
  if (!address) return ToolResult::failure("not a URL: " + given);
  if (address->scheme != "http" && address->scheme != "https") {
    return ToolResult::failure("only http(s) pages can be fetched: " + given);
  }
  const std::string requested = address->serialize();

  // A named local, so that the reference below stays valid until the function returns when the run
  // has no client.
  const HttpClient defaults;
  const HttpClient& client = env.client ? *env.client : defaults;
  http::Request request = client.request("GET", requested);
  request.user_agent = std::string(kUserAgent);
  request.total_timeout = kTotalLimit;
  request.follow_redirects = true;

  auto reply = get_page(request, kFetchBodyBytes);
  if (!reply) return ToolResult::failure(given + ": " + reply.error());
  // A transfer that broke off after the headers is a failure too; the part of the body that came
  // is not shown.
  if (reply->body_error) return ToolResult::failure(given + ": " + *reply->body_error);
  const http::Response& head = reply->head;
  const std::string& body = reply->body;  // at most kFetchBodyBytes

  const auto content_type = usable_content_type(head);
  std::string shown_type = "unknown type";
  // "Text/HTML; charset=utf-8" becomes "text/html"; without a semicolon the whole value is kept.
  if (content_type) shown_type = text::ascii_lower(std::string_view(*content_type).substr(0, content_type->find(';')));

  // A 404 page still hands its text to the model, with ok false.
  return {head.ok(), requested + " (" + std::to_string(head.status) + ", " + shown_type + ")\n" +
                        page_text(content_type, body),
          std::nullopt};
}

std::string page_text(const std::optional<std::string>& content_type, std::string_view body) {
  std::string page = utf8::decode_lossy(body);
  if (looks_like_html(content_type, page)) page = html_to_text(page);
  return std::string(text::trim(page));
}

}  // namespace orvane::agent

/*
 * Cleans terminal text and picks local server addresses out of it. Each job first makes a cheap
 * substring test, so plain text skips the matcher, and then runs a pattern compiled at first use.
 * The two do not call each other: the URL path pattern does not exclude ESC, so a colour code
 * right after an address would be taken into its path unless the text is stripped first.
 */
#include "devserver/output.h"

#include <cstdlib>
#include <cstdio>

namespace orvane::devserver {

namespace {

// Our own fixed patterns: a compile failure is a bug of this file.
regex::Pattern compile_fixed(std::string_view text) {
  auto pattern = regex::Pattern::compile(text);
  if (!pattern) {
    std::fprintf(stderr, "orvane: devserver pattern: %s\n", pattern.error().c_str());
    std::abort();
  }
  return std::move(*pattern);
}

const regex::Pattern& loopback_pattern() {
  static const regex::Pattern pattern =
      compile_fixed(R"(\bhttp://(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):(\d{2,5})(/[^\s'"`<>)\]]*)?)");
  return pattern;
}

}  // namespace

const regex::Pattern& strip_ansi() {
  static const regex::Pattern pattern =
      compile_fixed(R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))");
  return pattern;
}

std::string without_ansi(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  auto cleaned = regex::replace_all(strip_ansi(), text, "", regex::Limits::none());
  // If the replacement fails, the text comes back with its sequences still in it.
  return cleaned ? std::move(*cleaned) : std::string(text);
}

std::vector<std::string> loopback_urls(std::string_view text) {
  std::vector<std::string> urls;
  if (text.find("http://") == std::string_view::npos) return urls;
  regex::Matcher matcher(loopback_pattern(), regex::Limits::none());
  std::size_t from = 0;
  while (from <= text.size()) {
    auto found = matcher.find(text, from);
    // A matcher error ends the scan just as no match does, and the URLs found so far are kept.
    if (!found || !*found) break;
    const regex::Span span = **found;
    // The match has the pattern's shape: "http://", the host (bracketed
    // hosts hold colons), ":", the port, then an optional "/" path.
    std::string_view match = text.substr(span.start, span.end - span.start);
    match.remove_prefix(7);
    // For "[::1]:5173/" the bracket is at 4, so host_end is 5 and the port starts at 6; searching
    // for the first colon would cut inside the address. For "localhost:5173" the colon is at 9.
    const std::size_t host_end = match.starts_with('[') ? match.find(']') + 1 : match.find(':');
    std::string_view host = match.substr(0, host_end);
    std::string_view rest = match.substr(host_end + 1);
    const std::size_t slash = rest.find('/');
    std::string_view port = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (host == "[::]") host = "localhost";
    else if (host == "0.0.0.0") host = "127.0.0.1";
    urls.push_back("http://" + std::string(host) + ":" + std::string(port) + std::string(path));
    // Going on from the end of the match prevents overlaps; the extra step keeps an empty match
    // from repeating forever.
    from = span.end > span.start ? span.end : span.end + 1;
  }
  return urls;
}

}  // namespace orvane::devserver

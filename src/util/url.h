// Absolute URLs as a small subset of the WHATWG URL standard: parsing and
// serialising, origins, and application/x-www-form-urlencoded queries.
// Host names of special schemes go through IDNA (libidn2) and are lower-cased.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace orvane::url {

struct Url {
  std::string scheme{};  // lower-case, without ':'
  std::string username{};  // percent-encoded
  std::string password{};  // percent-encoded
  // ASCII host ("example.com", "xn--...", "127.0.0.1", "[::1]"); for other
  // schemes the opaque host as written (percent-encoded). nullopt: no host
  // (as in "data:..." or "mailto:..."); "" is the empty host of "file:///".
  std::optional<std::string> host{};
  std::optional<std::uint16_t> port{};  // nullopt when absent or the scheme's default
  // The serialised path: "/a/b" (special schemes always have at least "/"),
  // or the opaque path of a URL like "data:text/plain,hi" ("text/plain,hi").
  std::string path{};
  bool opaque_path = false;
  std::optional<std::string> query{};     // without '?', percent-encoded
  std::optional<std::string> fragment{};  // without '#', percent-encoded

  // The whole URL (the WHATWG "href").
  std::string serialize() const;
  // ASCII serialisation of the origin: "https://example.com:8443" (port only
  // when not the default), or "null" for an opaque origin. A blob: URL has
  // the origin of the URL in its path when that is http(s), else "null".
  std::string origin() const;
  // "{scheme}://{host}" when there is a host, else "{scheme}:". Never any
  // user, password, port, path, query or fragment.
  std::string scheme_and_host() const;
  // The port, or the scheme's default port, or nullopt.
  std::optional<std::uint16_t> effective_port() const;
  // The path and query as sent in an HTTP request line ("/a?b").
  std::string path_and_query() const;
  bool is_special() const;
};

// Parses an absolute URL (leading and trailing C0 controls and blanks are
// trimmed, tabs and newlines removed). Errors: "invalid URL: {reason}".
Result<Url> parse(std::string_view text);

// Resolves `reference` against `base` as a relative reference, for the forms
// a program writes: a reference with a scheme stands alone; "//…" keeps the
// base's scheme; "/…" its scheme, user and host; "?…" also its path; "#…"
// also its query; "" the whole base without its fragment; anything else
// replaces the base path's last segment. Dot segments are resolved by parse.
// Errors: parse's, or "invalid URL: the base cannot hold a relative
// reference" for a base with an opaque path ("mailto:…").
Result<Url> join(const Url& base, std::string_view reference);

// Default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), else nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for the special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes an application/x-www-form-urlencoded text ("a=1&b=x+y%21"): pairs in
// order, '+' as blank, percent escapes decoded, invalid UTF-8 replaced with
// U+FFFD. A leading '?' is not skipped.
QueryPairs parse_query(std::string_view query);

// The first value of `name` in `query`, decoded, else nullopt.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Encodes pairs as application/x-www-form-urlencoded ("a=1&b=x+y%21").
std::string form_encode(const QueryPairs& pairs);

// One name or value in the form encoding (blank as '+', [*-._A-Za-z0-9] kept).
std::string form_encode_component(std::string_view text);

// Percent-decodes `text` as bytes ("%zz" stays as written).
std::string percent_decode(std::string_view text);

// Percent-decodes a request's path strictly ("+" stays): nullopt for a "%"
// without two hexadecimal digits after it, or when the decoded bytes are not
// valid UTF-8.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace orvane::url

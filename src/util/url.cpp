/*
 * Cuts a text into URL components and stores each in its normal form, so serialize only has to put
 * them back together. parse takes the scheme from the left, the fragment and query from the right,
 * then gives the authority to parse_host and what remains to parse_path. join composes a full text
 * from the base and the reference and sends it through parse again, so the rules are applied in
 * one place. That works because no encode set contains '%': text that is already escaped is not
 * escaped twice. The query and form functions work on plain text and need no Url.
 */
#include "util/text.h"
#include "util/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "util/utf8.h"

namespace orvane::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex(c). Lower-casing lets one subtraction serve both cases: 'F'
// becomes 'f', and 'f' - 'a' + 10 is 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return text::ascii_lower(c) - 'a' + 10;
}

// The percent-encode sets of the URL standard; each one includes the C0
// control set (below 0x20 and above 0x7E).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The sets build on each other: special_query and path extend query, and userinfo extends path, so
// a character added to query reaches all three. '%' is in none of them, which keeps existing
// escapes as they are.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Takes an unsigned char so that the shift cannot give a negative index for bytes from 0x80 up.
// 0xC3 has the halves 12 and 3 and becomes "%C3".
void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" gives
// "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (const char c : text) {
    if (in_set(static_cast<unsigned char>(c), set)) append_escaped(out, static_cast<unsigned char>(c));
    else out.push_back(c);
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Applied after percent-decoding, so a '%' still present comes from "%25" or from a malformed
// escape such as "%zz"; either way the host is refused.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// A parsed number of an IPv4 part ("0x1f", "017", "31"), else nullopt.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, which makes "1..2" fail, while a bare "0x" passes and counts as 0
  // further down.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    // A lone "0" does not come here and stays decimal. "017" is read as octal 17, so 1 * 8 + 7 =
    // 15; "09" gives nullopt because 9 is no octal digit.
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) digit = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Also keeps the arithmetic from wrapping: a value that passes is below 2^40, and the next
    // round multiplies it by 16 at most, well within 64 bits.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // too large either way
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked: an empty text gives one empty
// part, and "a." gives "a" and "". The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// True when the last label of `domain` is a number, so the host is IPv4.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is allowed, as in "1.2.3.4.". Only one empty label is removed, so "1.." still
  // ends in an empty label and is not taken for a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Accepts one to four parts. Each part but the last fills one byte, and the last fills all the
// bytes that remain.
Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid URL: bad IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid URL: bad IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid URL: bad IPv4 address");
  // The limit is 256 to the power of 5 minus the number of parts: 256 for four parts, 2^32 for a
  // single one.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return fail("invalid URL: bad IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" with the address in the standard's form: lower-case hex, the first
// longest run of two or more zero pieces compressed to "::".
Result<std::string> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return fail("invalid URL: bad IPv6 address");
  std::array<unsigned, 8> pieces{};
  // inet_pton writes network byte order, so the first byte of each pair is the high one: 0x20 and
  // 0x01 make 0x2001.
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Starting at length 1 means a run needs two zero pieces to count, and the strict comparison
  // below keeps the first of equal runs: 1:0:0:2:0:0:3:4 becomes "[1::2:0:0:3:4]".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its own ':', so one more completes the "::";
      // only a run at the very start needs both. The index then moves to the run's last piece, and
      // the loop's ++i steps past it.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    // The body runs at least once, so a zero piece outside the compressed run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[value & 15]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ":";
  }
  return out + "]";
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered = text::ascii_lower(domain);
  // Plain ASCII names skip libidn2. The search uses the lower-cased copy, so "XN--" is found too
  // and such a name takes the longer way.
  if (ascii && lowered.find("xn--") == std::string::npos) return lowered;
  char* converted = nullptr;
  const int status = ::idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes ownership before the status is checked, so the buffer is released on both return paths;
  // unique_ptr leaves a null pointer alone.
  std::unique_ptr<char, decltype(&::idn2_free)> owned(converted, ::idn2_free);
  if (status != IDN2_OK) return fail(std::string("invalid URL: bad host name: ") + ::idn2_strerror(status));
  return text::ascii_lower(owned.get());
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the input has at least two characters when the brackets are
    // cut off below.
    if (input.back() != ']') return fail("invalid URL: bad IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // The host of a non-special scheme is not decoded: its escapes stay, and only characters that
    // would break the URL's structure are refused.
    for (const char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid URL: bad character in host");
    return percent_encode(input, EncodeSet::c0_control);
  }
  // Decoding comes first so that the checks below see escaped delimiters: "a%2Fb" becomes "a/b"
  // and is refused. The IPv4 test comes last because it must judge the name as IDNA has mapped it.
  const std::string decoded = utf8::decode_lossy(percent_decode(input));
  std::string ascii = TRY(domain_to_ascii(decoded));
  if (ascii.empty()) return fail("invalid URL: empty host");
  for (const char c : ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid URL: bad character in host");
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_single_dot(std::string_view segment) { return segment == "." || text::ascii_lower(segment) == "%2e"; }

// Escaped dots count as dots, in either case, so "/a/%2e%2E/b" resolves to "/b" just as "/a/../b"
// does.
bool is_double_dot(std::string_view segment) {
  const std::string lowered = text::ascii_lower(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view segment) {
  return segment.size() == 2 && is_alpha(segment[0]) && (segment[1] == ':' || segment[1] == '|');
}

// Splits a hierarchical path into segments, resolving "." and "..".
std::string parse_path(std::string_view input, bool special, bool is_file) {
  std::vector<std::string> segments;
  // The leading slash is dropped because the final loop writes one before each segment; "a" and
  // "/a" thus give the same path.
  if (!input.empty() && (input.front() == '/' || (special && input.front() == '\\'))) input.remove_prefix(1);
  std::string current;
  // A dot segment in last place leaves an empty segment behind, which keeps the trailing slash:
  // "/a/b/.." drops "b" and gives "/a/".
  auto finish_segment = [&](bool at_end) {
    if (is_double_dot(current)) {
      // ".." at the root has nothing to remove and is ignored. In a file URL a leading drive
      // letter also stays, so "/C:/.." gives "/C:/".
      if (!segments.empty() && !(is_file && segments.size() == 1 && is_windows_drive_letter(segments[0])))
        segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(current)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(current, EncodeSet::path));
    }
    current.clear();
  };
  for (const char c : input) {
    if (c == '/' || (special && c == '\\')) finish_segment(false);
    else current.push_back(c);
  }
  // Runs for empty input as well, which yields one empty segment and therefore the path "/".
  finish_segment(true);
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. "/." prevents
    // that, and parse removes it again: "x:/.//a" has the path "//a" and no host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(path);
    // Asking only http(s) URLs for their origin also ends the recursion after one level, since a
    // blob URL inside a blob URL gives "null".
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

std::string Url::scheme_and_host() const {
  if (host && !host->empty()) return scheme + "://" + *host;
  return scheme + ":";
}

std::string Url::path_and_query() const {
  std::string out = path.empty() ? "/" : path;
  if (query) out += "?" + *query;
  return out;
}

Result<Url> parse(std::string_view raw) {
  // Trim C0 controls and blanks, then drop every tab and newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (const char c : utf8::decode_lossy(raw))
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  // `rest` is a view into `text` and shrinks as components are taken, so `text` must not change
  // from here on.
  std::string_view rest = text;

  Url url;
  if (rest.empty() || !is_alpha(rest.front())) return fail("invalid URL: missing scheme");
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon == rest.size() || rest[colon] != ':') return fail("invalid URL: missing scheme");
  url.scheme = text::ascii_lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const bool special = url.is_special();
  const bool is_file = url.scheme == "file";

  // The fragment and the query end the text from the right.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  // Searched only after the fragment is gone, because a fragment may contain '?': "#b?c" is the
  // fragment "b?c" and no query.
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special && !is_file) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' separates the credentials, and earlier ones belong to them: "a@b@host" has the
    // user name "a%40b" and the host "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (is_file) return fail("invalid URL: credentials in a file URL");
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t separator = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, separator), EncodeSet::userinfo);
      if (separator != std::string_view::npos)
        url.password = percent_encode(userinfo.substr(separator + 1), EncodeSet::userinfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // A colon starts a port only behind the closing bracket of an IPv6 address: "[::1]:8080" has a
    // port, while the colons in "[::1]" are part of the host.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (port_text && is_file) return fail("invalid URL: port in a file URL");
    if (host_text.empty()) {
      if (special && !is_file) return fail("invalid URL: empty host");
      // An empty host is accepted only when it stands alone, without port or credentials.
      if (port_text || !url.username.empty() || !url.password.empty()) return fail("invalid URL: empty host");
      url.host = "";
    } else {
      std::string host = TRY(parse_host(host_text, special));
      // parse_host has already lower-cased the name, so this also catches "LOCALHOST".
      if (is_file && host == "localhost") host.clear();
      url.host = std::move(host);
    }
    if (port_text && !port_text->empty()) {
      if (!std::all_of(port_text->begin(), port_text->end(), is_digit)) return fail("invalid URL: bad port");
      std::uint64_t port = 0;
      for (const char c : *port_text) {
        port = port * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so a long run of digits fails before the number can overflow.
        if (port > 65535) return fail("invalid URL: bad port");
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  if (special || has_authority || (!rest.empty() && rest.front() == '/')) {
    // A non-special URL may have an empty path after its authority; a special one gets "/" from
    // parse_path.
    if (!special && rest.empty()) url.path = "";
    else url.path = parse_path(rest, special, is_file);
    if (is_file && !url.host) url.host = "";
  } else {
    // An opaque path is not split into segments, so dots and slashes in it stay as written.
    url.opaque_path = true;
    url.path = percent_encode(rest, EncodeSet::c0_control);
  }
  return url;
}

Result<Url> join(const Url& base, std::string_view reference) {
  // A scheme must start with a letter, so "a:b" counts as absolute and goes to parse unchanged,
  // while "1:b" is resolved against the base.
  std::size_t scheme_end = 0;
  while (scheme_end < reference.size() &&
         (is_alpha(reference[scheme_end]) || (scheme_end > 0 && (is_digit(reference[scheme_end]) ||
                                                                 reference[scheme_end] == '+' ||
                                                                 reference[scheme_end] == '-' ||
                                                                 reference[scheme_end] == '.'))))
    ++scheme_end;
  if (scheme_end > 0 && scheme_end < reference.size() && reference[scheme_end] == ':') return parse(reference);
  if (base.opaque_path) return fail("invalid URL: the base cannot hold a relative reference");

  Url origin_part = base;
  origin_part.path.clear();
  origin_part.query.reset();
  origin_part.fragment.reset();
  const std::string prefix = origin_part.serialize();
  const std::string query = base.query ? "?" + *base.query : std::string();
  std::string text;
  if (reference.starts_with("//")) {
    text = base.scheme + ":" + std::string(reference);
  } else if (reference.starts_with('/')) {
    text = prefix + std::string(reference);
  } else if (reference.starts_with('?')) {
    text = prefix + base.path + std::string(reference);
  } else if (reference.starts_with('#')) {
    text = prefix + base.path + query + std::string(reference);
  } else if (reference.empty()) {
    text = prefix + base.path + query;
  } else {
    const std::size_t last_slash = base.path.rfind('/');
    // Keeps the base path up to and including its last slash: "/a/b" with "../c" makes "/a/../c",
    // which parse resolves to "/c". An empty base path counts as "/".
    const std::string folder = last_slash == std::string::npos ? "/" : base.path.substr(0, last_slash + 1);
    text = prefix + folder + std::string(reference);
  }
  return parse(text);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a cut-off "%4" at the end is copied as it is.
    // Decoded output is not looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = text::hex_digit(text[i + 1]);
    const int low = text::hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the whole result, since one character can be spread over several escapes, as in
  // "%C3%A9".
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  // Splitting comes before decoding, so an escaped "%26" stays inside its value as '&'. Empty
  // pieces, as in "a=1&&b=2", are skipped.
  for (const auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    std::string name(piece.substr(0, equals));
    // Only the first '=' separates: "a=b=c" has the value "b=c". "a" and "a=" both give an empty
    // value.
    std::string value(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    // Must happen before percent-decoding; afterwards a plus sign written as "%2B" would turn into
    // a blank too.
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.emplace_back(utf8::decode_lossy(percent_decode(name)), utf8::decode_lossy(percent_decode(value)));
  }
  return pairs;
}

// Compares with the decoded names, so `name` must be given unescaped. Each call decodes the whole
// query; for several names, parse_query once is cheaper.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (auto& [key, value] : parse_query(query))
    if (key == name) return value;
  return std::nullopt;
}

std::string form_encode_component(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(c);
    else if (c == ' ') out.push_back('+');
    else append_escaped(out, byte);
  }
  return out;
}

std::string form_encode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // `out` is empty only before the first pair, because even a pair of empty texts adds "=".
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(name) + "=" + form_encode_component(value);
  }
  return out;
}

}  // namespace orvane::url

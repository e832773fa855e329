#include "agent/tools/html_text.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "util/regex.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

// Elements whose content is never page text: each is dropped from its
// opening tag to the first closing tag of its name, that is every match of
//   (?is)<script\b.*?</script\s*>|<style\b.*?</style\s*>|<noscript\b.*?</noscript\s*>
//        |<svg\b.*?</svg\s*>|<head\b.*?</head\s*>
// taken left to right. A backtracking engine would scan to the end of the
// page again for every opening tag that is never closed, so the pass finds
// the openings and, per name, the next closing tag, remembering where it is.
constexpr std::array<std::string_view, 5> kDroppedNames{"script", "style", "noscript", "svg", "head"};
constexpr std::string_view kDroppedOpening = R"((?i)<(script|style|noscript|svg|head)\b)";

// Tags after which a new line starts.
constexpr std::string_view kBlockEnds =
    R"((?i)<\s*(br|/p|/div|/li|/h[1-6]|/tr|/section|/article|/pre|/blockquote|/table|/ul|/ol|hr)\b[^>]*>)";

constexpr std::string_view kAnyTag = R"((?s)<[^>]+>)";

// Decoded in this order, so "&amp;lt;" becomes "<".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReferences{{
    {"&nbsp;", " "},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
}};

// The pipeline's own patterns are fixed and cheap on any page, so they run
// without the bounds meant for outside patterns: a 2 MiB page never fails a
// pass. Should one fail all the same, the text goes on unchanged.
std::string replace_with(std::string_view pattern_text, std::string text, std::string_view by) {
  auto pattern = regex::Pattern::compile(pattern_text);
  if (!pattern) return text;
  auto replaced = regex::replace_all(*pattern, text, by, regex::Limits::none());
  return replaced ? std::move(*replaced) : text;
}

// A tag name that the caseless opening pattern took, in lower case. Besides
// ASCII letters, Unicode case folding lets the long s (U+017F) stand for "s".
std::string folded_name(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size(); ++pos) {
    if (name.substr(pos, 2) == "\xC5\xBF") {
      out.push_back('s');
      ++pos;
    } else {
      out.push_back(text::ascii_lower(name[pos]));
    }
  }
  return out;
}


std::string drop_elements(std::string text) {
  auto opening = regex::Pattern::compile(kDroppedOpening);
  if (!opening) return text;
  regex::Matcher opening_matcher(*opening, regex::Limits::none());
  struct Closing {
    std::optional<regex::Pattern> pattern;
    std::size_t searched_from = 0;
    std::optional<regex::Span> next;  // the first closing tag at or after searched_from
    bool searched = false;
  };
  std::array<Closing, kDroppedNames.size()> closings;
  for (std::size_t i = 0; i < kDroppedNames.size(); ++i) {
    auto pattern = regex::Pattern::compile(fmt::format(R"((?i)</{}\s*>)", kDroppedNames[i]));
    if (pattern) closings[i].pattern.emplace(std::move(*pattern));
  }
  const auto next_closing = [&](std::size_t index, std::size_t from) -> std::optional<regex::Span> {
    Closing& closing = closings[index];
    if (!closing.pattern) return std::nullopt;
    const bool still_valid = closing.searched && closing.searched_from <= from && (!closing.next || closing.next->start >= from);
    if (!still_valid) {
      regex::Matcher matcher(*closing.pattern, regex::Limits::none());
      auto found = matcher.find(text, from);
      closing.next = found ? *found : std::nullopt;
      closing.searched_from = from;
      closing.searched = true;
    }
    return closing.next;
  };

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t from = 0; from < text.size();) {
    auto found = opening_matcher.find(text, from);
    if (!found || !*found) break;
    const regex::Span open = **found;
    const std::string name = folded_name(std::string_view(text).substr(open.start + 1, open.end - open.start - 1));
    std::size_t index = 0;
    while (index + 1 < kDroppedNames.size() && name != kDroppedNames[index]) ++index;
    const auto close = next_closing(index, open.end);
    if (!close) {
      from = open.start + 1;  // this opening is never closed; try the next one
      continue;
    }
    out.append(text, copied, open.start - copied);
    copied = close->end;
    from = close->end;
  }
  if (copied < text.size()) out.append(text, copied);
  return out;
}

}  // namespace

std::string html_to_text(std::string_view page) {
  std::string text = drop_elements(std::string(page));
  text = replace_with(kBlockEnds, std::move(text), "\n");
  text = replace_with(kAnyTag, std::move(text), "");
  for (const auto& [reference, character] : kReferences) text = orvane::text::replace(text, reference, character);

  std::string result;
  result.reserve(text.size());
  int empty_lines = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) {
      result.append(line);
      result.push_back('\n');
      empty_lines = 0;
    } else if (++empty_lines == 1) {
      result.push_back('\n');
    }
  }
  return result;
}

}  // namespace orvane::agent

/*
 * Splits a file's text into lines, swaps each hunk's old lines for its new ones, and joins the
 * result again. patch_lines records the line ending and the final newline, apply_hunks edits the
 * lines in place, and join_patch_lines needs both recorded values to rebuild the text. A cursor
 * runs from hunk to hunk and tells find_lines where to look first. When a hunk fails, the edits of
 * earlier hunks stay in the vector, so a caller drops it on error.
 */
#include "agent/tools/patch_hunks.h"

#include <algorithm>

#include <fmt/core.h>

#include "util/text.h"

namespace orvane::agent {
namespace {

constexpr std::size_t kMismatchLines = 4;

using Transform = std::string_view (*)(std::string_view);

// Gives the exact level the same signature as the two trims, so one function pointer serves all
// three.
std::string_view unchanged(std::string_view text) { return text; }

}  // namespace

PatchLines patch_lines(std::string_view text) {
  PatchLines out;
  if (text.find("\r\n") != std::string_view::npos) out.ending = "\r\n";
  for (std::size_t pos = 0;;) {
    const std::size_t feed = text.find('\n', pos);
    std::string_view piece = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.lines.emplace_back(piece);
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  // The loop also adds the piece after the last feed: "a\nb\n" gives "a", "b" and "". That empty
  // piece stands for the final newline, not for a line, so it becomes the flag.
  if (text.empty() || text.back() == '\n') {
    out.lines.pop_back();
    out.ends_with_newline = true;
  }
  return out;
}

std::string join_patch_lines(const PatchLines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    if (i > 0) out += lines.ending;
    out += lines.lines[i];
  }
  if (lines.ends_with_newline && !out.empty()) out += lines.ending;
  return out;
}

std::optional<std::size_t> find_lines(const std::vector<std::string>& lines,
                                      const std::vector<std::string_view>& old_lines, std::size_t cursor) {
  const std::size_t count = old_lines.size();
  // Keeps the unsigned subtraction below from wrapping round when there are more old lines than
  // file lines.
  if (count > lines.size()) return std::nullopt;
  const std::size_t last = lines.size() - count;
  const auto fits = [&](std::size_t at, Transform transform) {
    for (std::size_t k = 0; k < count; ++k) {
      if (transform(lines[at + k]) != transform(old_lines[k])) return false;
    }
    return true;
  };
  // A looser level starts only after the stricter one has failed over the whole file, so an exact
  // match above the cursor beats a loose one below it.
  for (Transform transform : {unchanged, text::trim_end, text::trim}) {
    for (std::size_t at = cursor; at <= last; ++at) {
      if (fits(at, transform)) return at;
    }
    for (std::size_t at = 0; at <= last; ++at) {
      if (fits(at, transform)) return at;
    }
  }
  return std::nullopt;
}

Result<HunkCounts> apply_hunks(std::vector<std::string>& lines, const std::vector<Hunk>& hunks) {
  HunkCounts counts;
  std::size_t cursor = 0;
  for (std::size_t number = 1; number <= hunks.size(); ++number) {
    const Hunk& hunk = hunks[number - 1];
    if (hunk.anchor) {
      const std::string_view anchor = text::trim(*hunk.anchor);
      const auto is_anchor = [&](const std::string& line) { return text::trim(line) == anchor; };
      auto found = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, lines.size())),
                                lines.end(), is_anchor);
      // An anchor found nowhere is no error: the cursor stays put and the old lines alone decide
      // the place.
      if (found == lines.end()) found = std::find_if(lines.begin(), lines.end(), is_anchor);
      if (found != lines.end()) cursor = static_cast<std::size_t>(found - lines.begin());
    }
    const std::vector<std::string_view> old_lines = hunk.old_lines();
    const std::vector<std::string_view> new_lines = hunk.new_lines();
    std::size_t position = 0;
    if (old_lines.empty()) {
      position = hunk.end_of_file ? lines.size() : std::min(cursor, lines.size());
    } else if (auto found = find_lines(lines, old_lines, cursor)) {
      position = *found;
    } else {
      std::string expected;
      for (std::size_t k = 0; k < old_lines.size() && k < kMismatchLines; ++k) {
        if (k > 0) expected += '\n';
        expected += fmt::format("  {}", old_lines[k]);
      }
      return fail(fmt::format(
          "apply_patch: hunk {} does not match the file (copy the context lines exactly from read_file):\n{}",
          number, expected));
    }
    // The erase invalidates `at`, so the insert works out its iterator again from `position`.
    // Replacing 3 lines at 10 by 5 leaves the cursor at 15, just past the new text.
    const auto at = lines.begin() + static_cast<std::ptrdiff_t>(position);
    lines.erase(at, at + static_cast<std::ptrdiff_t>(old_lines.size()));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position), new_lines.begin(), new_lines.end());
    cursor = position + new_lines.size();
    for (const HunkLine& line : hunk.lines) {
      if (line.kind == '+') ++counts.added;
      if (line.kind == '-') ++counts.removed;
    }
  }
  return counts;
}

}  // namespace orvane::agent

#include "agent/tools/search.h"

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agent/tools/list.h"
#include "agent/tools/paths.h"
#include "agent/tools/read.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The files to search: `start` itself when it is a file (links followed),
// else the regular files of its walk; links met on the way are not searched.
std::vector<fs::path> files_below(const fs::path& start) {
  std::error_code error;
  if (fs::is_regular_file(fs::status(start, error))) return {start};
  std::vector<fs::path> files;
  if (!fs::is_directory(fs::status(start, error))) return files;
  walk(start, [&files](const WalkEntry& entry) {
    if (entry.type == fs::file_type::regular) files.push_back(entry.path);
    return true;
  });
  return files;
}

}  // namespace

bool glob_passes(std::string_view glob, std::string_view name) {
  if (glob == "*") return true;
  if (glob.starts_with("*.")) return lower(name).ends_with("." + lower(glob.substr(2)));
  while (glob.starts_with('*')) glob.remove_prefix(1);
  while (glob.ends_with('*')) glob.remove_suffix(1);
  return name.find(glob) != std::string_view::npos;
}

Result<std::string> search_files(const fs::path& activity, std::string_view pattern, std::string_view path,
                                 const std::optional<std::string>& glob, std::function<bool()> cancelled) {
  auto compiled = regex::Pattern::compile(pattern, /*budgeted=*/true);
  if (!compiled) return fail("bad pattern: " + compiled.error());
  const fs::path start = TRY(resolve(activity, path));
  const std::string_view filter = glob ? text::trim(*glob) : std::string_view{};

  // The per-match limits bound one line; the budget bounds the whole search,
  // however many lines and files each cost up to those limits.
  regex::Budget budget{std::chrono::steady_clock::now() + kSearchBudget, std::move(cancelled)};
  regex::Matcher matcher(*compiled, {}, &budget);
  const fs::path base = shown_base(activity);
  std::vector<std::string> held;
  std::size_t total = 0;
  for (const fs::path& file : files_below(start)) {
    if (!budget.step()) break;
    if (!filter.empty() && !glob_passes(filter, utf8::decode_lossy(file.filename().string()))) continue;
    auto text = read_text(file);
    if (!text) continue;
    std::string shown_path;
    std::size_t number = 0;
    for (const std::string_view line : lines_of(*text)) {
      ++number;
      auto found = matcher.matches(line);
      if (budget.spent) break;
      if (!found) {
        return fail(fmt::format("pattern too costly: {} (at {}:{}); simplify the pattern", found.error(),
                                shown_from(base, file), number));
      }
      if (!*found) continue;
      ++total;
      if (held.size() < kMostSearchLines) {
        if (shown_path.empty()) shown_path = shown_from(base, file);
        held.push_back(fmt::format("{}:{}: {}", shown_path, number, utf8::first_chars(line, kSearchLineChars)));
      }
    }
  }
  if (total == 0 && !budget.spent) return std::string("No matches.");
  std::string out;
  for (const std::string& line : held) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  if (total > held.size()) out += fmt::format("\n({} matches in all; showing {})", total, held.size());
  if (budget.spent) {
    if (!out.empty()) out += '\n';
    out += total == 0 ? kSearchStoppedNothing : kSearchStopped;
  }
  return out;
}

}  // namespace orvane::agent

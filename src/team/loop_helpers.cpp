// The small pure helpers of the team loop.
#include <fmt/format.h>

#include <chrono>

#include "team/loop.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::team {

std::string iso_now() {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return walltime::iso8601_utc(millis < 0 ? 0 : millis);
}

std::string order_title(std::string_view text) {
  std::size_t start = 0;
  // The `<=` lets an empty text or a trailing newline run once more on an empty slice, as `substr`
  // accepts a start equal to the size. After the last line `start` becomes size + 1, which ends
  // the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text::trim(text.substr(start, end - start));
    if (!line.empty()) {
      if (utf8::count_chars(line) <= 72) return std::string(line);
      // A line of 73 characters becomes 71 plus the ellipsis, 72 in all, while one of exactly 72
      // is kept whole.
      return std::string(utf8::first_chars(line, 71)) + "…";
    }
    start = end + 1;
  }
  return "Order";
}

std::string commit_message(const Order& order) {
  // Only the title reaches the commit; the blank line keeps the trailer out of Git's subject line.
  return fmt::format("{}\n\nRequested-by: {}", order_title(order.text), order.author_name);
}

namespace {

// `text` with the first three files and " 외 {}개" for the rest.
std::optional<std::string> files_message(std::string_view text, const std::vector<std::string>& files) {
  if (files.empty()) return std::nullopt;
  std::string named;
  // Five files give the first three names joined by commas, and the rest is counted as 5 - 3 = 2.
  for (std::size_t i = 0; i < files.size() && i < 3; ++i) {
    if (i > 0) named += ", ";
    named += files[i];
  }
  std::string more = files.size() > 3 ? fmt::format(fmt::runtime(kTooLargeMore), files.size() - 3) : std::string();
  // `text` is a parameter, so its placeholders are checked only at run time: one that has no
  // matching argument throws.
  return fmt::format(fmt::runtime(text), named, more);
}

}  // namespace

std::optional<std::string> too_large_message(const std::vector<std::string>& files) {
  return files_message(kTooLarge, files);
}

std::optional<std::string> sync_message(const gitsync::Saved& saved) {
  auto too_large = files_message(kTooLarge, saved.too_large);
  auto links = files_message(kPlainLinks, saved.plain_links);
  if (too_large && links) return *too_large + "\n" + *links;
  return too_large ? too_large : links;
}

std::string team_remote_url(const url::Url& base, const std::optional<RepoInfo>& repo) {
  if (!repo) return {};
  auto joined = url::join(base, repo->path);
  // An absolute path can replace the base's host when joined, so the origin is compared after the
  // join.
  if (!joined || joined->origin() != base.origin()) return {};
  return joined->serialize();
}

}  // namespace orvane::team

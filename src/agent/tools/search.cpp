#include "agent/tools/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "activity/paths.h"
#include "agent/tools/list.h"
#include "agent/tools/read.h"
#include "agent/tools/search_literal.h"
#include "util/fd.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/unicode_case.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string_view text) { return text::unicode_lower(text); }

// A file to search: the open folder holding it (-1 for the start itself) and
// its name there, or its path.
struct ToSearch {
  fs::path path;
  int folder = -1;
  std::string name;
};

}  // namespace

bool glob_passes(std::string_view glob, std::string_view name) {
  if (glob == "*") return true;
  if (glob.starts_with("*.")) return lower(name).ends_with("." + lower(glob.substr(2)));
  while (glob.starts_with('*')) glob.remove_prefix(1);
  while (glob.ends_with('*')) glob.remove_suffix(1);
  return name.find(glob) != std::string_view::npos;
}

namespace {

// The bytes of the file being searched, reused from file to file. It only
// grows, and growing neither clears the new room nor (before a read) copies
// the old bytes: no file pays for bytes it does not read.
class ReadBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // At least `wanted` bytes of room; what was in the buffer is dropped.
  void reserve_fresh(std::size_t wanted) {
    if (size_ >= wanted) return;
    size_ = std::max(wanted, size_ * 2);
    bytes_ = std::make_unique_for_overwrite<char[]>(size_);
  }
  // Twice the room, the first `filled` bytes kept.
  void grow_keeping(std::size_t filled) {
    auto larger = std::make_unique_for_overwrite<char[]>(size_ * 2);
    std::memcpy(larger.get(), bytes_.get(), filled);
    bytes_ = std::move(larger);
    size_ *= 2;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Reads the regular file open as `fd` into `buffer` and answers its bytes,
// the start of `buffer`. Nothing, as the read tool refuses it, when it cannot be
// read, is not a regular file or is larger than kLargestRead.
std::optional<std::string_view> read_into(const Fd& fd, ReadBuffer& buffer) {
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestRead) return std::nullopt;
  // The size is a hint: the file may grow or shrink while it is read.
  buffer.reserve_fresh(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.grow_keeping(filled);
    const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return std::string_view(buffer.data(), filled);
}

// The line ends in [begin, end), sixteen bytes at a time where it can:
// numbering the lines before each hit walks most of a file that has many.
std::size_t count_newlines(const char* begin, const char* end) {
  std::size_t count = 0;
#if defined(__SSE2__)
  // Each byte lane counts its line ends (a match is -1, subtracted) for up
  // to 255 blocks, then the lanes are summed: no bit count per block.
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - begin >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && end - begin >= 16; ++blocks, begin += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, newline));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(begin, end, '\n'));
}

}  // namespace

Result<std::string> search_files(const fs::path& activity, std::string_view pattern, std::string_view path,
                                 const std::optional<std::string>& glob, std::function<bool()> cancelled) {
  auto compiled = regex::Pattern::compile(pattern, /*budgeted=*/true);
  if (!compiled) return fail("bad pattern: " + compiled.error());
  const fs::path start = TRY(activity::resolve(activity, path));
  const std::string_view filter = glob ? text::trim(*glob) : std::string_view{};
  // Lines without the pattern's literal part cannot match: they are passed
  // over by a substring scan of the whole file.
  const std::optional<RequiredLiteral> literal = required_literal(pattern);

  // The per-match limits bound one line; the budget bounds the whole search,
  // however many lines and files each cost up to those limits.
  regex::Budget budget{std::chrono::steady_clock::now() + kSearchBudget, std::move(cancelled)};
  regex::Matcher matcher(*compiled, {}, &budget);
  const fs::path base = activity::shown_base(activity);
  std::vector<std::string> held;
  std::size_t total = 0;
  ReadBuffer buffer;    // the file's bytes
  std::string decoded;  // one line with invalid UTF-8, made valid
  const activity::Root root = TRY(activity::open_root(activity));
  // The files to search: `start` itself when it is a file (links inside
  // followed), else the regular files of its walk; links met on the way are
  // not searched. Each is opened by descriptor, below the activity folder.
  bool stop = false;
  const auto search_one = [&](const fs::path& file, Fd fd) -> Status {
    if (!budget.step()) {
      stop = true;
      return {};
    }
    if (!filter.empty() && !glob_passes(filter, utf8::decode_lossy(file.filename().string()))) return {};
    const std::optional<std::string_view> read = read_into(fd, buffer);
    if (!read) return {};
    const std::string_view bytes = *read;
    if (bytes.substr(0, kNulScan).find('\0') != std::string_view::npos) return {};  // binary
    // Lines are matched as their lossy UTF-8 decoding, which for valid text
    // is the text itself; invalid sequences never span a line end, so a line
    // decodes on its own as it would within the whole file. Only the lines
    // looked at are checked.
    std::string shown_path;
    std::size_t from = 0;         // the start of a line not yet looked at
    std::size_t from_number = 1;  // its number
    while (from < bytes.size()) {
      const std::size_t hit = literal ? find_literal(bytes, *literal, from) : from;
      if (hit == std::string_view::npos) break;
      const std::size_t line_start = [&] {
        const void* newline = ::memrchr(bytes.data() + from, '\n', hit - from);
        return newline == nullptr ? from : static_cast<const char*>(newline) - bytes.data() + 1;
      }();
      const std::size_t line_end = std::min(bytes.find('\n', hit), bytes.size());
      const std::size_t number = from_number + count_newlines(bytes.data() + from, bytes.data() + line_start);
      from = line_end + 1;
      from_number = number + 1;

      std::string_view line = bytes.substr(line_start, line_end - line_start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (literal && !holds_others(line, *literal)) continue;
      if (!utf8::is_valid(line)) line = decoded = utf8::decode_lossy(line);
      if (literal && literal->whole) {
        // A match without running the pattern, which would have spent the
        // budget's step: the clock and the cancel poll still run per line.
        if (!budget.step()) break;
      } else {
        auto found = matcher.matches(line);
        if (budget.spent) break;
        if (!found) {
          return fail(fmt::format("pattern too costly: {} (at {}:{}); simplify the pattern", found.error(),
                                  activity::shown_from(base, file), number));
        }
        if (!*found) continue;
      }
      ++total;
      if (held.size() < kMostSearchLines) {
        if (shown_path.empty()) shown_path = activity::shown_from(base, file);
        held.push_back(fmt::format("{}:{}: {}", shown_path, number, utf8::first_chars(line, kSearchLineChars)));
      }
    }
    if (budget.spent) stop = true;
    return {};
  };
  Status outcome;
  walk_in(root, start, [&](const WalkEntry& entry) {
    if (entry.depth == 0) {
      if (entry.type != fs::file_type::regular) return entry.type == fs::file_type::directory;
      outcome = search_one(entry.path, activity::open_regular_in(root, start, O_RDONLY).value_or(Fd()));
      return false;
    }
    if (entry.type != fs::file_type::regular) return true;
    const int raw = ::openat(entry.folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    outcome = search_one(entry.path, Fd(raw));
    return outcome && !stop;
  });
  if (!outcome) return fail(outcome.error());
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

/*
 * Loads a project file as text and answers a numbered window of its lines, or an error naming the
 * path. read_file resolves the path, opens the root once and passes both to text_bytes_in, whose
 * open descriptor goes to checked_bytes for the checks and the read. When the name is missing,
 * did_you_mean lists its folder through the same root. The bytes are decoded before they are
 * split, and the lines are views into that decoded text.
 */
#include "agent/tools/read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "activity/paths.h"
#include "agent/tools/list.h"
#include "util/fd.h"
#include "util/inside.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

// Cuts at the first dot, so "archive.tar.gz" gives "archive"; a name without a dot is its own
// stem.
std::string_view stem_of(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      // The rest after the last "\n" is kept as it stands, so a "\r" ending the text stays in it.
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

// The bytes of the file open as `fd` (opened without waiting), with
// text_bytes_in's refusals, read from that descriptor and never past the bound.
Result<std::string> checked_bytes(const Fd& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  // Tested ahead of the general regular-file check so that a folder gets the hint about
  // list_files.
  if (S_ISDIR(info.st_mode)) return fail("is a folder (use list_files)");
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestRead) {
    return fail(fmt::format("too large to read ({} bytes)", static_cast<std::uintmax_t>(info.st_size)));
  }
  if (!S_ISREG(info.st_mode)) return fail(activity::kNotRegular);
  // The file may grow between the check and the read: what is read is held
  // to the bound, and one byte past it says the file grew.
  auto bytes = TRY(inside::read_opened(fd, {}, kLargestRead + 1, inside::Longer::cut));
  if (bytes.size() > kLargestRead) return fail(fmt::format("too large to read (more than {} bytes)", kLargestRead));
  // Only the first kNulScan bytes are examined; a NUL further on passes as text.
  if (std::string_view(bytes).substr(0, kNulScan).find('\0') != std::string_view::npos) return fail("binary file");
  return bytes;
}

std::string not_readable(int error) {
  // Opening a socket fails with ENXIO, so it gets the same text checked_bytes gives for other
  // files that are not regular.
  return error == ENXIO ? std::string(activity::kNotRegular) : activity::beneath_error(error);
}

std::string suggestion(const fs::path& file, const std::vector<std::string>& names) {
  const std::string target = text::ascii_lower(utf8::decode_lossy(file.filename().native()));
  const std::string_view stem = stem_of(target);
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    const std::string entry = utf8::decode_lossy(name);
    const std::string lower = text::ascii_lower(entry);
    if (lower == target) continue;
    // Either stem may lie within the other name: a missing "mainwindow.cpp" finds "main.cpp", and
    // a missing "main.cpp" finds "mainwindow.cpp".
    if (lower.find(stem) != std::string::npos || target.find(stem_of(lower)) != std::string::npos) {
      candidates.push_back(entry);
    }
  }
  if (candidates.empty()) return {};
  // Sorted before the cut to three, so the choice does not depend on the order of the listing.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.size() > 3) candidates.resize(3);
  std::string joined;
  for (const auto& candidate : candidates) joined += (joined.empty() ? "" : ", ") + candidate;
  return " \u2014 did you mean " + joined + "?";
}

bool has_suggestions(const fs::path& file) {
  const fs::path name = file.filename();
  return file.has_parent_path() && !name.empty() && name != "." && name != ".." && file != file.root_path();
}

}  // namespace

Result<std::string> text_bytes_of(const Fd& fd) { return checked_bytes(fd); }

Result<std::string> text_bytes_in(const activity::Root& root, const fs::path& file, bool& missing) {
  missing = false;
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
  const int opened = activity::open_raw_in(root, file, O_RDONLY | O_NONBLOCK);
  if (opened >= 0) return checked_bytes(Fd(opened));
  // Told apart as a look-up would: a name that cannot be found is missing;
  // one that can, but not be opened for reading, answers why.
  const int found = activity::open_raw_in(root, file, O_PATH);
  if (found < 0) {
    // Any failed look-up except -EXDEV counts as missing, which makes read_file answer "no such
    // file" with suggestions.
    missing = found != -EXDEV;
    return fail(activity::beneath_error(-found));
  }
  Fd(found).reset();
  // The probe only proved that the name exists; the reason reported is the first open's error.
  return fail(not_readable(-opened));
}

std::string did_you_mean(const activity::Root& root, const fs::path& file) {
  if (!has_suggestions(file)) return {};
  auto place = activity::place_in(root, file);
  return place ? suggestion(file, names_in(place->folder.get())) : std::string();
}

Result<std::string> read_file(const fs::path& activity, std::string_view path, std::uint64_t offset,
                              std::uint64_t limit) {
  const std::string written(path);
  auto file = TRY(activity::resolve(activity, path));
  const activity::Root root = TRY(activity::open_root(activity));
  bool missing = false;
  auto bytes = text_bytes_in(root, file, missing);
  if (!bytes) return fail(written + (missing ? ": no such file" + did_you_mean(root, file) : ": " + bytes.error()));
  // Must outlive `lines`, whose views point into it.
  const std::string text = utf8::decode_lossy(*bytes);

  const auto lines = lines_of(text);
  const std::uint64_t total = lines.size();
  const std::uint64_t start = offset == 0 ? 1 : offset;
  // At least 1, so count - 1 below cannot wrap.
  const std::uint64_t count = limit == 0 ? 1 : std::min(limit, kMostLines);
  // start + count - 1 without wrapping near 2^64.
  const std::uint64_t last = start > ~std::uint64_t(0) - (count - 1) ? ~std::uint64_t(0) : start + (count - 1);
  // With 10 lines, offset 8 and limit 5, last is 12 and end is 10. An offset past the end leaves
  // end below start, and the loop prints nothing.
  const std::uint64_t end = std::min(total, last);

  std::string out;
  for (std::uint64_t number = start; number <= end; ++number) {
    const std::string_view line = lines[number - 1];
    // Counted in characters, not bytes, so the cut never splits a multi-byte character.
    if (utf8::count_chars(line) <= kLineChars) {
      out += fmt::format("{:>5}| {}\n", number, line);
    } else {
      out += fmt::format("{:>5}| {}... (line cut at {} characters)\n", number, utf8::first_chars(line, kLineChars),
                         kLineChars);
    }
  }
  // Tested first, since start is at least 1 and an empty file would otherwise be reported as an
  // offset past the last line.
  if (total == 0) {
    out += "(empty file)\n";
  } else if (start > total) {
    // Nothing was shown: a range whose first line lies past the last would read as nonsense.
    out += fmt::format("(offset {} is past the last line; the file has {} line{})\n", start, total,
                       total == 1 ? "" : "s");
  } else if (start > 1 || end < total) {
    out += fmt::format("(lines {}\u2013{} of {})\n", start, end, total);
  }
  return out;
}

}  // namespace orvane::agent

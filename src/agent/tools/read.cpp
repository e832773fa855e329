#include "agent/tools/read.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agent/tools/paths.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

std::string_view stem_of(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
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

Result<std::string> read_text(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail("is a folder (use list_files)");
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestRead) {
    return fail(fmt::format("too large to read ({} bytes)", static_cast<std::uintmax_t>(info.st_size)));
  }
  auto bytes = TRY(read_bytes(file));
  if (std::string_view(bytes).substr(0, kNulScan).find('\0') != std::string_view::npos) return fail("binary file");
  return utf8::decode_lossy(bytes);
}

std::string did_you_mean(const fs::path& file) {
  const fs::path name = file.filename();
  if (!file.has_parent_path() || name.empty() || name == "." || name == ".." || file == file.root_path()) return {};
  const std::string target = text::ascii_lower(utf8::decode_lossy(name.native()));
  const std::string_view stem = stem_of(target);
  std::error_code error;
  fs::directory_iterator it(file.parent_path(), error);
  if (error) return {};
  std::vector<std::string> candidates;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string entry = utf8::decode_lossy(it->path().filename().native());
    const std::string lower = text::ascii_lower(entry);
    if (lower == target) continue;
    if (lower.find(stem) != std::string::npos || target.find(stem_of(lower)) != std::string::npos) {
      candidates.push_back(entry);
    }
  }
  if (candidates.empty()) return {};
  std::sort(candidates.begin(), candidates.end());
  if (candidates.size() > 3) candidates.resize(3);
  std::string joined;
  for (const auto& candidate : candidates) joined += (joined.empty() ? "" : ", ") + candidate;
  return " \u2014 did you mean " + joined + "?";
}

Result<std::string> read_file(const fs::path& activity, std::string_view path, std::uint64_t offset,
                              std::uint64_t limit) {
  const std::string written(path);
  auto file = TRY(resolve(activity, path));
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return fail(written + ": no such file" + did_you_mean(file));
  auto text = read_text(file);
  if (!text) return fail(written + ": " + text.error());

  const auto lines = lines_of(*text);
  const std::uint64_t total = lines.size();
  const std::uint64_t start = offset == 0 ? 1 : offset;
  const std::uint64_t count = limit == 0 ? 1 : std::min(limit, kMostLines);
  // start + count - 1 without wrapping near 2^64.
  const std::uint64_t last = start > ~std::uint64_t(0) - (count - 1) ? ~std::uint64_t(0) : start + (count - 1);
  const std::uint64_t end = std::min(total, last);

  std::string out;
  for (std::uint64_t number = start; number <= end; ++number) {
    const std::string_view line = lines[number - 1];
    if (utf8::count_chars(line) <= kLineChars) {
      out += fmt::format("{:>5}| {}\n", number, line);
    } else {
      out += fmt::format("{:>5}| {}... (line cut at {} characters)\n", number, utf8::first_chars(line, kLineChars),
                         kLineChars);
    }
  }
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

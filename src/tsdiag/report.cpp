/*
 * Turns diagnostics responses into the text of the report and finds a project's TypeScript
 * sources. error_lines makes the lines of one response, shown_path the name of their file, and
 * file_block joins a name and lines into a block with a cap on its length. project_files stands
 * apart: it walks a held folder and returns a sorted set of paths. No state is kept between calls.
 */
#include "tsdiag/report.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <optional>

#include <fmt/format.h>

#include "util/fd.h"

namespace orvane::tsdiag {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kSkipped = {".git", "dist", "venv", "build", ".data", ".venv", ".orvane",
                                                      "node_modules"};
// Without the dot, since is_typescript_source compares the text after the last one.
constexpr std::array<std::string_view, 4> kExtensions = {"ts", "tsx", "mts", "cts"};

// `object`'s member `key` when it is a non-negative integer.
std::optional<std::uint64_t> non_negative(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such first, since one above the int64_t range would not survive
  // the signed read below.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

bool is_typescript_source(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name such as ".ts" is a hidden file without an extension. Only the last dot counts, so
  // "api.d.ts" is a source; "App.TS" is not, as case matters.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  for (std::string_view wanted : kExtensions) {
    if (extension == wanted) return true;
  }
  return false;
}

bool skipped(const fs::path& entry) {
  const std::string name = entry.filename().string();
  // Whole names are compared: "build" is skipped, "builds" is not.
  for (std::string_view skip : kSkipped) {
    if (name == skip) return true;
  }
  return false;
}

// Folders below the project the walk enters at most: each level holds a
// descriptor while the levels below it are walked.
constexpr int kDeepestWalk = 64;

// `path`'s text after `prefix` and a separator, when it lies inside it.
std::optional<std::string> after_prefix(const std::string& path, std::string prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty() || !path.starts_with(prefix)) return std::nullopt;
  if (path.size() == prefix.size()) return std::string();
  // The prefix must end at a separator: with "/p/app", "/p/app/src/x.ts" gives "src/x.ts", but
  // "/p/application/x.ts" gives nothing.
  if (path[prefix.size()] == '/') return path.substr(prefix.size() + 1);
  // The root is the one prefix that keeps its slash, so in "/a.ts" the character after it is
  // already part of the name.
  if (prefix == "/") return path.substr(1);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> error_lines(const json& response) {
  std::vector<std::string> lines;
  if (!response.is_object()) return lines;
  const auto body = response.find("body");
  if (body == response.end() || !body->is_array()) return lines;
  for (const json& diagnostic : *body) {
    if (!diagnostic.is_object()) continue;
    const auto category = diagnostic.find("category");
    if (category != diagnostic.end() && category->is_string() && *category != "error") continue;
    const auto start = diagnostic.find("start");
    // Without a start this is null, from which non_negative reads nothing, and the line shows
    // [0:0].
    const json position = start == diagnostic.end() ? json() : *start;
    const std::string text = string_field(diagnostic, "text").value_or("");
    std::string message;
    message.reserve(text.size());
    // One diagnostic must stay one line, or the count in file_block would be off.
    for (char c : text) message += c == '\n' ? ' ' : c;
    const auto code = non_negative(diagnostic, "code");
    lines.push_back(fmt::format("ERROR [{}:{}] {}{}", non_negative(position, "line").value_or(0),
                                non_negative(position, "offset").value_or(0), message,
                                code ? fmt::format(" (TS{})", *code) : std::string()));
  }
  return lines;
}

std::string file_block(std::string_view shown, const std::vector<std::string>& lines) {
  std::string block = fmt::format("<diagnostics file=\"{}\">\n", shown);
  const std::size_t kept = std::min(lines.size(), kLinesPerFile);
  for (std::size_t index = 0; index < kept; ++index) {
    if (index > 0) block += '\n';
    block += lines[index];
  }
  // Ends the last kept line; with no lines at all it leaves a blank one in the block.
  block += '\n';
  // With 25 lines, 20 are shown and this adds "... and 5 more".
  if (lines.size() > kLinesPerFile) block += fmt::format("... and {} more\n", lines.size() - kLinesPerFile);
  block += "</diagnostics>\n";
  return block;
}

std::optional<fs::path> relative_in(const fs::path& file, const fs::path& key, const fs::path& folder) {
  const std::string text = file.string();
  // The comparison is on text alone, with no links or ".." resolved, so a file may be spelled
  // below either form of the folder; the canonical one wins.
  auto below = after_prefix(text, key.string());
  if (!below) below = after_prefix(text, folder.string());
  if (!below) return std::nullopt;
  return fs::path(*below);
}

std::string shown_path(const fs::path& file, const fs::path& key, const fs::path& folder) {
  const auto shown = relative_in(file, key, folder);
  std::string result = shown ? shown->string() : file.string();
  for (char& c : result) {
    // A backslash that is part of a file name changes too, so the result is for showing, not for
    // opening the file.
    if (c == '\\') c = '/';
  }
  return result;
}

std::set<fs::path> project_files(const inside::Folder& folder, const fs::path& named_as) {
  // Each real folder is entered by its name in the folder that listed it; a
  // name swapped for a link meanwhile is not entered. Past either bound the
  // walk ends, keeping what it found.
  std::set<fs::path> found;
  inside::Walk how{
      .deepest = kDeepestWalk,
      .most = kMostWalked,
      .visit = [&](const inside::Walking& at) -> Result<bool> {
        // Comes first, so a file with a skipped name is left out as well as a folder.
        if (skipped(at.entry.name)) return false;
        if (at.entry.type == DT_REG && is_typescript_source(at.entry.name)) found.insert(named_as / at.path);
        // A symbolic link has a type of its own, so it is neither taken as a source above nor
        // entered here.
        return at.entry.type == DT_DIR && at.depth < kDeepestWalk;
      },
      .past = [](const std::string&, inside::Past) { return std::string(); },
  };
  (void)inside::walk(folder.fd.get(), "", how);
  // The outcome of the walk is discarded, so a walk cut short returns a partial set that looks
  // like a full one.
  return found;
}

}  // namespace orvane::tsdiag

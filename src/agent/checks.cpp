/*
 * Decides after each finished tool call what needs checking, and turns log contents into findings
 * for the model. after_tool_call updates a CheckState: a successful call naming a TypeScript path
 * sets the edited flag, and a call outside its reading list moves the log marks to the current
 * file sizes. runtime_errors later reads both logs from those marks, filters their lines through
 * error_entries and is_error_line, and joins what is left. The finding functions put a heading
 * over such text, and check_message packs the findings into one message.
 */
#include "agent/checks.h"

#include <array>
#include <cctype>

#include "runtime/own_folder.h"
#include "util/inside.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLineChars = 400;
constexpr std::size_t kRuntimeEntries = 14;

struct LogSource {
  std::string_view file;
  std::string_view label;
};
// The order counts: entries of the first log come first in the joined text, and runtime_errors
// picks the mark by comparing with kLogs[0].
constexpr std::array<LogSource, 2> kLogs = {{{"dev.log", "dev server"}, {"browser.log", "page"}}};

// The part of a log read after a mark: the newest errors are at its end, and
// a log that grew past this since the mark is read only this far.
constexpr std::uint64_t kLogBytes = 4u << 20;

// Arguments that do not parse and a key without a string both give an empty text, which
// typescript_paths then treats as naming no TypeScript file.
std::string text_argument(const std::string& arguments, const char* key) {
  const auto parsed = parse_json(arguments);
  if (!parsed) return {};
  return string_field(*parsed, key).value_or("");
}

// The two fixed patterns, compiled once; each call matches through its own
// matchers.
struct ErrorPatterns {
  // The result of compile is dereferenced untested, so an edited pattern must still compile.
  regex::Pattern error = *regex::Pattern::compile(
      "(?i)\\b(error|errors|failed|cannot|unexpected|exception|enoent|unhandled|not found)\\b");
  // The word boundary before the 0 keeps "10 errors" from counting as "0 errors".
  regex::Pattern none = *regex::Pattern::compile("(?i)\\b(0 errors?|no errors?|errors?: 0)\\b");
};

const ErrorPatterns& patterns() {
  static const ErrorPatterns compiled;
  return compiled;
}

// A search that gives no result counts as no match; for the `none` pattern that leaves the line an
// error.
bool matches(const regex::Pattern& pattern, std::string_view line) {
  regex::Matcher matcher(pattern, regex::Limits::none());
  const auto found = matcher.matches(line);
  return found && *found;
}

}  // namespace

bool is_typescript_path(std::string_view path) {
  const std::string lowered = text::ascii_lower(text::trim_end(path));
  for (std::string_view extension : {".ts", ".tsx", ".mts", ".cts"}) {
    if (lowered.ends_with(extension)) return true;
  }
  return false;
}

std::vector<std::string> typescript_paths(const ToolCall& call) {
  std::vector<std::string> paths;
  if (call.name == "write_file" || call.name == "edit_file") {
    std::string path = text_argument(call.arguments, "path");
    if (is_typescript_path(path)) paths.push_back(std::move(path));
  } else if (call.name == "apply_patch") {
    const std::string patch = text_argument(call.arguments, "patch");
    std::size_t start = 0;
    // The bound is inclusive because the last line sets start to size + 1: for "a\nb", of size 3,
    // start runs 0, 2, 4 and the loop ends.
    while (start <= patch.size()) {
      std::size_t end = patch.find('\n', start);
      if (end == std::string::npos) end = patch.size();
      const std::string_view line = std::string_view(patch).substr(start, end - start);
      for (std::string_view header : {"*** Update File:", "*** Add File:", "*** Move to:"}) {
        if (!line.starts_with(header)) continue;
        const std::string_view path = text::trim(line.substr(header.size()));
        if (is_typescript_path(path)) paths.emplace_back(path);
      }
      start = end + 1;
    }
  }
  return paths;
}

// A log that does not exist yet is marked 0, so once created it is read from its first byte.
LogMark LogMark::now(const fs::path& folder) {
  return {runtime::own_file_size(folder, "dev.log").value_or(0), runtime::own_file_size(folder, "browser.log").value_or(0)};
}

bool is_error_line(std::string_view line) {
  return matches(patterns().error, line) && !matches(patterns().none, line);
}

std::vector<std::string> error_entries(std::string_view bytes, std::uint64_t from, std::string_view label) {
  // The cut comes before decoding because `from` counts bytes and may fall inside a UTF-8
  // sequence, which the lossy decoding tolerates. A `from` equal to the size gives an empty text,
  // not the whole log.
  const std::string text = utf8::decode_lossy(from <= bytes.size() ? bytes.substr(from) : bytes);
  std::vector<std::string> kept;
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || !is_error_line(line)) continue;
    // Lines are shortened before they are compared, so two long lines that differ only after
    // character 400 count as repeats.
    std::string cut(utf8::first_chars(line, kLineChars));
    bool repeated = false;
    for (const std::string& earlier : kept) repeated = repeated || earlier == cut;
    if (repeated) continue;
    entries.push_back(fmt::format("[{}] {}", label, cut));
    kept.push_back(std::move(cut));
  }
  return entries;
}

std::string runtime_errors(const fs::path& folder, const LogMark& mark) {
  std::vector<std::string> entries;
  for (const LogSource& source : kLogs) {
    // Only what was written after the mark, within a bound; a log cut
    // shorter than the mark (a new server) is read from its start.
    std::uint64_t from = source.file == kLogs[0].file ? mark.dev : mark.browser;
    // With a mark of 5000 and a log now 300 bytes long, `from` becomes 0; a mark equal to the size
    // stays and yields nothing.
    if (from > runtime::own_file_size(folder, source.file).value_or(0)) from = 0;
    const auto bytes = runtime::read_own_file(folder, source.file, kLogBytes, inside::Longer::cut, from);
    // The read already began at `from`, hence the 0 here. A failed read or an absent log counts as
    // no bytes. Repeats are dropped within each log only, as each gets its own call.
    auto found = error_entries(bytes && *bytes ? **bytes : std::string(), 0, source.label);
    entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // The limit covers both logs together: 14 entries from the dev server leave no room for the
  // page's.
  if (entries.size() > kRuntimeEntries) entries.resize(kRuntimeEntries);
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined += '\n';
    joined += entry;
  }
  return joined;
}

void after_tool_call(CheckState& state, const fs::path& folder, const ToolCall& call, bool ok) {
  // `ok` matters only for this flag; a failed call outside the list below still moves the marks,
  // and log lines written before it are then no longer reported.
  if (ok && !typescript_paths(call).empty()) state.typescript_edited = true;
  for (std::string_view reading : {"read_file", "fetch_url", "ask_student", "list_files", "search_files",
                                   "linked_files", "project_outputs"}) {
    if (call.name == reading) return;
  }
  state.marks = LogMark::now(folder);
}

std::string type_check_finding(std::string_view model_text) {
  return fmt::format("`tsc --noEmit` found errors:\n{}", model_text);
}

std::string runtime_finding(std::string_view errors) {
  return fmt::format("The dev server and the preview page reported errors after your last change:\n{}", errors);
}

// The bracketed heading stands over runtime findings too. end_of_run_checks returns before this
// call when there are no findings, so the list is not empty there.
std::string check_message(const std::vector<std::string>& findings) {
  std::string joined;
  for (const std::string& finding : findings) {
    if (!joined.empty()) joined += "\n\n";
    joined += finding;
  }
  return fmt::format("{} {}\nFix these, check again, then finish with your summary for the student.",
                     "[Orvane type check]", joined);
}

}  // namespace orvane::agent

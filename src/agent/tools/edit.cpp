#include "agent/tools/edit.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/core.h>

#include "activity/paths.h"
#include "activity/snapshot.h"
#include "agent/tools/undo.h"
#include "agent/tools/read.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

// Line endings of the arguments made those of the file.
std::string with_ending(std::string_view argument, std::string_view ending) {
  const std::string lf = text::replace(argument, "\r\n", "\n");
  return ending == "\n" ? lf : text::replace(lf, "\n", ending);
}

}  // namespace

Result<std::string> edit_file(const fs::path& activity, std::string_view path, std::string_view old_string,
                              std::string_view new_string, bool replace_all, const fs::path& snapshot) {
  const fs::path file = TRY(activity::resolve(activity, path));
  const activity::Root root = TRY(activity::open_root(activity));
  // Any look-up failure counts as missing, permission errors included. The
  // checks of text_bytes_in decide whether the file may be edited (folders, size,
  // binary content); the replacement then goes into the file's own bytes.
  bool missing = false;
  auto bytes = text_bytes_in(root, file, missing);
  if (!bytes && missing) {
    return fail(fmt::format("{}: no such file{} (write_file creates a new one)", path, did_you_mean(root, file)));
  }
  if (!bytes) return fail(fmt::format("{}: {}", path, bytes.error()));
  const DecodedBytes content(std::move(*bytes));
  const std::string& text = content.text();

  if (old_string.empty()) return fail("old_string is empty (use write_file to create a file)");
  if (old_string == new_string) return fail("old_string and new_string are the same \u2014 nothing to change");

  const std::string_view ending = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // old_string is matched as text like the file's decoded text: an invalid
  // byte in it is U+FFFD, so a match never ends inside a file's character.
  const std::string old_text = with_ending(utf8::decode_lossy(old_string), ending);
  const std::string new_text = with_ending(new_string, ending);

  std::vector<Match> matches = find_matches(text, old_text);
  if (matches.empty()) {
    if (auto stripped = strip_line_numbers(old_text)) matches = find_matches(text, *stripped);
  }
  if (matches.empty()) {
    return fail(fmt::format(
        "{}: old_string not found. It must match the file's text: copy it from read_file without the "
        "line-number prefix, indentation included.",
        path));
  }
  if (matches.size() > 1 && !replace_all) {
    return fail(fmt::format(
        "{}: old_string matches {} places; add surrounding lines so it matches one, or set replace_all", path,
        matches.size()));
  }

  std::vector<Match> byte_ranges;
  byte_ranges.reserve(matches.size());
  for (const Match& match : matches) {
    byte_ranges.push_back({content.byte_offset(match.start), content.byte_offset(match.end)});
  }
  const std::string updated = splice(content.bytes(), byte_ranges, new_text);

  TRY_STATUS(activity::check_snapshot_folder(snapshot, activity));
  remove_unlisted_snapshots(activity, snapshot);
  activity::snapshot_before(snapshot, activity, file);
  if (auto written = activity::write_in(root, file, updated); !written) {
    return fail(fmt::format("{}: {}", path, written.error()));
  }
  return fmt::format("Edited {} ({} replacement{})\n{}", activity::shown(activity, file), matches.size(),
                     matches.size() == 1 ? "" : "s", change_preview(text, matches.front(), new_text));
}

}  // namespace orvane::agent

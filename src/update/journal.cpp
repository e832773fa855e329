/*
 * Turns the install journal into JSON and back, so a later start can undo moves it did not make
 * itself. The reader treats the text as unproven: it checks size, field types, entry count and
 * each path before handing out a Journal. The first problem ends the reading with an error, so
 * callers never act on a partial journal.
 */
#include "update/journal.h"

#include <fmt/format.h>

#include "update/package.h"
#include "util/json.h"

namespace orvane::update {
namespace {

constexpr std::size_t kMaxEntries = PackageLimits{}.entries;

std::unexpected<std::string> wrong(std::string_view key) {
  return fail(fmt::format("install journal: field `{}` is missing or of the wrong type", key));
}

Result<std::string> path_field(const json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  if (!text) return wrong(key);
  // Settling joins these paths to the program's folder and renames or removes what is there, so
  // each must pass the path check first.
  auto path = clean_entry_path(*text, false);
  if (!path) return fail("install journal: " + path.error());
  return *path;
}

}  // namespace

// The key names here must match those read_journal looks up, or an interrupted install could not
// be settled.
std::string journal_text(const Journal& journal) {
  json files = json::array();
  for (const JournalFile& file : journal.files)
    files.push_back({{"entry", file.entry}, {"target", file.target}, {"kept", file.kept}});
  return dump_json(json{{"version", journal.version}, {"folders", journal.folders}, {"files", files}});
}

Result<Journal> read_journal(std::string_view text) {
  if (text.size() > kJournalLimit) return fail("install journal: too large");
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return fail("install journal: " + parsed.error());
  Journal journal;
  const std::string* version = string_member(*parsed, "version");
  const json* folders = member(*parsed, "folders");
  const json* files = member(*parsed, "files");
  if (!version) return wrong("version");
  if (!folders || !folders->is_array()) return wrong("folders");
  if (!files || !files->is_array()) return wrong("files");
  // Folders and files share one limit, checked before any record is built.
  if (folders->size() + files->size() > kMaxEntries) {
    return fail(fmt::format("install journal: more than {} entries", kMaxEntries));
  }
  journal.version = *version;
  for (const json& folder : *folders) {
    if (!folder.is_string()) return wrong("folders");
    auto path = clean_entry_path(folder.get_ref<const std::string&>(), false);
    if (!path) return fail("install journal: " + path.error());
    journal.folders.push_back(std::move(*path));
  }
  // The order of the array is kept, since rolling back walks the files from last to first and
  // settling expects the program's entry at the end.
  for (const json& file : *files) {
    JournalFile record;
    record.entry = TRY(path_field(file, "entry"));
    record.target = TRY(path_field(file, "target"));
    const json* kept = member(file, "kept");
    if (!kept || !kept->is_boolean()) return wrong("kept");
    record.kept = kept->get<bool>();
    journal.files.push_back(std::move(record));
  }
  return journal;
}

}  // namespace orvane::update

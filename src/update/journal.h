// The journal of an install: written into the staging folder before the first
// file of the program's folder is touched, it says what the install moves, so
// that a start after an interrupted install can put back one whole version.
//
//   {"version":"0.2.16","folders":["resources"],
//    "files":[{"entry":"orvane-confine","target":"orvane-confine","kept":false},
//             …, {"entry":"orvane","target":"orvane","kept":true}]}
//
// `folders` are the folders the install makes in the program's folder (they
// were missing), parents first; `files` are the moves in their order, the
// program file last; `target` is the path in the program's folder (the
// program's entry lands on the program file, whatever its name) and `kept`
// says an original stood there, kept aside (a hard link) before the move.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::update {

// The most a journal may be; a longer file is refused unread.
inline constexpr std::size_t kJournalLimit = 1 << 20;

struct JournalFile {
  std::string entry;   // the path in the staging folder's package/
  std::string target;  // the path in the program's folder
  bool kept = false;   // an original stood at target and is kept aside
};

struct Journal {
  std::string version;
  std::vector<std::string> folders;
  std::vector<JournalFile> files;
};

std::string journal_text(const Journal& journal);

// Reads a journal; every path must pass clean_entry_path (package.h).
// Errors: "install journal: invalid JSON: …", "install journal: field `{key}`
// is missing or of the wrong type", "install journal: too large",
// "install journal: more than {n} entries", clean_entry_path's.
Result<Journal> read_journal(std::string_view text);

}  // namespace orvane::update

// The bodies of the four linked-file commands. Every answer is the listing
// of the activity's linked files; linking adds "added" and "skipped". A path
// that cannot be linked is one sentence in "skipped", never a failure.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "links/store.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::links {

// {"files":[{"exists","kind","modified","name","path","size"}…]}: one object
// per link in store order; a path that is not an existing regular file (links
// followed) is "missing" with null size and time. Writes nothing. Error:
// load's (a store that cannot be read is never shown as no links).
Result<ordered_json> listing(const std::filesystem::path& dir);

// Links `paths` in order and writes the store (also when nothing changed);
// answers the listing with "added" (the names, an already linked path giving
// its existing name) and "skipped" (one Korean sentence per refused path).
// A store that can never be the list is kept aside and replaced. Errors:
// load_to_change's, the store's write error.
Result<ordered_json> added(const std::filesystem::path& dir, const std::vector<std::string>& paths);

// Drops every link named exactly `name`, writes the store (also when none
// matched) and answers the listing. Errors: added's.
Result<ordered_json> remove(const std::filesystem::path& dir, const std::string& name);

// The system's file-open dialog ("가져올 파일 선택", several files), waited
// for, then `added` with the chosen paths; a cancel links nothing but still
// writes the store. Runs on a task, never on the main thread; the linking
// waits its turn in the folder's lane.
Result<ordered_json> links_pick(const shell::App& app, const std::filesystem::path& dir);

// The lane (util/in_order.h) where the page's commands read and write a
// folder's store, so that they apply in call order: one per folder, however
// its name is spelled ("a/./b/" as "a/b").
std::string lane(const std::filesystem::path& dir);

// The name a path is linked under: its last normal component (trailing "/"
// and "." ignored; none for "/" or a path ending in ".."), U+FFFD for bad
// bytes, Hangul composed; empty when there is none.
std::string last_component(const std::string& path);

// `name`, or "{stem} ({n}){suffix}" for the first n from 2 that no link has.
std::string unique_name(const std::string& name, const std::vector<Link>& links);

}  // namespace orvane::links

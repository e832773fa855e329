// Undo snapshots of a request, the writing side: `.orvane/undo/<stamp>/` in
// the activity folder with `manifest.json` and a copy of each changed file as
// it was before the request first changed it. Every tool that changes a file
// (the agent's, the linked-file copy) records it here first; reading a
// snapshot back and pruning are the agent's undo (agent/tools/undo.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "activity/paths.h"
#include "util/fd.h"
#include "util/result.h"

namespace orvane::activity {

// The manifest's name in a snapshot folder.
inline constexpr const char* kManifestName = "manifest.json";

// The largest file whose copy a snapshot keeps: no changing tool writes a
// larger one (copy_linked_file's bound). A larger file, or one that grows
// past it while it is copied, is not recorded: its copy fails.
inline constexpr std::uint64_t kLargestBackup = 52'428'800;

struct SnapFile {
  std::string path;    // as `shown` renders it for the activity folder
  bool existed = false;
  std::string backup;  // the copy's name in the snapshot folder: the entry's index
};

struct Manifest {
  std::vector<SnapFile> files;
};

// The compact `manifest.json` text: keys `files`; `path`, `existed`, `backup`.
std::string manifest_text(const Manifest& manifest);

// The manifest of the snapshot folder open as `folder`: empty when it is
// missing; an error when it is a link, unreadable, longer than 16 MiB, not
// JSON, would build more than 64 MiB of values, names a key twice, lacks a
// key or has a value of the wrong type.
Result<Manifest> read_manifest_at(int folder);

// A regular file `name` in the open folder `folder`, never through a link.
// Errors: the system's description, kNotRegular (activity/paths.h).
Result<Fd> open_backup_at(int folder, const std::string& name);

// Refuses a snapshot folder in the activity's own folder that a symbolic
// link stands on the way to (the own-folder error names it); the changing
// tools ask before they change anything. A folder not made yet passes.
Status check_snapshot_folder(const std::filesystem::path& snapshot, const std::filesystem::path& activity);

// Records `file` (an absolute path, as `resolve` gave it) in the snapshot
// before its first change in the request. Never fails; a failure only means
// the change cannot be undone.
void snapshot_before(const std::filesystem::path& snapshot, const std::filesystem::path& activity,
                     const std::filesystem::path& file);

// snapshot_before for the many files of one tool call: the snapshot folder
// (reached and checked as snapshot_before reaches it, on the first file) and
// the activity folder (`root`, opened once for the call) stay open between
// the files, rather than being walked to and canonicalised again for each.
class SnapshotSession {
 public:
  SnapshotSession(const std::filesystem::path& snapshot, const std::filesystem::path& activity, const Root& root)
      : snapshot_(snapshot), activity_(activity), root_(root) {}
  // The files the call is about to change, in the order it changes them.
  // The first of them that before() is asked about records them all, with
  // one write of the manifest: every file is then listed before any of them
  // changes, as before() alone lists each before it changes.
  void plan(std::vector<std::filesystem::path> files);
  void before(const std::filesystem::path& file);
  // For a call that stopped and took its changes back: the planned files
  // that before() was never asked about leave the manifest and the snapshot
  // again, so it lists what before() alone would have listed.
  void drop_unreached();

 private:
  const std::filesystem::path& snapshot_;
  const std::filesystem::path& activity_;
  const Root& root_;
  Fd folder_;
  std::vector<std::filesystem::path> planned_;
  // Keyed by the files' paths as resolve gives them (normal: one spelling each).
  std::unordered_map<std::string, std::size_t> planned_at_;  // each file's first place in planned_
  std::vector<std::filesystem::path> added_;  // recorded for the plan, in order
  std::unordered_set<std::string> reached_;   // planned files before() was asked about
};

}  // namespace orvane::activity

#include "agent/tools/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "activity/activity_dir.h"
#include "activity/paths.h"
#include "activity/snapshot.h"
#include "agent/tools/list.h"
#include "agent/tools/write.h"
#include "runtime/paths.h"
#include "runtime/own_folder.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingToUndo = "되돌릴 변경이 없어요";

// The names this system gives backups: an entry's index in decimal, without
// leading zeros. Anything else (a path, "..", a leading zero) was written by
// someone else and is not followed.
bool is_backup_name(const std::string& name) {
  if (name.empty() || name.size() > 20) return false;
  if (name.size() > 1 && name[0] == '0') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies the backup `name` of the open snapshot folder, bytes and
// permission bits, to `to` (below the root), neither side followed through a
// link at its final name.
Status copy_backup(int snapshot, const std::string& name, const activity::Root& root, const fs::path& to) {
  Fd source = TRY(activity::open_backup_at(snapshot, name));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return fail(std::strerror(errno));
  // No changing tool records a larger file: a longer one was put there since.
  const std::string bytes = TRY(inside::read_opened(source, "backup " + name, activity::kLargestBackup));
  return activity::write_in(root, to, bytes, info.st_mode & 07777, true);
}

}  // namespace

Stamp stamp_of(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return 0;
  const std::string text = name.string();
  Stamp stamp = 0;
  constexpr Stamp kMax = ~Stamp(0);
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (stamp > (kMax - digit) / 10) return 0;
    stamp = stamp * 10 + digit;
  }
  return stamp;
}

namespace {

// The names sorted by stamp, oldest first (listing order among equal stamps).
std::vector<std::string> by_stamp(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return stamp_of(a) < stamp_of(b); });
  return names;
}

}  // namespace

void prune_entries(const inside::Folder& folder, std::size_t keep) {
  const auto names = by_stamp(inside::names(folder.fd.get()));
  if (names.size() <= keep) return;
  for (std::size_t index = 0; index < names.size() - keep; ++index) inside::remove_tree(folder.fd.get(), names[index]);
}

std::size_t settle_snapshot(const fs::path& activity, const fs::path& snapshot, std::size_t keep) {
  // Read, removed and pruned only from the descriptors of real folders of
  // the activity's own folder: a link there, even one put there meanwhile,
  // would lead these to whatever it points to.
  auto undo = runtime::own_folder_at(activity, snapshot.parent_path(), false);
  if (!undo) return 0;
  const std::string name = snapshot.filename().string();
  std::size_t files = 0;
  if (FolderStep opened = open_real_folder(undo->fd.get(), name, false); opened.folder) {
    files = activity::read_manifest_at(opened.folder.get()).value_or(activity::Manifest{}).files.size();
  }
  if (files == 0) inside::remove_tree(undo->fd.get(), name);
  prune_entries(*undo, keep);
  return files;
}

void remove_unlisted_snapshots(const fs::path& activity, const fs::path& current) {
  auto undo = runtime::existing_own_folder(activity, "undo");
  if (!undo || !*undo) return;
  const int folder = (*undo)->fd.get();
  for (const std::string& name : inside::names(folder)) {
    if (name == current.filename().string()) continue;
    FolderStep snapshot = open_real_folder(folder, name, false);
    if (!snapshot.folder) continue;
    struct stat info {};
    if (::fstatat(snapshot.folder.get(), activity::kManifestName, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      continue;
    inside::remove_tree(folder, name);
  }
}

std::optional<std::string> undo_latest(const inside::Folder& undo) {
  std::vector<std::string> folders;
  for (std::string& name : inside::names(undo.fd.get())) {
    struct stat info {};
    // A link is never a snapshot: restoring or removing through it would
    // reach whatever it points to.
    if (::fstatat(undo.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
      folders.push_back(std::move(name));
  }
  if (folders.empty()) return std::nullopt;
  return by_stamp(std::move(folders)).back();
}

Result<std::size_t> agent_undo(AgentState& state, const std::string& conversation, const std::string& dir) {
  TRY_STATUS(activity::activity_dir(dir));
  // The busy mark is held while files are restored, so a run cannot start
  // and edit the same files meanwhile; a send meeting it queues its text for
  // the next run.
  if (state.insert_busy(conversation)) return fail("AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.");
  struct Unmark {
    AgentState& state;
    const std::string& key;
    ~Unmark() { state.remove_busy(key); }
  } unmark{state, conversation};
  const fs::path activity = dir;
  remove_patch_leftovers(activity);
  // A link standing for `.orvane` or its undo folder is refused: undoing
  // through it would restore from, and remove, whatever it points to.
  auto undo = runtime::existing_own_folder(activity, "undo");
  if (!undo) return fail(undo.error());
  if (!*undo) return fail(kNothingToUndo);
  // From here the snapshot is used through descriptors of the folders
  // checked, so a name swapped for a link meanwhile leads nowhere.
  const int undo_folder_fd = (*undo)->fd.get();
  auto snapshot = undo_latest(**undo);
  if (!snapshot) return fail(kNothingToUndo);
  const std::string snapshot_name = *snapshot;
  FolderStep opened = open_real_folder(undo_folder_fd, snapshot_name, false);
  if (!opened.folder) return fail(kNothingToUndo);
  const int snapshot_folder = opened.folder.get();
  auto read = activity::read_manifest_at(snapshot_folder);
  if (!read) {
    return fail("undo snapshot " + snapshot_name + ": manifest.json cannot be read (" + read.error() +
                "); nothing was restored and the snapshot was kept");
  }
  const activity::Manifest& restored = *read;
  // Every backup name is checked before anything is touched, so a rewritten
  // manifest cannot copy from outside the snapshot.
  for (const auto& entry : restored.files) {
    if (!is_backup_name(entry.backup)) {
      return fail("undo snapshot " + snapshot_name + ": entry " + entry.path + " names the backup \"" +
                  entry.backup + "\", which this system never writes; nothing was restored");
    }
  }
  for (auto entry = restored.files.rbegin(); entry != restored.files.rend(); ++entry) {
    auto file = TRY(activity::resolve(activity, entry->path));
    const activity::Root root = TRY(activity::open_root(activity));
    if (entry->existed) {
      (void)agent::make_folders(root, file.parent_path());
      if (auto copied = copy_backup(snapshot_folder, entry->backup, root, file); !copied) {
        return fail(entry->path + ": " + copied.error());
      }
    } else if (auto place = activity::place_in(root, file)) {
      (void)::unlinkat(place->folder.get(), place->name.c_str(), 0);
    }
  }
  inside::remove_tree(undo_folder_fd, snapshot_name);
  return restored.files.size();
}

}  // namespace orvane::agent

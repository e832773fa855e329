#include "activity/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "activity/paths.h"
#include "runtime/own_folder.h"
#include "util/fd.h"
#include "util/inside.h"
#include "util/json.h"
#include "util/json_budget.h"
#include "util/utf8.h"

namespace orvane::activity {
namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestTemporary = "manifest.json.tmp";

// A manifest lists the files of one request, a line of some hundred bytes
// each: tens of thousands of files stay far below these. A longer file, or
// one of tiny values that would build many times its length, is not one of
// ours and reads as an unreadable manifest.
constexpr std::uint64_t kLargestManifest = 16u << 20;
constexpr std::size_t kManifestBuilt = 64u << 20;

// The manifests this process wrote last, by snapshot folder, each with the
// identity of the file it wrote: while the file on disk is still that one,
// the next change of the request takes its manifest from here instead of
// reading and parsing it again, which would cost the whole list for every
// file a request changes. A file written or removed by anyone else no longer
// matches and is read as before.
// A manifest and its text as written.
struct WrittenManifest {
  Manifest manifest;
  std::string text;
};

class WrittenManifests {
 public:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
             changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
  };

  static Identity identity_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }

  // Takes the manifest kept for `snapshot` out, when it was written as
  // `identity`; a kept manifest that no longer matches is dropped.
  std::optional<WrittenManifest> take(const fs::path& snapshot, const Identity& identity) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->snapshot != snapshot) continue;
      std::optional<WrittenManifest> found;
      if (it->identity == identity) found = std::move(it->written);
      kept_.erase(it);
      return found;
    }
    return std::nullopt;
  }

  // Keeps `written` as just written to `snapshot` as `identity`; only the
  // few newest requests' manifests are kept.
  void keep(const fs::path& snapshot, const Identity& identity, WrittenManifest written) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const Kept& kept) { return kept.snapshot == snapshot; });
    if (kept_.size() >= kMostKept) kept_.erase(kept_.begin());
    kept_.push_back({snapshot, identity, std::move(written)});
  }

 private:
  static constexpr std::size_t kMostKept = 8;
  struct Kept {
    fs::path snapshot;
    Identity identity;
    WrittenManifest written;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // oldest first
};

WrittenManifests& written_manifests() {
  static WrittenManifests manifests;
  return manifests;
}

// The snapshot's manifest (the snapshot folder open as `folder`): the one this
// process wrote, while the file is still it, else read_manifest_at's answer.
Result<WrittenManifest> current_manifest(const fs::path& snapshot, int folder) {
  struct stat info {};
  if (::fstatat(folder, kManifestName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    if (auto kept = written_manifests().take(snapshot, WrittenManifests::identity_of(info))) return std::move(*kept);
  }
  Manifest read = TRY(read_manifest_at(folder));
  std::string text = manifest_text(read);
  return WrittenManifest{std::move(read), std::move(text)};
}

// Writes `bytes` as a new file `name` in the open folder `folder` made with
// `mode` (exactly those bits with `exact_mode`, else less the umask);
// whatever stood at the name (a link included) is removed first, never
// written through.
Status write_new_at(int folder, const char* name, std::string_view bytes, mode_t mode, bool exact_mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd file(::openat(folder, name, kFlags, mode));
  // Removed only when something stands there: most names are new.
  if (!file && errno == EEXIST) {
    (void)::unlinkat(folder, name, 0);
    file.reset(::openat(folder, name, kFlags, mode));
  }
  if (!file) return fail(std::strerror(errno));
  if (exact_mode && ::fchmod(file.get(), mode) != 0) return fail(std::strerror(errno));
  return write_all(file.get(), bytes);
}

}  // namespace

// A regular file `name` in the open folder `folder`, never through a link.
Result<Fd> open_backup_at(int folder, const std::string& name) {
  const int raw = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return fail(std::strerror(errno));
  Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : kNotRegular);
  TRY_STATUS(set_nonblocking(fd.get(), false));
  return fd;
}

Result<Manifest> read_manifest_at(int folder) {
  struct stat info {};
  if (::fstatat(folder, kManifestName, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return Manifest{};
  const std::string text = TRY(inside::read_opened(TRY(open_backup_at(folder, kManifestName)), kManifestName,
                                                   kLargestManifest));
  auto value = TRY(parse_json_unique_keys_within(text, kManifestBuilt));
  if (!value.is_object()) return fail("not a JSON object");
  auto files = value.find("files");
  if (files == value.end() || !files->is_array()) return fail("no list of files");
  Manifest read;
  for (const auto& entry : *files) {
    if (!entry.is_object()) return fail("an entry is not an object");
    auto path = entry.find("path");
    auto existed = entry.find("existed");
    auto backup = entry.find("backup");
    if (path == entry.end() || !path->is_string() || existed == entry.end() || !existed->is_boolean() ||
        backup == entry.end() || !backup->is_string())
      return fail("an entry lacks a key or has a value of the wrong type");
    read.files.push_back({path->get<std::string>(), existed->get<bool>(), backup->get<std::string>()});
  }
  return read;
}

namespace {

// `text` as a JSON string, as dump_json writes it: as it stands when it is
// valid UTF-8 with nothing to escape (nearly every path), else by the library.
void append_json_string(std::string& out, const std::string& text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (plain && utf8::is_valid(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += dump_json(ordered_json(text));
  }
}

// Adds `file` to the end of `text`, a manifest's text; the text stays what
// manifest_text gives for the manifest with the entry added. The manifest
// is written again after every file a request changes: building its text
// anew each time cost a request of many files time in the square of their
// number.
void append_manifest_entry(std::string& text, const SnapFile& file) {
  text.resize(text.size() - 2);  // "]}"
  if (text.back() == '}') text += ',';
  text += R"({"path":)";
  append_json_string(text, file.path);
  text += file.existed ? R"(,"existed":true,"backup":)" : R"(,"existed":false,"backup":)";
  append_json_string(text, file.backup);
  text += "}]}";
}

}  // namespace

// The text dump_json gives the document {"files": [{"path", "existed",
// "backup"}, …]}, written without building the document.
std::string manifest_text(const Manifest& manifest) {
  std::string out = R"({"files":[]})";
  for (const auto& file : manifest.files) append_manifest_entry(out, file);
  return out;
}

Status check_snapshot_folder(const fs::path& snapshot, const fs::path& activity) {
  return runtime::own_folder_clear_at(activity, snapshot);
}

namespace {

enum class Added { listed, added, failed };

// Adds `file` (shown as `path`) to `written`, its backup copied into the
// snapshot open as `folder` (read below `root`), unless it is listed already
// (`listed` holds the paths `written` lists, and gains this one).
// `failed`: its backup could not be made, and it is left out.
Added add_entry(int folder, const Root& root, const fs::path& file, const std::string& path,
                WrittenManifest& written, std::unordered_set<std::string>& listed) {
  Manifest& current = written.manifest;
  if (listed.contains(path)) return Added::listed;
  const std::string name = std::to_string(current.files.size());
  bool existed = false;
  // The backup is read through a descriptor opened below the activity
  // folder, so a name swapped for a link since it was checked copies nothing
  // from outside.
  Fd source(open_raw_in(root, file, O_RDONLY | O_NONBLOCK));
  struct stat info {};
  if (source && ::fstat(source.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    auto bytes = inside::read_opened(source, file, kLargestBackup);
    if (!bytes) return Added::failed;
    if (!write_new_at(folder, name.c_str(), *bytes, info.st_mode & 07777, true)) return Added::failed;
    existed = true;
  }
  current.files.push_back({path, existed, name});
  append_manifest_entry(written.text, current.files.back());
  listed.insert(path);
  return Added::added;
}

// Keeps `written`, the snapshot's manifest as it stands on disk, in memory.
void keep_in_memory(const fs::path& snapshot, int folder, WrittenManifest written) {
  struct stat info {};
  if (::fstatat(folder, kManifestName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    written_manifests().keep(snapshot, WrittenManifests::identity_of(info), std::move(written));
  }
}

// Writes `written` as the snapshot's manifest and keeps it in memory.
void write_manifest(const fs::path& snapshot, int folder, WrittenManifest written) {
  // Written whole under another name and renamed over the old one, so a kill
  // at any moment leaves either the old list or the new one, never a cut file.
  if (!write_new_at(folder, kManifestTemporary, written.text, 0666, false)) return;
  if (::renameat(folder, kManifestTemporary, folder, kManifestName) != 0) return;
  keep_in_memory(snapshot, folder, std::move(written));
}

// Records `files` (shown as `paths`) in the snapshot open as `folder`, reading
// them below `root`, and writes the manifest once for them all. Answers the
// files it added (none listed before).
std::vector<fs::path> record_before(const fs::path& snapshot, int folder, const Root& root,
                                    const std::vector<fs::path>& files) {
  // A manifest that exists but cannot be read is left as it is: starting a new
  // one would overwrite the backups it names.
  auto read = current_manifest(snapshot, folder);
  if (!read) return {};
  WrittenManifest written = std::move(*read);
  std::unordered_set<std::string> listed;
  for (const auto& entry : written.manifest.files) listed.insert(entry.path);
  std::vector<fs::path> added;
  bool failed = false;
  for (const fs::path& file : files) {
    switch (add_entry(folder, root, file, shown_from(root.path, file), written, listed)) {
      case Added::listed: break;
      case Added::added: added.push_back(file); break;
      case Added::failed: failed = true; break;
    }
  }
  if (!added.empty()) {
    write_manifest(snapshot, folder, std::move(written));
  } else if (!failed) {
    keep_in_memory(snapshot, folder, std::move(written));
  }
  return added;
}

}  // namespace

void snapshot_before(const fs::path& snapshot, const fs::path& activity, const fs::path& file) {
  // Made here, one folder at a time, and then used only through the folder's
  // descriptor, so nothing is read or written through a link standing in the
  // activity's own folder, even one put there meanwhile.
  auto opened = runtime::own_folder_at(activity, snapshot, true);
  if (!opened) return;
  auto root = open_root(activity);
  if (!root) return;
  record_before(snapshot, opened->fd.get(), *root, {file});
}

void SnapshotSession::plan(std::vector<fs::path> files) {
  planned_ = std::move(files);
  planned_at_.clear();
  for (std::size_t i = 0; i < planned_.size(); ++i) planned_at_.try_emplace(planned_[i].native(), i);
  added_.clear();
  reached_.clear();
}

void SnapshotSession::before(const fs::path& file) {
  if (!folder_) {
    auto opened = runtime::own_folder_at(activity_, snapshot_, true);
    if (!opened) return;
    folder_ = std::move(opened->fd);
  }
  const auto planned = planned_at_.find(file.native());
  if (planned == planned_at_.end()) {
    record_before(snapshot_, folder_.get(), root_, {file});
    return;
  }
  // The first planned file records it and every one planned after it, with
  // one write of the manifest rather than one for each of them. (Files
  // planned before it changed while the snapshot could not be opened: as
  // before() alone, they stay out.)
  if (reached_.empty()) {
    const std::vector<fs::path> rest(planned_.begin() + static_cast<std::ptrdiff_t>(planned->second), planned_.end());
    added_ = record_before(snapshot_, folder_.get(), root_, rest);
  }
  reached_.insert(file.native());
}

void SnapshotSession::drop_unreached() {
  // The added files form the manifest's last entries in the order they were
  // planned, and the changes reach them in that order: what stays is
  // everything up to the last one reached.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < added_.size(); ++i) {
    if (reached_.contains(added_[i].native())) kept = i + 1;
  }
  if (kept == added_.size() || !folder_) return;
  auto read = current_manifest(snapshot_, folder_.get());
  if (!read) return;
  Manifest& current = read->manifest;
  const std::size_t dropped = added_.size() - kept;
  if (current.files.size() < dropped) return;
  // Only entries this session wrote are taken back: the manifest on disk may
  // be someone else's by now.
  for (std::size_t j = 0; j < dropped; ++j) {
    if (current.files[current.files.size() - dropped + j].path != shown_from(root_.path, added_[kept + j])) return;
  }
  for (std::size_t i = current.files.size() - dropped; i < current.files.size(); ++i) {
    (void)::unlinkat(folder_.get(), current.files[i].backup.c_str(), 0);
  }
  current.files.resize(current.files.size() - dropped);
  added_.resize(kept);
  // Nothing listed: as before() alone leaves it, with no manifest at all.
  if (current.files.empty()) {
    (void)::unlinkat(folder_.get(), kManifestName, 0);
    return;
  }
  read->text = manifest_text(current);
  write_manifest(snapshot_, folder_.get(), std::move(*read));
}

}  // namespace orvane::activity

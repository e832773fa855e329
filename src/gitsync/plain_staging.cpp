// Plain staging: the save-wide checks, the per-folder attribute check and the
// per-file read, hash, write and index entry.
#include "gitsync/plain_staging.h"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "gitsync/gitsync.h"
#include "gitsync/loose_check.h"
#include "util/fd.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

// A read-only object database backend that answers the header of blobs this
// save wrote or found (it hashed them, so it knows their size): libgit2 checks
// that every entry added to the index and every tree entry names an existing
// object, which otherwise opens and inflates each loose blob twice. It holds
// no object of its own; every other question goes to the real backends.
//
// While a tree is written from the index (write_staged_tree), it also answers
// for the index's other blobs once the odb's own backends say the object is
// there: the tree writer asks only whether each entry names an existing blob,
// and a loose object's header would otherwise be opened and inflated for every
// file of every folder the tree writer rebuilds. The size it gives then is 0;
// nothing else asks while the tree is written.
struct KnownBlobs : git_odb_backend {
  std::unordered_map<git_oid, std::size_t, IdHash> sizes;
  std::unordered_set<git_oid, IdHash> listed;
  std::vector<git_odb_backend*> holders;

  static int answer_header(std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
    const auto& known = *static_cast<KnownBlobs*>(backend);
    if (const auto found = known.sizes.find(*id); found != known.sizes.end()) {
      *length = found->second;
      *type = GIT_OBJECT_BLOB;
      return 0;
    }
    if (!known.listed.contains(*id)) return GIT_ENOTFOUND;
    // Called under the odb's lock: the backends are asked directly.
    for (git_odb_backend* holder : known.holders) {
      if (holder->exists(holder, id) == 1) {
        *length = 0;
        *type = GIT_OBJECT_BLOB;
        return 0;
      }
    }
    return GIT_ENOTFOUND;
  }
  static int list_nothing(git_odb_backend*, git_odb_foreach_cb, void*) { return 0; }
  static void destroy(git_odb_backend* backend) { delete static_cast<KnownBlobs*>(backend); }
};

namespace {

// Only a name that is certainly absent counts as absent.
bool certainly_absent(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Whether a file named `name` is in none of the folders of libgit2's search
// path for `level` (the list it looks through for the system and the XDG
// attribute files).
bool absent_from_search_path(int level, std::string_view name) {
  git_buf folders = GIT_BUF_INIT;
  if (git().libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &folders) != 0) return false;
  const std::string list(folders.ptr == nullptr ? "" : folders.ptr, folders.size);
  git().buf_dispose(&folders);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty() && !certainly_absent(fs::path(folder) / name)) return false;
    start = end + 1;
  }
  return true;
}

bool is_set(git_config* config, const char* name) {
  git_config_entry* entry = nullptr;
  const int found = git().config_get_entry(&entry, config, name);
  git().config_entry_free(entry);
  if (found == GIT_ENOTFOUND) git().error_clear();
  return found != GIT_ENOTFOUND;
}

// A boolean setting that is either unset or set to `expected`.
bool unset_or(git_config* config, const char* name, bool expected) {
  if (!is_set(config, name)) return true;
  int value = 0;
  if (git().config_get_bool(&value, config, name) != 0) {
    git().error_clear();
    return false;
  }
  return (value != 0) == expected;
}

// With no attribute set on a path, the only filter libgit2 1.5 can apply
// when adding is the line-ending one, and only through core.autocrlf
// (core.eol and core.safecrlf act on paths with the text attribute alone);
// the ident filter and any driver need an attribute (this program registers
// no filter that applies without one). The attributes come
// from the system file, core.attributesFile (or the XDG file), info/attributes
// and the .gitattributes of each parent folder, in the work tree or the index.
bool no_filter_configured(git_repository* repository) {
  git_config* raw = nullptr;
  if (git().repository_config_snapshot(&raw, repository) != 0) {
    git().error_clear();
    return false;
  }
  const Config config(raw);
  if (!unset_or(config.get(), "core.autocrlf", false) || is_set(config.get(), "core.attributesFile")) return false;
  if (!absent_from_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes") ||
      !absent_from_search_path(GIT_CONFIG_LEVEL_XDG, "attributes"))
    return false;
  git_buf info = GIT_BUF_INIT;
  if (git().repository_item_path(&info, repository, GIT_REPOSITORY_ITEM_INFO) != 0) {
    git().error_clear();
    return false;
  }
  const fs::path info_folder(std::string(info.ptr, info.size));
  git().buf_dispose(&info);
  return certainly_absent(info_folder / "attributes");
}

std::string parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// libgit2 fills an entry from lstat this way (dev from st_rdev included).
git_index_entry entry_from_stat(const char* path, const struct stat& info, bool nanoseconds) {
  git_index_entry entry{};
  entry.ctime.seconds = static_cast<std::int32_t>(info.st_ctim.tv_sec);
  entry.mtime.seconds = static_cast<std::int32_t>(info.st_mtim.tv_sec);
  if (nanoseconds) {
    entry.ctime.nanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
    entry.mtime.nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  }
  entry.dev = static_cast<std::uint32_t>(info.st_rdev);
  entry.ino = static_cast<std::uint32_t>(info.st_ino);
  entry.mode = (info.st_mode & S_IXUSR) != 0 ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.file_size = static_cast<std::uint32_t>(info.st_size);
  entry.path = path;
  return entry;
}

// Reads exactly `expected` bytes and then end of file into `buffer`; false
// when the file holds more or fewer (it changed since the stat) or a read fails.
bool read_exactly(int fd, std::string& buffer, std::size_t expected) {
  if (buffer.size() < expected + 1) buffer.resize(expected + 1);
  std::size_t done = 0;
  while (done <= expected) {
    const ssize_t got = ::read(fd, buffer.data() + done, expected + 1 - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done == expected;
}

// The odb's known-blobs backend, added on first use (above the real ones);
// null when it cannot be added. It lives as long as the odb.
KnownBlobs* known_blobs(git_odb* odb) {
  const std::size_t backends = git().odb_num_backends(odb);
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    if (git().odb_get_backend(&backend, odb, i) == 0 && backend != nullptr &&
        backend->read_header == &KnownBlobs::answer_header)
      return static_cast<KnownBlobs*>(backend);
  }
  auto known = std::make_unique<KnownBlobs>();
  if (git().odb_init_backend(known.get(), GIT_ODB_BACKEND_VERSION) != 0) return nullptr;
  known->read_header = &KnownBlobs::answer_header;
  known->foreach = &KnownBlobs::list_nothing;
  known->free = &KnownBlobs::destroy;
  if (git().odb_add_backend(odb, known.get(), 100) != 0) {
    git().error_clear();
    return nullptr;
  }
  // The odb frees it (through destroy) when it is freed itself.
  return known.release();
}

}  // namespace

std::optional<PlainStager> PlainStager::for_save(git_repository* repository, git_index* index) {
  const char* work_tree_text = git().repository_workdir(repository);
  if (work_tree_text == nullptr) return std::nullopt;
  const int caps = git().index_caps(index);
  if ((caps & (GIT_INDEX_CAPABILITY_IGNORE_CASE | GIT_INDEX_CAPABILITY_NO_FILEMODE |
               GIT_INDEX_CAPABILITY_NO_SYMLINKS)) != 0)
    return std::nullopt;
  // Adding by path also moves a conflict to the resolved list; a plain entry
  // does not.
  if (git().index_has_conflicts(index) != 0) return std::nullopt;
  // libgit2 looks for attribute files from each file's real folder up to the
  // work tree: the two agree only when the work tree is its own real path.
  std::error_code error;
  const fs::path work_tree = fs::path(work_tree_text).lexically_normal().parent_path();
  if (fs::canonical(work_tree, error) != work_tree || error) return std::nullopt;
  if (!no_filter_configured(repository)) return std::nullopt;

  PlainStager stager;
  stager.index_ = index;
  stager.work_tree_ = work_tree;
  git_odb* odb = nullptr;
  if (git().repository_odb(&odb, repository) != 0) {
    git().error_clear();
    return std::nullopt;
  }
  stager.odb_.reset(odb);
  // One writing backend is the loose one of a plain repository; alternates
  // or a custom set-up get git_odb_write, which knows which to skip.
  const std::size_t backends = git().odb_num_backends(odb);
  int writers = 0;
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    if (git().odb_get_backend(&backend, odb, i) != 0 || backend == nullptr) return std::nullopt;
    if (backend->write != nullptr) {
      ++writers;
      stager.writer_ = backend;
    }
  }
  if (writers != 1) stager.writer_ = nullptr;
  stager.known_ = known_blobs(odb);
  stager.nanoseconds_ = (git().libgit2_features() & GIT_FEATURE_NSEC) != 0;
  const std::size_t count = git().index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git().index_get_byindex(index, i);
    if (entry == nullptr || entry->path == nullptr) continue;
    const std::string_view path = entry->path;
    if (path == ".gitattributes" || path.ends_with("/.gitattributes"))
      stager.indexed_attribute_folders_.insert(parent_folder(path));
  }
  return stager;
}

bool PlainStager::folder_without_attributes(const std::string& folder) {
  if (const auto known = folder_verdicts_.find(folder); known != folder_verdicts_.end()) return known->second;
  bool clean = !indexed_attribute_folders_.contains(folder) &&
               certainly_absent(work_tree_ / folder / ".gitattributes");
  if (clean && !folder.empty()) clean = folder_without_attributes(parent_folder(folder));
  folder_verdicts_.emplace(folder, clean);
  return clean;
}

// What git_odb_write does, less the re-listing of the pack folder after a
// miss: an object any backend has is freshened, a new one goes to the loose
// backend.
int PlainStager::write_blob(git_oid& id, const char* data, std::size_t length) {
  if (writer_ == nullptr) return git().odb_write(&id, odb_.get(), data, length, GIT_OBJECT_BLOB);
  if (const int error = git().odb_hash(&id, data, length, GIT_OBJECT_BLOB); error != 0) return error;
  const std::size_t backends = git().odb_num_backends(odb_.get());
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    if (git().odb_get_backend(&backend, odb_.get(), i) != 0 || backend == nullptr) continue;
    const bool found = backend->freshen != nullptr ? backend->freshen(backend, &id) == 0
                       : backend->exists != nullptr ? backend->exists(backend, &id) != 0
                                                    : false;
    if (found) {
      git().error_clear();
      return 0;
    }
  }
  git().error_clear();
  const int written = writer_->write(writer_, &id, data, length, GIT_OBJECT_BLOB);
  if (written == 0) note_written(odb_.get(), id);
  return written;
}

std::expected<PlainAdd, int> PlainStager::add(const char* path) {
  if (!folder_without_attributes(parent_folder(path))) return PlainAdd::fallback;
  // Not following a link, and not waiting on a pipe.
  const Fd file(::open((work_tree_ / path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return PlainAdd::fallback;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return PlainAdd::fallback;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > size_limit) return PlainAdd::too_large;
  if (size > plain_read_limit || !read_exactly(file.get(), buffer_, size)) return PlainAdd::fallback;

  git_oid id;
  if (const int error = write_blob(id, buffer_.data(), size); error != 0) return std::unexpected(error);
  if (known_ != nullptr) known_->sizes.emplace(id, size);
  git_index_entry entry = entry_from_stat(path, info, nanoseconds_);
  entry.id = id;
  if (const int error = git().index_add(index_, &entry); error != 0) return std::unexpected(error);
  return PlainAdd::staged;
}

int write_staged_tree(git_oid* tree_id, git_repository* repository, git_index* index) {
  git_odb* raw = nullptr;
  if (git().repository_odb(&raw, repository) != 0) return git().index_write_tree(tree_id, index);
  const Odb odb(raw);
  KnownBlobs* known = known_blobs(odb.get());
  if (known == nullptr) return git().index_write_tree(tree_id, index);
  const std::size_t backends = git().odb_num_backends(odb.get());
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    if (git().odb_get_backend(&backend, odb.get(), i) == 0 && backend != nullptr && backend != known &&
        backend->exists != nullptr)
      known->holders.push_back(backend);
  }
  const std::size_t count = git().index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git().index_get_byindex(index, i);
    if (entry != nullptr && (entry->mode == GIT_FILEMODE_BLOB || entry->mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
                             entry->mode == GIT_FILEMODE_LINK))
      known->listed.insert(entry->id);
  }
  git().error_clear();
  const int written = git().index_write_tree(tree_id, index);
  known->listed.clear();
  known->holders.clear();
  return written;
}

}  // namespace orvane::gitsync

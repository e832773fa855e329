#include "update/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "update/journal.h"
#include "util/fd.h"
#include "util/files.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalFile = "journal.json";

std::unexpected<std::string> failed(std::string_view step, const fs::path& path, int error = errno) {
  return fail(fmt::format("update: {} {}: {}", step, path.string(), std::strerror(error)));
}

// Whether something stands at `path` (links not followed); an error other
// than a missing name is a failure.
Result<bool> present(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return failed("look at", path);
}

// The program's folder, open and locked for this install or settling; empty
// when another holds the lock.
struct FolderLock {
  Fd folder;
  bool busy = false;
};

Result<FolderLock> lock_folder(const fs::path& folder) {
  FolderLock lock{Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (!lock.folder) return failed("open", folder);
  if (::flock(lock.folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return failed("lock", folder);
    lock.busy = true;
  }
  return lock;
}

void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Writes the package's files below `root` as read_package hands them over.
class Unpacker {
 public:
  explicit Unpacker(fs::path root) : root_(std::move(root)) {}

  PackageSink sink() {
    return {.begin = [this](const PackageEntry& entry) { return begin(entry); },
            .data = [this](std::string_view bytes) { return write(bytes); },
            .end = [this] { return end(); }};
  }

 private:
  Status begin(const PackageEntry& entry) {
    path_ = root_ / entry.path;
    if (entry.folder) return make_folder(path_);
    TRY_STATUS(make_folder(path_.parent_path()));
    const bool program = std::ranges::find(kProgramEntries, entry.path) != kProgramEntries.end();
    mode_ = program ? 0755 : entry.mode;
    file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
    if (!file_) return failed("write", path_);
    return {};
  }

  Status write(std::string_view bytes) {
    auto written = write_all(file_.get(), bytes, "");
    if (!written) return fail(fmt::format("update: write {}: {}", path_.string(), written.error()));
    return {};
  }

  Status end() {
    if (::fchmod(file_.get(), mode_) != 0 || ::fsync(file_.get()) != 0) return failed("write", path_);
    file_.reset();
    return {};
  }

  Status make_folder(const fs::path& folder) {
    auto made = files::make_dirs(folder);
    if (!made) return fail("update: " + made.error());
    return {};
  }

  fs::path root_;
  fs::path path_;
  Fd file_;
  mode_t mode_ = 0644;
};

// Every folder the package names or implies, parents first.
std::vector<std::string> package_folders(const PackageIndex& index) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    if (seen.insert(path).second) folders.push_back(path);
  };
  for (const PackageEntry& entry : index.entries) {
    for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1))
      add(entry.path.substr(0, slash));
    if (entry.folder) add(entry.path);
  }
  return folders;
}

// The journal of moving `index` into `folder`: the folders to make, then the
// files, the other programs after the rest and the program file last.
Result<Journal> plan(const fs::path& folder, const fs::path& program_file, const PackageIndex& index,
                     std::string version) {
  Journal journal{.version = std::move(version)};
  for (const std::string& path : package_folders(index)) {
    struct stat info {};
    if (::stat((folder / path).c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(fmt::format("update: {} is in the way: it is not a folder", (folder / path).string()));
    } else if (errno == ENOENT) {
      journal.folders.push_back(path);
    } else {
      return failed("look at", folder / path);
    }
  }
  auto rank = [](const std::string& path) {
    if (path == kProgramEntry) return 2;
    return std::ranges::find(kProgramEntries, path) != kProgramEntries.end() ? 1 : 0;
  };
  std::vector<std::string> order;
  for (const PackageEntry& entry : index.entries)
    if (!entry.folder) order.push_back(entry.path);
  std::ranges::stable_sort(order, {}, rank);
  for (const std::string& entry : order) {
    JournalFile file{.entry = entry, .target = entry == kProgramEntry ? program_file.filename().string() : entry};
    const fs::path target = folder / file.target;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return fail(fmt::format("update: {} is in the way: it is a folder", target.string()));
      file.kept = true;
    } else if (errno != ENOENT) {
      return failed("look at", target);
    }
    journal.files.push_back(std::move(file));
  }
  return journal;
}

// Makes the journal's folders and moves its files into `folder`, keeping
// every original aside first.
Status move_all(const fs::path& folder, const fs::path& staging, const Journal& journal,
                const InstallOptions& options) {
  for (const std::string& path : journal.folders)
    if (::mkdir((folder / path).c_str(), 0755) != 0 && errno != EEXIST) return failed("make", folder / path);
  std::set<fs::path> touched{folder};
  for (const JournalFile& file : journal.files) {
    const fs::path target = folder / file.target;
    if (file.kept) {
      const fs::path kept = staging / "kept" / file.target;
      auto made = files::make_dirs(kept.parent_path());
      if (!made) return fail("update: " + made.error());
      if (::link(target.c_str(), kept.c_str()) != 0) return failed("keep", target);
    } else if (TRY(present(target))) {
      return fail(fmt::format("update: {} appeared during the install", target.string()));
    }
    if (::rename((staging / "package" / file.entry).c_str(), target.c_str()) != 0) {
      return failed("move", target);
    }
    touched.insert(target.parent_path());
    // Once the program file is in place the install has succeeded.
    const bool last = &file == &journal.files.back();
    if (options.after_move) {
      Status going_on = options.after_move(target);
      if (!going_on && !last) return going_on;
    }
  }
  for (const fs::path& changed : touched) sync_folder(changed);
  return {};
}

// Puts the old version back: every moved file's original is renamed back
// (or the added file removed), then the made folders go. Repeating it after
// an interruption is safe: a file still in package/ was never moved, and a
// kept original no longer in kept/ is back in place.
Status roll_back(const fs::path& folder, const fs::path& staging, const Journal& journal) {
  for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
    if (TRY(present(staging / "package" / file->entry))) continue;
    const fs::path target = folder / file->target;
    if (file->kept) {
      const fs::path kept = staging / "kept" / file->target;
      if (TRY(present(kept)) && ::rename(kept.c_str(), target.c_str()) != 0) return failed("put back", target);
    } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      return failed("remove", target);
    }
  }
  for (auto path = journal.folders.rbegin(); path != journal.folders.rend(); ++path) {
    const fs::path made = folder / *path;
    if (::rmdir(made.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY) return failed("remove", made);
  }
  sync_folder(folder);
  return {};
}

Status remove_staging(const fs::path& staging) {
  auto removed = files::remove_all(staging);
  if (!removed) return fail("update: " + removed.error());
  return {};
}

// Settles the staging folder of `folder`, whose lock is held.
Result<Settled> settle_locked(const fs::path& folder, const fs::path& staging) {
  if (!TRY(present(staging))) return Settled::nothing;
  auto settle_error = [&](const std::string& error) {
    return fail(fmt::format("update: settle {}: {}", staging.string(), error));
  };
  const fs::path journal_file = staging / kJournalFile;
  if (!TRY(present(journal_file))) {
    TRY_STATUS(remove_staging(staging));
    return Settled::removed;
  }
  auto text = files::read_bytes(journal_file, kJournalLimit + 1);
  if (!text) return settle_error(text.error());
  auto journal = read_journal(*text);
  if (!journal) return settle_error(journal.error());
  if (journal->files.empty() || journal->files.back().entry != kProgramEntry) {
    return settle_error("the journal does not end with the program file");
  }
  Settled settled = Settled::completed;
  if (TRY(present(staging / "package" / std::string(kProgramEntry)))) {
    if (auto back = roll_back(folder, staging, *journal); !back) return settle_error(back.error());
    settled = Settled::rolled_back;
  }
  TRY_STATUS(remove_staging(staging));
  return settled;
}

struct Place {
  fs::path program_file;
  fs::path folder;
  fs::path staging;
};

Result<Place> place_of(const fs::path& given) {
  std::error_code error;
  fs::path program_file = fs::absolute(given, error).lexically_normal();
  if (error) return fail(fmt::format("update: {}: {}", given.string(), error.message()));
  fs::path folder = program_file.parent_path();
  if (folder.filename().empty() || program_file.filename().empty()) {
    return fail(fmt::format("update: {} is not a program file in a folder of its own", program_file.string()));
  }
  return Place{program_file, folder, staging_folder(folder)};
}

// Unpacks and checks the package, then moves it in; the staging folder
// exists and is empty. `keep_staging` is set when a failed putting back left
// the staging folder holding what the next start needs to finish it.
Status stage_and_move(const Place& place, const shell::UpdateRecord& update, const std::string& bytes,
                      const InstallOptions& options, bool& keep_staging) {
  struct stat folder_info {}, staging_info {};
  if (::stat(place.folder.c_str(), &folder_info) != 0) return failed("look at", place.folder);
  if (::stat(place.staging.c_str(), &staging_info) != 0) return failed("look at", place.staging);
  if (folder_info.st_dev != staging_info.st_dev) {
    return fail(fmt::format("update: {} is not on the file system of {}", place.staging.string(),
                            place.folder.string()));
  }
  Unpacker unpacker(place.staging / "package");
  PackageIndex index = TRY(read_package(bytes, options.limits, unpacker.sink()));
  TRY_STATUS(check_package(index, TRY(running_program_head())));
  Journal journal = TRY(plan(place.folder, place.program_file, index, update.version));
  if (auto written = files::write_file_atomic(place.staging / kJournalFile, journal_text(journal)); !written) {
    return fail("update: " + written.error());
  }
  if (::mkdir((place.staging / "kept").c_str(), 0700) != 0) return failed("make", place.staging / "kept");
  // From here on the program's folder changes: a failure puts the old version back.
  Status moved = move_all(place.folder, place.staging, journal, options);
  if (!moved) {
    if (Status back = roll_back(place.folder, place.staging, journal); !back) {
      keep_staging = true;
      return fail(fmt::format("{}; putting the old files back failed: {}", moved.error(), back.error()));
    }
  }
  return moved;
}

}  // namespace

fs::path staging_folder(const fs::path& program_folder) {
  fs::path folder = program_folder;
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + ".update");
}

Status install_package(const fs::path& program_file, const shell::UpdateRecord& update, const std::string& bytes,
                       const InstallOptions& options) {
  if (bytes.empty()) return fail(fmt::format("update {}: empty package", update.version));
  const Place place = TRY(place_of(program_file));
  FolderLock lock = TRY(lock_folder(place.folder));
  if (lock.busy) return fail(fmt::format("update: another install into {} is running", place.folder.string()));
  TRY(settle_locked(place.folder, place.staging));
  if (::mkdir(place.staging.c_str(), 0700) != 0) return failed("make", place.staging);

  bool keep_staging = false;
  Status installed = stage_and_move(place, update, bytes, options, keep_staging);
  // A staging folder that stays (kept, or not removable) is settled by the
  // next start or install.
  if (!keep_staging) (void)remove_staging(place.staging);
  return installed;
}

Result<Settled> settle_interrupted(const fs::path& program_file) {
  const Place place = TRY(place_of(program_file));
  if (!TRY(present(place.staging))) return Settled::nothing;
  FolderLock lock = TRY(lock_folder(place.folder));
  if (lock.busy) return Settled::nothing;
  return settle_locked(place.folder, place.staging);
}

}  // namespace orvane::update

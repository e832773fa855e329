#include "agent/tools/patch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "activity/paths.h"
#include "activity/snapshot.h"
#include "agent/tools/undo.h"
#include "agent/tools/list.h"
#include "agent/tools/patch_parse.h"
#include "agent/tools/patch_plan.h"
#include "agent/tools/read.h"
#include "agent/tools/write.h"
#include "util/fd.h"
#include "util/inside.h"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Carries out planned steps, remembering how to take each one back.
class Applier {
 public:
  Applier(const fs::path& activity, const activity::Root& root, const fs::path& snapshot,
          const std::vector<Planned>& steps)
      : root_(root), snapshot_(snapshot, activity, root) {
    // Every file the steps change, in the order they change them, recorded
    // in the snapshot at the first step with one write of its manifest.
    std::vector<fs::path> files;
    for (const Planned& step : steps) {
      files.push_back(step.file);
      if (step.kind == Planned::Kind::move && step.source != step.file) files.push_back(step.source);
    }
    snapshot_.plan(std::move(files));
  }

  Status run(const Planned& step) {
    switch (step.kind) {
      case Planned::Kind::remove:
        return remove(step.file, step.name);
      case Planned::Kind::write:
        TRY_STATUS(write(step));
        summaries_.push_back(step.summary);
        return {};
      case Planned::Kind::move:
        // The target is written before the source goes, so that a failed
        // write never leaves the content nowhere.
        TRY_STATUS(write(step));
        if (step.source != step.file) TRY_STATUS(remove(step.source, step.source_name));
        summaries_.push_back(step.summary);
        return {};
    }
    return {};
  }

  // Drops the copies of removed files once every step is done.
  void commit() {
    for (const Undo& undo : journal_) {
      if (undo.kind == Undo::Kind::rename_back) unlink_in(undo.aside, 0);
    }
    journal_.clear();
  }

  // Takes every done step back, last first. Answers the names of the files
  // that could not be put back.
  std::vector<std::string> roll_back() {
    std::vector<std::string> left_changed;
    for (auto undo = journal_.rbegin(); undo != journal_.rend(); ++undo) {
      bool restored = true;
      switch (undo->kind) {
        case Undo::Kind::restore_bytes:
          restored = static_cast<bool>(activity::write_in(root_, undo->file, undo->bytes, undo->mode, true));
          break;
        case Undo::Kind::remove_created:
          restored = unlink_in(undo->file, 0) || errno == ENOENT;
          break;
        case Undo::Kind::rename_back:
          restored = rename_back(*undo);
          break;
        case Undo::Kind::remove_folder:
          unlink_in(undo->file, AT_REMOVEDIR);  // stays when something else is in it now
          break;
      }
      if (!restored) left_changed.push_back(undo->name);
    }
    journal_.clear();
    snapshot_.drop_unreached();
    return left_changed;
  }

  const std::vector<std::string>& summaries() const { return summaries_; }

 private:
  struct Undo {
    enum class Kind { restore_bytes, remove_created, rename_back, remove_folder };
    Kind kind = Kind::remove_created;
    fs::path file;
    std::string name;
    std::string bytes;  // restore_bytes: the content before the step
    mode_t mode = 0;    // restore_bytes: its permission bits
    fs::path aside;     // rename_back: where the removed file waits

    static Undo of(Kind kind, fs::path file, std::string name) {
      Undo undo;
      undo.kind = kind;
      undo.file = std::move(file);
      undo.name = std::move(name);
      return undo;
    }
  };

  Status write(const Planned& step) {
    const fs::path& file = step.file;
    const std::string& name = step.name;
    const std::string& content = step.content;
    // A folder made or found by an earlier step stays: the steps only remove
    // files, and the write below is confined to the root whatever happens.
    if (!made_.contains(file.parent_path().native())) {
      auto created = agent::make_folders(root_, file.parent_path());
      if (!created) return fail(fmt::format("{}: {}", name, created.error()));
      for (const fs::path& folder : *created) {
        journal_.push_back(Undo::of(Undo::Kind::remove_folder, folder, name));
      }
      made_.insert(file.parent_path().native());
    }
    snapshot_.before(file);
    if (auto written = write_through_one_open(file, name, content, step.new_file)) return *written;
    TRY_STATUS(take_pre_image(file, name));
    if (auto written = activity::write_in(root_, file, content); !written) {
      return fail(fmt::format("{}: {}", name, written.error()));
    }
    return {};
  }

  // Nearly every step adds a new file or rewrites a regular one: the file is
  // then created, or its bytes taken and replaced, through one descriptor,
  // tried in the order the plan expects. nullopt, with nothing changed, for
  // anything else (a link or a folder at the name, a file that cannot be
  // both read and written, a way out), which the two opens above answer as
  // they always did.
  std::optional<Status> write_through_one_open(const fs::path& file, const std::string& name,
                                               const std::string& content, bool new_file) {
    if (new_file) {
      if (auto created = create_new(file, name, content)) return created;
      return change_regular(file, name, content);
    }
    if (auto changed = change_regular(file, name, content)) return changed;
    return create_new(file, name, content);
  }

  std::optional<Status> create_new(const fs::path& file, const std::string& name, const std::string& content) {
    const int created = activity::open_raw_in(root_, file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (created < 0) return std::nullopt;
    const Fd fd(created);
    journal_.push_back(Undo::of(Undo::Kind::remove_created, file, name));
    return named(name, write_all(fd.get(), content, ""));
  }

  std::optional<Status> change_regular(const fs::path& file, const std::string& name, const std::string& content) {
    const int opened = activity::open_raw_in(root_, file, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (opened < 0) return std::nullopt;
    const Fd fd(opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto bytes = TRY(bounded_content(fd, name));
    const std::size_t old_size = bytes.size();
    Undo undo = Undo::of(Undo::Kind::restore_bytes, file, name);
    undo.bytes = std::move(bytes);
    undo.mode = static_cast<mode_t>(info.st_mode & 07777);
    journal_.push_back(std::move(undo));
    // Overwritten in place, and only the rest of a longer old content cut
    // off: emptying the file first would free its blocks and allocate them
    // again, and makes the file system write the file out when it is closed.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(fmt::format("{}: {}", name, std::strerror(errno)));
    TRY_STATUS(named(name, write_all(fd.get(), content, "")));
    if (content.size() < old_size && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) {
      return fail(fmt::format("{}: {}", name, std::strerror(errno)));
    }
    return Status{};
  }

  // The content of the regular file open as `fd`, kept to be put back: no
  // more than a file the plan reads (it may have grown since). Errors:
  // "{name}: too large to read (more than {kLargestRead} bytes)", "{name}: {reason}".
  static Result<std::string> bounded_content(const Fd& fd, const std::string& name) {
    auto bytes = inside::read_opened(fd, {}, kLargestRead + 1, inside::Longer::cut);
    if (!bytes) return fail(fmt::format("{}: {}", name, bytes.error()));
    if (bytes->size() > kLargestRead) {
      return fail(fmt::format("{}: too large to read (more than {} bytes)", name, kLargestRead));
    }
    return std::move(*bytes);
  }

  static Status named(const std::string& name, Status done) {
    if (!done) return fail(fmt::format("{}: {}", name, done.error()));
    return {};
  }

  Status take_pre_image(const fs::path& file, const std::string& name) {
    auto place = activity::place_in(root_, file);
    if (!place) return fail(fmt::format("{}: {}", name, place.error()));
    struct stat info {};
    if (::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(activity::io_error_text(name, last_error()));
      journal_.push_back(Undo::of(Undo::Kind::remove_created, file, name));
      return {};
    }
    // A folder or a link is refused by the write itself and never changed.
    if (!S_ISREG(info.st_mode)) return {};
    const int opened = ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return fail(activity::io_error_text(name, last_error()));
    const Fd fd(opened);
    // What is kept is what this descriptor holds, whatever stood there at the check.
    if (::fstat(fd.get(), &info) != 0) return fail(activity::io_error_text(name, last_error()));
    if (!S_ISREG(info.st_mode)) return {};
    Undo undo = Undo::of(Undo::Kind::restore_bytes, file, name);
    undo.bytes = TRY(bounded_content(fd, name));
    undo.mode = static_cast<mode_t>(info.st_mode & 07777);
    journal_.push_back(std::move(undo));
    return {};
  }

  // The file is moved aside under a free hidden name beside it rather than
  // deleted, so that taking the step back is one rename.
  Status remove(const fs::path& file, const std::string& name) {
    snapshot_.before(file);
    auto place = activity::place_in(root_, file);
    if (!place) return fail(fmt::format("{}: {}", name, place.error()));
    const int folder = place->folder.get();
    for (unsigned attempt = 0;; ++attempt) {
      const std::string aside_name = patch_leftover_name(place->name, ::getpid(), attempt);
      const fs::path aside = file.parent_path() / aside_name;
      if (::renameat2(folder, place->name.c_str(), folder, aside_name.c_str(), RENAME_NOREPLACE) == 0) {
        Undo undo = Undo::of(Undo::Kind::rename_back, file, name);
        undo.aside = aside;
        journal_.push_back(std::move(undo));
        summaries_.push_back(fmt::format("deleted {}", name));
        return {};
      }
      if (errno != EEXIST || attempt >= 100) return fail(activity::io_error_text(name, last_error()));
    }
  }

  // Removes the name `file` itself (a folder with AT_REMOVEDIR), reached
  // below the root; false with errno set when it cannot.
  bool unlink_in(const fs::path& file, int how) const {
    auto place = activity::place_in(root_, file);
    if (!place) return false;
    return ::unlinkat(place->folder.get(), place->name.c_str(), how) == 0;
  }

  bool rename_back(const Undo& undo) const {
    auto from = activity::place_in(root_, undo.aside);
    auto to = activity::place_in(root_, undo.file);
    if (!from || !to) return false;
    return ::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) == 0;
  }

  const activity::Root& root_;
  activity::SnapshotSession snapshot_;
  std::unordered_set<std::string> made_;  // folders known to stand, from make_folders
  std::vector<Undo> journal_;
  std::vector<std::string> summaries_;
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

Result<std::string> apply_patch(const fs::path& activity, std::string_view patch, const fs::path& snapshot) {
  const std::vector<PatchOp> ops = TRY(parse_patch(patch));
  std::optional<activity::Root> opened;
  const std::vector<Planned> steps = TRY(plan_patch(activity, ops, opened));
  TRY_STATUS(activity::check_snapshot_folder(snapshot, activity));
  remove_unlisted_snapshots(activity, snapshot);
  // The folder the plan opened (and canonicalised) once serves every step.
  const activity::Root root = opened ? std::move(*opened) : TRY(activity::open_root(activity));
  remove_patch_leftovers(root);
  Applier applier(activity, root, snapshot, steps);
  for (const Planned& step : steps) {
    auto done = applier.run(step);
    if (done) continue;
    const std::vector<std::string> left_changed = applier.roll_back();
    if (left_changed.empty()) {
      return fail(done.error() + "\napply_patch: nothing was applied; every file is as it was before the patch.");
    }
    return fail(fmt::format(
        "{}\napply_patch: the patch stopped, and these files could not be put back and may be left changed: {}",
        done.error(), joined(left_changed, ", ")));
  }
  applier.commit();
  return "Applied patch: " + joined(applier.summaries(), "; ");
}

}  // namespace orvane::agent

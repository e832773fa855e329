#include "agent/tools/patch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/core.h>

#include "activity/paths.h"
#include "agent/tools/read.h"
#include "util/fd.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

// The path of the link `path` names itself (its folder resolved inside the
// activity folder, its last name kept), when that last name is a symbolic link.
std::optional<fs::path> named_link(const Result<fs::path>& activity, const activity::Root& root,
                                   std::string_view path) {
  const fs::path written = fs::path(text::trim(path)).lexically_normal();
  const fs::path name = written.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string parent = written.parent_path().string();
  auto folder = activity::resolve_from(activity, parent.empty() ? "." : parent);
  if (!folder) return std::nullopt;
  auto place = activity::place_in(root, *folder / name);
  struct stat info {};
  if (!place || ::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(info.st_mode))
    return std::nullopt;
  return *folder / name;
}

// Whether anything, a link included, stands at `file`.
bool exists_in(const activity::Root& root, const fs::path& file, const activity::Lookups& lookups) {
  if (lookups.known_missing(root, file)) return false;
  auto place = activity::place_in(root, file);
  struct stat info {};
  return place && ::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_regular_in(const activity::Root& root, const fs::path& file) {
  Fd found(activity::open_raw_in(root, file, O_PATH));
  struct stat info {};
  return found && ::fstat(found.get(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::vector<Planned>> plan_patch(const fs::path& activity, const std::vector<PatchOp>& ops) {
  std::optional<activity::Root> root;
  return plan_patch(activity, ops, root);
}

Result<std::vector<Planned>> plan_patch(const fs::path& activity, const std::vector<PatchOp>& ops,
                                        std::optional<activity::Root>& root) {
  std::vector<Planned> steps;
  steps.reserve(ops.size());
  // Files that an Update section reads or a move writes: a later Update of
  // one of them would be planned against the disk and silently undo the
  // earlier section's change when written.
  // (Resolved paths are normal: one file has one spelling.)
  std::unordered_set<std::string> updated;
  // Canonicalised and opened once for every path of the patch; the paths are
  // resolved against the open folder. A refusal of the first path still
  // comes before a failure to open the folder, as it did.
  std::optional<Result<fs::path>> folder;
  std::optional<Result<activity::Root>> opened;
  // Nothing changes while the plan is made: a folder found missing for one
  // path is missing for the next path into it as well.
  activity::Lookups lookups;
  const auto open_root_now = [&]() -> const activity::Root* {
    if (root) return &*root;
    if (opened && *opened) return &**opened;
    return nullptr;
  };
  const auto resolve_path = [&](std::string_view path) -> Result<fs::path> {
    if (const activity::Root* open = open_root_now()) return activity::resolve_in(*open, path, lookups);
    return activity::resolve_from(*folder, path);
  };
  for (const PatchOp& op : ops) {
    if (!folder) {
      folder = activity::canonical_activity(activity);
      if (*folder && !root) opened = activity::open_root(**folder);
    }
    // The file an Update reads, reached with no link on the way, is resolved
    // by the open that reads it; any other path the long way.
    std::optional<activity::Opened> direct;
    if (op.kind == PatchOp::Kind::update) {
      if (const activity::Root* open = open_root_now())
        direct = activity::open_linkless_in(*open, op.path, O_RDONLY | O_NONBLOCK);
    }
    fs::path file;
    if (direct) {
      file = direct->file;
    } else {
      file = TRY(resolve_path(op.path));
    }
    if (!root) root = TRY(opened ? std::move(*opened) : activity::open_root(activity));
    switch (op.kind) {
      case PatchOp::Kind::remove: {
        // A link is deleted itself: `file` is where it leads, which stays.
        if (auto link = named_link(*folder, *root, op.path)) {
          steps.push_back(Planned::remove(*link, op.path));
          break;
        }
        if (!is_regular_in(*root, file)) return fail(fmt::format("{}: not a file", op.path));
        steps.push_back(Planned::remove(file, op.path));
        break;
      }
      case PatchOp::Kind::add: {
        if (exists_in(*root, file, lookups)) {
          return fail(fmt::format("{}: already exists (use *** Update File: to change it)", op.path));
        }
        std::string content;
        for (const std::string& line : op.lines) content += line + "\n";
        if (op.lines.empty()) content = "\n";
        steps.push_back(Planned::write(file, op.path, std::move(content),
                                       fmt::format("added {} ({} lines)", op.path, op.lines.size())));
        steps.back().new_file = true;
        break;
      }
      case PatchOp::Kind::update: {
        if (updated.contains(file.native())) {
          return fail(fmt::format(
              "apply_patch: {} is already changed by an earlier section of this patch; give each file one "
              "*** Update File: section holding all of its hunks",
              op.path));
        }
        bool missing = false;
        auto bytes = direct ? text_bytes_of(direct->fd) : text_bytes_in(*root, file, missing);
        if (!bytes) return fail(fmt::format("{}: {}", op.path, bytes.error()));
        const std::string text = utf8::decode_lossy(*bytes);
        if (!utf8::is_valid(*bytes)) {
          return fail(fmt::format(
              "{}: not valid UTF-8 text, and patching would replace its invalid bytes by U+FFFD; change it with "
              "edit_file, which keeps the bytes it does not replace",
              op.path));
        }
        PatchLines lines = patch_lines(text);
        auto counts = apply_hunks(lines.lines, op.hunks);
        if (!counts) return fail(fmt::format("{}: {}", op.path, counts.error()));
        std::string content = join_patch_lines(lines);
        updated.insert(file.native());
        if (!op.move_to) {
          steps.push_back(Planned::write(
              file, op.path, std::move(content),
              fmt::format("updated {} (+{} \u2212{})", op.path, counts->added, counts->removed)));
          break;
        }
        const fs::path target = TRY(resolve_path(*op.move_to));
        updated.insert(target.native());
        Planned move = Planned::write(target, *op.move_to, std::move(content),
                                      fmt::format("moved {} \u2192 {} (+{} \u2212{})", op.path, *op.move_to,
                                                  counts->added, counts->removed));
        move.kind = Planned::Kind::move;
        move.new_file = lookups.known_missing(*root, target);
        move.source = file;
        move.source_name = op.path;
        steps.push_back(std::move(move));
        break;
      }
    }
  }
  return steps;
}

}  // namespace orvane::agent

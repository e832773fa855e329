#include "runtime/venv.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <system_error>

#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/process.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

// Written into .venv before the venv module runs and removed after it
// succeeded: a venv whose making was cut short (time-out, crash) keeps it and
// is made again next time.
constexpr const char* kUnfinishedMarker = ".orvane-unfinished";

// pyvenv.cfg is a few short lines; the rest of a longer one is not read.
constexpr std::uint64_t kConfigBytes = 64 << 10;

// The value of the first "home = …" line of pyvenv.cfg, when there is one.
// Nothing when the file cannot be read (missing, a folder, a pipe).
std::optional<std::string> venv_home(const inside::Folder& folder) {
  const auto text = inside::read(folder, fs::path(".venv") / "pyvenv.cfg", kConfigBytes, inside::Longer::cut);
  if (!text || !*text) return std::nullopt;
  for (const std::string_view line : text::split_lines(**text)) {
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (text::trim_ascii(line.substr(0, equals)) != "home") continue;
    return std::string(text::trim_ascii(line.substr(equals + 1)));
  }
  return std::nullopt;
}

// Whether the entry `name` of the open folder `at` is a link whose target
// is gone (an interpreter of a runtime that was replaced). Only statuses are
// asked, from the folder's descriptor: nothing is opened through the link.
bool dangling_link_at(int at, const char* name) {
  struct stat info {};
  if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) return false;
  return ::fstatat(at, name, &info, 0) != 0;
}

// Whether the entry `name` of the open folder `at` is a pipe or socket,
// which the venv module would open and wait on.
bool waiting_name_at(int at, const char* name) {
  struct stat info {};
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// Removes what stands in the venv module's way in `.venv` and `.venv/bin`:
// a pipe or socket among the names it writes (pyvenv.cfg, the activation
// scripts), and in `.venv/bin` the links whose target is gone. Reached one
// real folder at a time from the held working folder and removed by name in
// the folder opened, so nothing outside is listed or touched; a `.venv/bin`
// that is itself a link is left alone. Failures are ignored: the module's own
// time limit still bounds it.
void clear_venv_contents(const inside::Folder& folder) {
  FolderStep venv = open_real_folder(folder.fd.get(), ".venv", false);
  if (!venv.folder) return;
  FolderStep bin = open_real_folder(venv.folder.get(), "bin", false);
  for (const Fd* at : {&venv.folder, &bin.folder}) {
    if (!*at) continue;
    const bool in_bin = at == &bin.folder;
    // Removed as they are listed: nothing of the listing is gathered.
    const inside::EntryStream listing = inside::list_entries(at->get());
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing.get())) {
      const char* name = entry->d_name;
      if (waiting_name_at(at->get(), name) || (in_bin && dangling_link_at(at->get(), name))) {
        (void)::unlinkat(at->get(), name, 0);
      }
    }
  }
}

// Clears the way for the venv module in the held working folder: `.venv`
// that is a link is removed (the activity's code may have pointed it
// anywhere); any other entry there that is no folder (a file, a pipe, a
// socket) is the student's and is moved aside as ".venv.moved-{milliseconds}";
// a `.venv/bin` that is no real folder (a link leading anywhere, a file) is
// removed, the venv's own name. By name in the folders held, never through a
// link. Error: "create venv failed: move .venv aside: {reason}".
Status clear_venv_names(const inside::Folder& folder) {
  struct stat info {};
  if (::fstatat(folder.fd.get(), ".venv", &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) {
      (void)::unlinkat(folder.fd.get(), ".venv", 0);
    } else if (!S_ISDIR(info.st_mode)) {
      const std::string aside = fmt::format(".venv.moved-{}", walltime::unix_millis());
      if (::renameat2(folder.fd.get(), ".venv", folder.fd.get(), aside.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(fmt::format("create venv failed: move .venv aside: {}", std::strerror(errno)));
      }
    }
  }
  FolderStep venv = open_real_folder(folder.fd.get(), ".venv", false);
  if (!venv.folder) return {};
  if (::fstatat(venv.folder.get(), "bin", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
    (void)::unlinkat(venv.folder.get(), "bin", 0);
  }
  return {};
}

// venv_is_healthy of the held working folder: `.venv` and `.venv/bin` real
// folders, no link among them, and every status asked from their
// descriptors. `python` is a link to the runtime's interpreter, outside the
// folder: only its status is asked through it, nothing is opened.
bool healthy_venv(const inside::Folder& folder) {
  FolderStep venv = open_real_folder(folder.fd.get(), ".venv", false);
  if (!venv.folder) return false;
  FolderStep bin = open_real_folder(venv.folder.get(), "bin", false);
  if (!bin.folder) return false;
  struct stat info {};
  if (::fstatat(bin.folder.get(), "python", &info, 0) != 0) return false;
  if (::fstatat(venv.folder.get(), kUnfinishedMarker, &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  auto home = venv_home(folder);
  if (!home || home->empty()) return false;
  std::error_code error;
  return fs::is_directory(fs::path(*home), error);
}

}  // namespace

bool venv_is_healthy(const fs::path& folder) {
  auto opened = inside::open(folder);
  return opened && healthy_venv(*opened);
}

Status ensure_workspace(const fs::path& root, const fs::path& folder, std::chrono::milliseconds time_limit) {
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(fmt::format("create workspace: {}", error.message()));
  }
  // Held once: every check and change below goes from this descriptor, so
  // a name a running command swaps meanwhile leads nowhere outside.
  const inside::Folder opened = TRY(inside::open(folder));
  if (healthy_venv(opened)) return {};

  fs::path venv = folder / ".venv";
  // .venv belongs to the program: whatever else stands there is replaced by
  // a folder of its own, and the marker is written by a rename, never
  // through a planted link.
  TRY_STATUS(clear_venv_names(opened));
  clear_venv_contents(opened);
  if (auto marked = inside::replace(opened, fs::path(".venv") / kUnfinishedMarker, "", {.make_parents = true}); !marked) {
    return fail(fmt::format("create venv failed: {}", marked.error()));
  }

  // The venv module runs what the venv holds (its site-packages' .pth files,
  // which the activity's code can write): it runs sandboxed as the
  // activity's own commands do, with our environment less the interpreter
  // variables rather than the student environment.
  const fs::path python = layout(root).python;
  const std::string step = "start python for venv: " + python.string();
  if (::access(python.c_str(), X_OK) != 0) return fail(fmt::format("{}: {}", step, std::strerror(errno)));
  const SandboxSupport& support = sandbox_support();
  process::Command command;
  command.argv = student_argv({python.string(), "-m", "venv", venv.string()}, folder, root, {}, support);
  command.step = step;
  command.cwd = folder.string();
  process::Environment environment = process::current_environment();
  for (std::string_view name : kInterpreterVars) remove_variable(environment, name);
  seal_environment(environment, support.form, folder);
  command.env = std::move(environment);

  process::CaptureOptions options;
  options.timeout = time_limit;
  auto output = process::run_capture_kinded(command, options);
  if (!output) {
    // A failed start carries our own step.
    if (output.error().text.starts_with(command.step)) return fail(std::move(output.error().text));
    if (output.error().kind == process::CaptureFault::timed_out) {
      return fail(fmt::format("create venv failed: timed out after {} s", time_limit.count() / 1000.0));
    }
    return fail(fmt::format("create venv failed: {}", output.error().text));
  }
  if (!output->status.success()) {
    std::string text(text::trim_ascii(utf8::decode_lossy(output->stderr_text)));
    if (text.empty()) text = output->status.describe();
    return fail(fmt::format("create venv failed: {}", text));
  }
  // The venv module ran by path in its sandbox; the marker is removed from
  // the held folder down, never through a `.venv` swapped for a link.
  FolderStep made = open_real_folder(opened.fd.get(), ".venv", false);
  if (!made.folder) return fail(fmt::format("create venv failed: .venv: {}", inside::error_text(made.error)));
  if (::unlinkat(made.folder.get(), kUnfinishedMarker, 0) != 0 && errno != ENOENT) {
    return fail(fmt::format("create venv failed: {}", std::strerror(errno)));
  }
  return {};
}

}  // namespace orvane::runtime

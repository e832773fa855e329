#include "runtime/venv.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <string>
#include <vector>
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

bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);  // follows links
}

// The value of the first "home = …" line of pyvenv.cfg, when there is one.
// Nothing when the file cannot be read (missing, a folder, a pipe).
std::optional<std::string> venv_home(const fs::path& folder) {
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

// Removes the links of .venv/bin whose target is gone (an interpreter of a
// runtime that was replaced). A .venv/bin that is itself a link is left
// alone: the activity's code may have pointed it anywhere. Failures are
// ignored.
void remove_dangling_links(const fs::path& bin) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(bin, error))) return;
  for (fs::directory_iterator it(bin, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (it->is_symlink(status_error) && !exists_following_links(it->path())) fs::remove(it->path(), status_error);
  }
}

// Removes what the venv module would open and wait on: a pipe or socket
// among the names it writes in `.venv` and `.venv/bin` (pyvenv.cfg, the
// activation scripts). Reached one real folder at a time, removed by name
// in the folder opened, so nothing outside is touched. Failures are ignored:
// the module's own time limit still bounds it.
void remove_waiting_names(const fs::path& folder) {
  const Fd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return;
  FolderStep venv = open_real_folder(top.get(), ".venv", false);
  if (!venv.folder) return;
  FolderStep bin = open_real_folder(venv.folder.get(), "bin", false);
  for (const Fd* at : {&venv.folder, &bin.folder}) {
    if (!*at) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::dup(at->get())), ::closedir);
    if (!listing) continue;
    std::vector<std::string> waiting;
    while (const dirent* entry = ::readdir(listing.get())) {
      struct stat info {};
      if (::fstatat(at->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) waiting.emplace_back(entry->d_name);
    }
    for (const std::string& name : waiting) (void)::unlinkat(at->get(), name.c_str(), 0);
  }
}

// Whether `.venv` and `.venv/bin` are real folders, no link among them.
bool real_venv_folders(const fs::path& folder) {
  auto top = inside::open(folder);
  return top && inside::enter(*top, fs::path(".venv") / "bin", false).folder.has_value();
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

}  // namespace

bool venv_is_healthy(const fs::path& folder) {
  fs::path venv = folder / ".venv";
  if (!real_venv_folders(folder)) return false;
  if (!exists_following_links(venv / "bin" / "python")) return false;
  std::error_code error;
  if (fs::exists(fs::symlink_status(venv / kUnfinishedMarker, error))) return false;
  auto home = venv_home(folder);
  if (!home || home->empty()) return false;
  return fs::is_directory(fs::path(*home), error);
}

Status ensure_workspace(const fs::path& root, const fs::path& folder, std::chrono::milliseconds time_limit) {
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(fmt::format("create workspace: {}", error.message()));
  }
  if (venv_is_healthy(folder)) return {};

  fs::path venv = folder / ".venv";
  // .venv belongs to the program: whatever else stands there is replaced by
  // a folder of its own, and the marker is written by a rename, never
  // through a planted link.
  std::error_code error;
  const inside::Folder opened = TRY(inside::open(folder));
  TRY_STATUS(clear_venv_names(opened));
  remove_dangling_links(venv / "bin");
  remove_waiting_names(folder);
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
  fs::remove(venv / kUnfinishedMarker, error);
  if (error) return fail(fmt::format("create venv failed: {}", error.message()));
  return {};
}

}  // namespace orvane::runtime

#include "runtime/venv.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <system_error>

#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "util/utf8.h"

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
std::optional<std::string> venv_home(const fs::path& config) {
  const auto text = files::read_bytes(config, kConfigBytes);
  if (!text) return std::nullopt;
  for (const std::string_view line : text::split_lines(*text)) {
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

}  // namespace

bool venv_is_healthy(const fs::path& folder) {
  fs::path venv = folder / ".venv";
  if (!exists_following_links(venv / "bin" / "python")) return false;
  std::error_code error;
  if (fs::exists(fs::symlink_status(venv / kUnfinishedMarker, error))) return false;
  auto home = venv_home(venv / "pyvenv.cfg");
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
  // .venv belongs to the program: a link there (the activity's code may
  // have pointed it anywhere) is replaced by a folder of its own, and the
  // marker is written by a rename, never through a planted link.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(venv, error))) fs::remove(venv, error);
  remove_dangling_links(venv / "bin");
  fs::create_directories(venv, error);
  if (error) return fail(fmt::format("create venv failed: {}: {}", venv.string(), error.message()));
  if (auto marked = files::replace_file(venv / kUnfinishedMarker, "", {.mode = 0644, .sync = false}); !marked) {
    return fail(fmt::format("create venv failed: {}", std::strerror(marked.error().error)));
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

#include "deploy/run.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "deploy/pack.h"
#include "devserver/install.h"
#include "runtime/student_shell.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/process.h"
#include "util/rt.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::deploy {

namespace {

const EnvironmentPairs kFixedPairs = {
    {"NO_COLOR", "1"},
    {"FORCE_COLOR", "0"},
    {"npm_config_yes", "true"},
    {"npm_config_update_notifier", "false"},
};

// The last lines of a run's output, shared by its two readers.
struct KeptOutput {
  std::mutex mutex;
  std::deque<std::string> lines;

  void add(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text = utf8::decode_lossy(line);
    std::lock_guard lock(mutex);
    if (lines.size() >= kKeptLines) lines.pop_front();
    lines.push_back(std::move(text));
  }
};

// Reads the pipe to its end, whatever it holds, so the child never blocks on
// a full pipe.
void drain(Fd pipe, KeptOutput& kept) {
  char buffer[8192];
  std::string partial;
  while (true) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      kept.add(std::string_view(partial).substr(start, end - start));
    }
    partial.erase(0, start);
  }
  if (!partial.empty()) kept.add(partial);
}

void set_pair(process::Environment& environment, const std::string& name, const std::string& value) {
  std::erase_if(environment, [&](const auto& pair) { return pair.first == name; });
  environment.emplace_back(name, value);
}

bool is_npm_warning(std::string_view line) {
  return text::ascii_lower(text::trim_start(line)).starts_with("npm warn");
}

}  // namespace

Status run(const std::string& command_line, const std::filesystem::path& folder,
           const std::filesystem::path& runtime_root, const EnvironmentPairs& extra) {
  process::Command command = runtime::student_shell(command_line, folder, runtime_root);
  command.stdin_mode = process::Stdio::null;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::pipe;
  if (!command.env) command.env = process::current_environment();
  for (const auto& [name, value] : kFixedPairs) set_pair(*command.env, name, value);
  for (const auto& [name, value] : extra) set_pair(*command.env, name, value);
  command.step = "couldn't run " + command_line;
  process::Child child = TRY(process::spawn(command));

  auto kept = std::make_shared<KeptOutput>();
  auto start_reader = [&](const char* name, Fd pipe) -> Result<rt::Thread> {
    return rt::spawn_thread(name, [kept, pipe = std::move(pipe)]() mutable { drain(std::move(pipe), *kept); });
  };
  auto out_reader = start_reader("deploy-stdout", child.take_stdout());
  if (!out_reader) return fail(fmt::format("couldn't run {}: {}", command_line, out_reader.error()));
  auto err_reader = start_reader("deploy-stderr", child.take_stderr());
  if (!err_reader) {
    out_reader->detach();
    return fail(fmt::format("couldn't run {}: {}", command_line, err_reader.error()));
  }

  auto exit = child.wait();
  if (!exit) {
    out_reader->detach();
    err_reader->detach();
    child.release();
    return fail(exit.error());
  }
  // The command's group is left alone: only the leader was waited for.
  child.release();
  out_reader->join();
  err_reader->join();
  if (exit->success()) return {};

  std::string shown;
  bool first = true;
  std::lock_guard lock(kept->mutex);
  for (const std::string& line : kept->lines) {
    if (is_npm_warning(line)) continue;
    if (!first) shown.push_back('\n');
    shown += line;
    first = false;
  }
  return fail(fmt::format("{} failed:\n{}", command_line, shown));
}

Status install_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root) {
  // The development server may be installing this folder: two installs in
  // one node_modules break each other, so this one waits for it and then
  // installs only what is still out of date.
  const devserver::InstallHold hold = TRY(devserver::hold_install(folder));
  if (!devserver::needs_install(folder)) return {};
  return run("npm install --no-audit --no-fund", folder, runtime_root);
}

Result<std::string> build_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                               const std::string& base_path) {
  (void)files::remove_all(folder / "dist");
  TRY_STATUS(run("npm run build", folder, runtime_root, {{"ORVANE_BASE", base_path}}));
  return pack(folder / "dist");
}

}  // namespace orvane::deploy

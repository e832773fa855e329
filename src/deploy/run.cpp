#include "deploy/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "deploy/pack.h"
#include "devserver/install.h"
#include "runtime/student_shell.h"
#include "util/inside.h"
#include "util/process.h"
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

// The last lines of a run's output, filled from both streams in the order
// their bytes are read. Each stream's unfinished line is its own; a line is
// kept to its first kKeptLineBytes bytes, the rest counted and dropped, so
// the list stays bounded whatever the command prints, line feeds or none.
class KeptOutput {
 public:
  void add(int stream, std::string_view bytes) {
    Partial& partial = partials_[stream];
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      const std::size_t room = kKeptLineBytes - std::min(kKeptLineBytes, partial.bytes.size());
      partial.bytes.append(piece.substr(0, room));
      partial.cut += piece.size() - std::min(room, piece.size());
      if (end == std::string_view::npos) return;
      finish(partial);
      bytes.remove_prefix(end + 1);
    }
  }

  // The last line of each stream, when it had no line feed.
  void flush() {
    for (Partial& partial : partials_) {
      if (!partial.bytes.empty() || partial.cut > 0) finish(partial);
    }
  }

  const std::deque<std::string>& lines() const { return lines_; }

 private:
  struct Partial {
    std::string bytes;
    std::size_t cut = 0;  // bytes of the line past kKeptLineBytes
  };

  void finish(Partial& partial) {
    std::string_view line = partial.bytes;
    std::string text;
    if (partial.cut == 0) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      text = utf8::decode_lossy(line);
    } else {
      // Cut at a character's start: the bytes of one cut through count as cut.
      const std::size_t broken = utf8::incomplete_tail_length(line);
      line.remove_suffix(broken);
      text = fmt::format("{}… ({} more bytes cut)", utf8::decode_lossy(line), partial.cut + broken);
    }
    if (lines_.size() >= kKeptLines) lines_.pop_front();
    lines_.push_back(std::move(text));
    partial.bytes.clear();
    partial.cut = 0;
  }

  Partial partials_[2];
  std::deque<std::string> lines_;
};

std::string describe_limit(std::chrono::seconds limit) {
  if (limit.count() >= 60 && limit.count() % 60 == 0) return fmt::format("{} min", limit.count() / 60);
  return fmt::format("{} s", limit.count());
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
           const std::filesystem::path& runtime_root, const EnvironmentPairs& extra, std::chrono::seconds time_limit) {
  process::Command command = runtime::student_shell(command_line, folder, runtime_root);
  command.stdin_mode = process::Stdio::null;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::pipe;
  if (!command.env) command.env = process::current_environment();
  for (const auto& [name, value] : kFixedPairs) set_pair(*command.env, name, value);
  for (const auto& [name, value] : extra) set_pair(*command.env, name, value);
  command.step = "couldn't run " + command_line;

  KeptOutput kept;
  process::StreamOptions options;
  options.timeout = time_limit;
  options.after_exit = kAfterExitGrace;
  auto exit = process::run_streaming(command, options, [&](int stream, std::string_view bytes) { kept.add(stream, bytes); });
  kept.flush();
  if (exit && exit->success()) return {};
  if (!exit && exit.error().kind != process::CaptureFault::timed_out) return fail(exit.error().text);

  std::string shown;
  bool first = true;
  for (const std::string& line : kept.lines()) {
    if (is_npm_warning(line)) continue;
    if (!first) shown.push_back('\n');
    shown += line;
    first = false;
  }
  if (!exit) {
    return fail(fmt::format("{} did not finish within {} and was stopped:\n{}", command_line,
                            describe_limit(time_limit), shown));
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
                               const std::string& base_path, std::chrono::seconds time_limit) {
  // The old build is removed by descriptor below the held folder: a `dist`,
  // or a folder in it, that a running command swapped for a link loses the
  // link, never what it points to.
  if (auto held = inside::open(folder)) inside::remove_tree(held->fd.get(), "dist");
  TRY_STATUS(run("npm run build", folder, runtime_root, {{"ORVANE_BASE", base_path}}, time_limit));
  return pack(folder / "dist");
}

}  // namespace orvane::deploy

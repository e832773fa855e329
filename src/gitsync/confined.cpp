#include "gitsync/confined.h"

#include <time.h>

#include <fmt/format.h>

#include "gitsync/inside.h"
#include "runtime/paths.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::gitsync::confined {
namespace {

namespace fs = std::filesystem;

// What a step is called in its errors.
std::string_view shown_step(std::string_view step) {
  if (step == "leader" || step == "save-order") return "save";
  if (step == "follow") return "sync";
  return step;
}

// What a step stopped at `waited` did not do, in its error.
std::string stopped_on(std::string_view step, const WaitedOn& waited) {
  if (step == "save") return fmt::format("save: waited on {}, {}; nothing was saved", waited.name, waited.what);
  if (step == "backup") return fmt::format("backup: waited on {}, {}; no backup was made", waited.name, waited.what);
  return fmt::format("{}: waited on {}, {}, and was stopped", step, waited.name, waited.what);
}

// A helper stopped at its bound or ended by a signal left what it held: the
// lock files it made since `began` go (git's own would block every later
// step), and the error names what it waited on when that was a pipe.
std::string after_stopped(std::string_view step, const std::optional<Folders>& held, const timespec& began,
                          std::string generic) {
  if (!held) return generic;
  (void)remove_locks_since(*held, began);
  if (const auto waited = find_waited_on(*held)) return stopped_on(step, *waited);
  return generic;
}

wire::Request team_request(std::string step, const TeamRemote& remote) {
  wire::Request request;
  request.step = std::move(step);
  request.folder = remote.folder;
  request.url = remote.url;
  request.headers = remote.headers;
  request.author = remote.author;
  return request;
}

// The command line that starts the helper, and whether bwrap starts it.
struct HelperStart {
  std::vector<std::string> argv;
  bool in_sandbox = false;
};

// How the helper is started for `request`. Where Landlock confines moves
// between folders the helper confines itself. Where it cannot (no Landlock,
// or ABI 1, under which libgit2 could not move an object into its folder)
// the helper runs in a sandbox of its own where bwrap can make one: the
// activity folder (and for an export the backups folder, made first)
// writable, the system and the student's git settings read-only, nothing
// else. Elsewhere it runs unconfined.
Result<HelperStart> helper_start(const wire::Request& request) {
  const fs::path helper = helper_program();
  if (landlock::confines_moves()) return HelperStart{{helper.string()}};
  const runtime::SandboxSupport& support = runtime::sandbox_support();
  if (support.form != runtime::SandboxForm::namespaces) return HelperStart{{helper.string()}};
  std::vector<fs::path> writable = {request.folder};
  if (request.step == "export") {
    const fs::path backups = backups_folder();
    std::error_code error;
    fs::create_directories(backups, error);
    if (error) return fail("export: " + error.message());
    writable.push_back(backups);
  }
  return HelperStart{runtime::sandbox_words(support.bwrap, runtime::helper_view(helper, writable), {.folder = "/"},
                                            {helper.string()}),
                     true};
}

}  // namespace

fs::path helper_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "orvane-git";
  return self.parent_path() / "orvane-git";
}

Result<json> run(const wire::Request& request, std::chrono::milliseconds limit) {
  const std::string_view step = shown_step(request.step);
  process::Command command;
  const HelperStart start = TRY(helper_start(request));
  command.argv = start.argv;
  command.step = fmt::format("{}: repository helper", step);
  // git's variables of the student's session (a GIT_DIR, alternates) have
  // no say over the activity's repository.
  command.env = process::current_environment();
  std::erase_if(*command.env, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
  process::CaptureOptions options;
  options.timeout = limit;
  options.input = wire::request_text(request);
  options.max_output_bytes = wire::kAnswerLimit + 1;
  // The folder is held from before the step: what a stopped step left is
  // looked for below it, by descriptor. The coarse clock is the one file
  // times are stamped with.
  auto opened = open_folders(request.folder, step);
  const std::optional<Folders> held = opened ? std::optional<Folders>(std::move(*opened)) : std::nullopt;
  timespec began{};
  (void)::clock_gettime(CLOCK_REALTIME_COARSE, &began);
  auto ran = process::run_capture_kinded(command, options);
  if (!ran) {
    if (ran.error().kind == process::CaptureFault::timed_out) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return fail(after_stopped(step, held, began, fmt::format("{}: took longer than {} s and was stopped", step, seconds)));
    }
    return fail(ran.error().text);
  }
  // bwrap answers 128 + n for a helper ended by signal n; the helper's own
  // statuses are all below 3.
  const int signal = ran->status.signal != 0              ? ran->status.signal
                     : start.in_sandbox && ran->status.code > 128 ? ran->status.code - 128
                                                          : 0;
  if (signal != 0)
    return fail(after_stopped(step, held, began, fmt::format("{}: the repository helper ended by signal {}", step, signal)));
  if (!ran->status.success()) {
    std::string said = ran->stderr_text.substr(0, 500);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return fail(fmt::format("{}: the repository helper failed: {}", step, said.empty() ? ran->status.describe() : said));
  }
  return wire::read_answer(ran->stdout_text);
}

Result<Saved> run_saved(const wire::Request& request, std::chrono::milliseconds limit) {
  return wire::saved_from_json(TRY(run(request, limit)));
}

Result<Saved> leader_step(const LeaderStep& step) {
  wire::Request request = team_request("leader", TeamRemote{step.folder, step.url, step.headers, step.author});
  request.title = step.title;
  request.mode = step.mode;
  request.takeover = step.takeover;
  return run_saved(request);
}

Result<Saved> save_order(const TeamRemote& remote, const std::string& message) {
  wire::Request request = team_request("save-order", remote);
  request.message = message;
  return run_saved(request);
}

Result<Saved> discard_work(const fs::path& folder, const std::string& message) {
  wire::Request request;
  request.step = "discard";
  request.folder = folder;
  request.message = message;
  return run_saved(request);
}

Result<Saved> revert_commit(const TeamRemote& remote, const std::string& sha, const std::string& message) {
  wire::Request request = team_request("revert", remote);
  request.revision = sha;
  request.message = message;
  return run_saved(request);
}

std::optional<std::string> folder_head(const fs::path& folder) {
  wire::Request request;
  request.step = "head";
  request.folder = folder;
  auto head = run(request);
  if (!head || !head->is_string()) return std::nullopt;
  return head->get<std::string>();
}

Result<std::vector<Backup>> list_backups(const fs::path& folder) {
  wire::Request request;
  request.step = "backups";
  request.folder = folder;
  return wire::backups_from_json(TRY(run(request)));
}

Result<fs::path> export_backup(const fs::path& folder, std::string_view activity_id, std::string_view name) {
  wire::Request request;
  request.step = "export";
  request.folder = folder;
  request.activity_id = activity_id;
  request.name = name;
  const json exported = TRY(run(request));
  if (!exported.is_string()) return fail(std::string("export: repository helper: malformed answer"));
  return fs::path(exported.get<std::string>());
}

Result<ordered_json> team_backup_export(const shell::App& app, const fs::path& folder, std::string_view activity_id,
                                        std::string_view name) {
  const fs::path exported = TRY(export_backup(folder, activity_id, name));
  (void)app.open_with_system(exported.string());
  return ordered_json(runtime::display(exported));
}

}  // namespace orvane::gitsync::confined

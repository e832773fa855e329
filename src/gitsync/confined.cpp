#include "gitsync/confined.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "gitsync/helper_watch.h"
#include "gitsync/inside.h"
#include "gitsync/live_helper.h"
#include "gitsync/sound_objects.h"
#include "gitsync/set_aside.h"
#include "gitsync/stale_locks.h"
#include "runtime/activity_log.h"
#include "runtime/git_settings.h"
#include "runtime/name_service.h"
#include "runtime/paths.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "util/env.h"
#include "util/landlock.h"
#include "util/mutex.h"
#include "util/process.h"
#include "util/rt.h"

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

// A helper stopped at its bound, on a pipe or ended by a signal left what it
// held: the lock files it held open go (git's own would block every later
// step; another git's stay), and the error names what it waited on when that
// was a pipe.
std::string after_stopped(std::string_view step, const std::optional<Folders>& held,
                          const std::vector<HeldFile>& locks, std::string generic) {
  if (!held) return generic;
  (void)remove_held_locks(*held, locks);
  if (const auto waited = find_waited_on(*held)) return stopped_on(step, *waited);
  return generic;
}

// Watches a running helper: keeps the locks it holds open (the last look
// before it ends, or before it was seen ended), and tells when it has waited
// on a named pipe at two looks in a row, so that the step is stopped then.
class HelperWatch {
 public:
  // `in_sandbox`: the process started is bwrap's, the helper below it.
  explicit HelperWatch(bool in_sandbox) : in_sandbox_(in_sandbox) {}
  bool look(pid_t started) {
    const pid_t pid = helper(started);
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_locks_) {
      locks_ = helper_watch::held_locks(pid);
      next_locks_ = now + kLocksEvery;
    }
    if (now < next_pipe_) return false;
    next_pipe_ = now + kPipeEvery;
    pipe_looks_ = helper_watch::waits_on_pipe(pid) ? pipe_looks_ + 1 : 0;
    return pipe_looks_ >= 2;
  }
  void before_end(pid_t started) { locks_ = helper_watch::held_locks(helper(started)); }
  const std::vector<HeldFile>& locks() const { return locks_; }

 private:
  // A step's first seconds may well open what a racer swaps at once; a pipe
  // then is looked for each second.
  static constexpr std::chrono::milliseconds kFirstPipeLook{2000};
  static constexpr std::chrono::milliseconds kPipeEvery{1000};
  static constexpr std::chrono::milliseconds kLocksEvery{50};
  std::chrono::steady_clock::time_point next_pipe_ = std::chrono::steady_clock::now() + kFirstPipeLook;
  std::chrono::steady_clock::time_point next_locks_{};
  int pipe_looks_ = 0;
  std::vector<HeldFile> locks_;
  bool in_sandbox_;

  pid_t helper(pid_t started) const { return in_sandbox_ ? helper_watch::innermost(started) : started; }
};

// The steps running now, so that the program's end can stop them and wait
// while each removes what its helper left, and the helpers started.
// Process-wide, as the helpers are the process's own children whoever asked
// for the step.
class Running {
 public:
  // Counts a step in: answers the token that ends its helper.
  rt::CancelToken enter() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ++count_;
    return ending_;
  }
  void started() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ++starts_;
  }
  std::uint64_t starts() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return starts_;
  }
  void leave() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    --count_;
  }
  std::size_t count() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return count_;
  }
  // Ends the helpers of the steps counted in so far; later steps get a token
  // of their own.
  void end() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ending_.cancel();
    ending_ = rt::CancelToken();
  }

 private:
  mutable Mutex mutex_;
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  std::uint64_t starts_ GUARDED_BY(mutex_) = 0;
  rt::CancelToken ending_ GUARDED_BY(mutex_);
};

// Never destroyed, as the other state objects here: a worker may still
// count or look at them while the process ends.
Running& running() {
  static Running* const steps = new Running();
  return *steps;
}

// A step counted in `running()` for its scope.
class Counted {
 public:
  Counted() : ending_(running().enter()) {}
  ~Counted() { running().leave(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  const rt::CancelToken& ending() const { return ending_; }

 private:
  rt::CancelToken ending_;
};

// How long a helper may idle before the program retires it: a little less
// than it waits by itself (wire::kIdleSeconds), so that a request seldom
// races its own end.
constexpr std::chrono::seconds kRetireIdle{wire::kIdleSeconds - 10};

// The helper of one activity folder, and the turn its steps wait for.
struct Slot {
  Mutex turn;
  std::optional<LiveHelper> helper GUARDED_BY(turn);
};

// Whether a helper between steps is to be retired now: it has ended by
// itself, or has idled for kRetireIdle.
bool stale(LiveHelper& helper) {
  return std::chrono::steady_clock::now() - helper.last_used() >= kRetireIdle || helper.ended();
}

// The helpers that live with the activity folders, one per folder.
class Helpers {
 public:
  std::shared_ptr<Slot> slot(const fs::path& folder) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::shared_ptr<Slot>& slot = slots_[folder.string()];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
  }
  // Retires the helpers between steps that are stale (every one with
  // `all`); a folder whose step runs now keeps its own.
  void retire(bool all) EXCLUDES(mutex_) {
    for (const std::shared_ptr<Slot>& slot : slots()) {
      if (!slot->turn.try_lock()) continue;
      if (slot->helper && (all || stale(*slot->helper))) {
        slot->helper->retire();
        slot->helper.reset();
      }
      slot->turn.unlock();
    }
  }

 private:
  std::vector<std::shared_ptr<Slot>> slots() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Slot>> all;
    for (const auto& [folder, slot] : slots_) all.push_back(slot);
    return all;
  }
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_ GUARDED_BY(mutex_);
};

Helpers& helpers() {
  static Helpers* const live = new Helpers();
  return *live;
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
// activity folder, its memory of sound objects (and for an export the
// backups folder, made first) writable, the system and the student's git settings read-only, nothing
// else. Elsewhere it runs unconfined. It starts in the activity folder,
// where libgit2 finds what a setting names by a relative path (git takes
// such a core.excludesFile from the work tree): `start_in`, or "/" when the
// folder is not there (the step then answers as for a missing folder).
Result<HelperStart> helper_start(const wire::Request& request, const fs::path& start_in) {
  const fs::path helper = helper_program();
  if (landlock::confines_moves()) return HelperStart{{helper.string()}};
  const runtime::SandboxSupport& support = runtime::sandbox_support();
  if (support.form != runtime::SandboxForm::namespaces) return HelperStart{{helper.string()}};
  std::vector<fs::path> writable = {request.folder};
  // The memory of sound loose objects (sound_objects.h), the activity's own.
  std::error_code made;
  if (fs::create_directories(sound_objects_folder(request.folder), made); !made)
    writable.push_back(sound_objects_folder(request.folder));
  if (request.step == "export") {
    const fs::path backups = backups_folder();
    std::error_code error;
    fs::create_directories(backups, error);
    if (error) return fail("export: " + error.message());
    writable.push_back(backups);
  }
  return HelperStart{runtime::sandbox_words(support.bwrap, runtime::helper_view(helper, request.folder, writable),
                                            {.folder = start_in}, {helper.string()}),
                     true};
}

// Which file `path` leads to now, as a Landlock rule or a bind holds it:
// its device and inode, with its size and times so that a file written over
// in place counts as changed too; "missing", or the error of a failed look.
std::string file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? "missing" : fmt::format("error {}", errno);
  return fmt::format("{}:{}:{}:{}.{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
}

// What a helper is started for: the very folder at its path (a Landlock rule
// or a bind holds the folder it was made on, not its name), its command
// line, its environment and the files it is let read besides the folder,
// each as the file it is now. A step whose helper would start otherwise now
// (the folder was made anew; the student's git settings include another
// file, or one was made, removed or replaced, as git replaces ~/.gitconfig
// through a lock file) gets a fresh one: a helper confines itself once, to
// the files there were then.
std::string start_key(const fs::path& folder, const process::Command& command) {
  struct stat info {};
  std::string key = ::stat(folder.c_str(), &info) == 0 ? fmt::format("{}:{}", info.st_dev, info.st_ino) : "";
  key += '\0';
  const auto add = [&key](std::string_view part) {
    key += part;
    key += '\0';
  };
  for (const std::string& word : command.argv) add(word);
  if (command.env) {
    for (const auto& [name, value] : *command.env) add(name + "=" + value);
  }
  for (const fs::path& path : runtime::git_settings_reads(folder)) add(path.string() + "=" + file_identity(path));
  for (const fs::path& path : runtime::name_service_reads()) add(path.string());
  return key;
}

// One step as the helper is asked it.
struct Asked {
  const wire::Request& request;
  std::string text;  // the request with its bound
  std::string_view step;
  std::chrono::milliseconds limit;
  const rt::CancelToken* ending;
};

// A step that got no answer: its error, after what a stopped helper left is
// removed.
std::string unanswered(const Asked& asked, const Reply& reply, const std::optional<Folders>& held,
                       const std::vector<HeldFile>& locks) {
  const std::string_view step = asked.step;
  switch (reply.fault) {
    case Reply::Fault::timed_out: {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(asked.limit).count();
      return after_stopped(step, held, locks, fmt::format("{}: took longer than {} s and was stopped", step, seconds));
    }
    case Reply::Fault::watched:
      return after_stopped(step, held, locks, fmt::format("{}: waited on a pipe and was stopped", step));
    case Reply::Fault::cancelled:
      return after_stopped(step, held, locks, fmt::format("{}: stopped as the program ends", step));
    case Reply::Fault::malformed: return "repository helper: malformed answer";
    case Reply::Fault::other: return fmt::format("{}: repository helper: {}", step, reply.said);
    case Reply::Fault::none:
    case Reply::Fault::ended:
    case Reply::Fault::never_read: break;
  }
  // bwrap answers 128 + n for a helper ended by signal n, and so does the
  // helper ending itself on a signal it handles; its other statuses are
  // all below 5.
  const process::ExitStatus& status = reply.status;
  const int signal = status.signal != 0 ? status.signal : status.code > 128 ? status.code - 128 : 0;
  if (signal != 0)
    return after_stopped(step, held, locks, fmt::format("{}: the repository helper ended by signal {}", step, signal));
  std::string said = reply.said;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return fmt::format("{}: the repository helper failed: {}", step, said.empty() ? status.describe() : said);
}

// Runs a step in `helper`, the folder's (started first when there is none,
// or it is stale). A helper that did not answer has ended and is dropped;
// one that ended idle without reading the request gives way to a fresh one,
// once.
Result<json> ask_helper(std::optional<LiveHelper>& helper, const Asked& asked) {
  for (int attempt = 0;; ++attempt) {
    HelperCommand command = TRY(helper_command(asked.request, asked.step));
    std::string started_for = start_key(asked.request.folder, command.command);
    if (helper && (helper->started_for() != started_for || stale(*helper))) {
      helper->retire();
      helper.reset();
    }
    if (!helper) {
      helper = TRY(LiveHelper::start(std::move(command.command), command.in_sandbox, std::move(started_for)));
      running().started();
    }
    HelperWatch watch(helper->in_sandbox());
    Exchange how;
    how.limit = asked.limit;
    how.cancel = asked.ending;
    how.watch = [&watch](pid_t pid) { return watch.look(pid); };
    how.before_end = [&watch](pid_t pid) { watch.before_end(pid); };
    // The folder is held from before the step: what a stopped step left is
    // looked for below it, by descriptor.
    auto opened = open_folders(asked.request.folder, asked.step);
    const std::optional<Folders> held = opened ? std::optional<Folders>(std::move(*opened)) : std::nullopt;
    // No step of this folder runs now: a lock that no running process can
    // hold would stop this one and every later one.
    if (held && attempt == 0) {
      // Where the program sets aside what would stop a step: a file there
      // would fail every step with a cause only the log tells.
      if (auto usable = own_folders_usable(*held); !usable) return fail(fmt::format("{}: {}", asked.step, usable.error()));
      (void)set_aside_stale_locks(*held, LockLook{.own = {helper->pid()}});
    }
    Reply reply = helper->ask(asked.text, how);
    if (reply.fault == Reply::Fault::none) {
      // What the step repaired, which the helper cannot write itself.
      std::vector<std::string> log;
      auto answered = wire::read_answer(reply.answer, &log);
      for (const std::string& line : log) runtime::append_activity_log(line);
      return answered;
    }
    helper.reset();
    if (reply.fault == Reply::Fault::never_read && attempt == 0) continue;
    return fail(unanswered(asked, reply, held, watch.locks()));
  }
}

}  // namespace

fs::path helper_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "orvane-git";
  return self.parent_path() / "orvane-git";
}

Result<HelperCommand> helper_command(const wire::Request& request, std::string_view step) {
  std::error_code error;
  const fs::path start_in = fs::is_directory(request.folder, error) ? request.folder : fs::path("/");
  const HelperStart start = TRY(helper_start(request, start_in));
  process::Command command;
  command.argv = start.argv;
  command.cwd = start_in.string();
  command.step = fmt::format("{}: repository helper", step);
  // git's variables of the student's session (a GIT_DIR, alternates) have
  // no say over the activity's repository.
  command.env = process::current_environment();
  std::erase_if(*command.env, [](const auto& entry) {
    return entry.first.starts_with("GIT_") || entry.first == wire::kParentVariable;
  });
  // But the student's git reads the file their GIT_CONFIG_GLOBAL names in
  // place of ~/.gitconfig and the configuration home's, which libgit2 knows
  // nothing of: the helper reads the activity's copy of it instead, the one
  // git in a command reads (its settings files are looked at by start_key).
  if (env::text("GIT_CONFIG_GLOBAL")) {
    const fs::path copy = runtime::git_settings_folder(request.folder);
    (void)runtime::write_git_settings_mirror(request.folder, copy);
    command.env->emplace_back("GIT_CONFIG_GLOBAL", (copy / runtime::kGitSettingsTop).string());
  }
  // The helper is our own child: it ends with this process. In a sandbox of
  // its own its parent is bwrap, which ends with us (--die-with-parent) and
  // takes the helper with it.
  if (!start.in_sandbox) command.env->emplace_back(wire::kParentVariable, std::to_string(::getpid()));
  return HelperCommand{std::move(command), start.in_sandbox};
}

std::uint64_t helper_starts() { return running().starts(); }

void stop_all(std::chrono::milliseconds limit) {
  running().end();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const rt::CancelToken never;
  while (running().count() > 0 && std::chrono::steady_clock::now() < deadline)
    (void)rt::sleep_for(std::chrono::milliseconds(10), never);
  helpers().retire(true);
}

Result<json> run(const wire::Request& request, std::chrono::milliseconds limit) {
  const std::string_view step = shown_step(request.step);
  const Counted counted;
  wire::Request bounded = request;
  bounded.seconds = static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(limit).count());
  const Asked asked{request, wire::request_text(bounded), step, limit, &counted.ending()};
  helpers().retire(false);
  // The export writes the backups folder too: a helper of its own, for that
  // step alone.
  if (request.step == "export") {
    std::optional<LiveHelper> own;
    auto answered = ask_helper(own, asked);
    if (own) own->retire();
    return answered;
  }
  const std::shared_ptr<Slot> slot = helpers().slot(request.folder);
  MutexLock turn(slot->turn);
  return ask_helper(slot->helper, asked);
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
  // Most heads are told by git's plain files: no helper is started for them.
  if (auto head = plain_head(folder)) return head;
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

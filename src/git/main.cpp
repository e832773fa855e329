// orvane-git: the repository helper. The program runs the steps of an
// activity's repository in a helper that lives with the activity folder
// (gitsync/confined.h): requests framed on standard input
// (gitsync/step_wire.h; the Cookie headers only there), each answered framed
// on standard output, in turn, all for the folder of the first.
//
// Before libgit2 opens anything it bounds its own address space and, where
// the kernel offers Landlock, confines itself, once, at the first request:
// the activity folder (and, for a backup's export, the backups folder)
// writable, the system, the name service's files and the student's git
// settings readable, nothing else. libgit2 opens by path; a name in the
// folder that a student's command swaps for a link while a step runs then
// leads nowhere this process may read or write. A step that waits on a pipe
// is stopped by the program at its time bound. Where Landlock cannot confine
// it (none, or ABI 1, which would refuse libgit2's moves of each object into
// its folder) the program starts it in a sandbox of its own where it can
// (gitsync/confined.h), else unconfined, and it adds no Landlock. Before it
// confines itself it reads which loose objects an earlier helper of the
// folder found sound, and after each step it keeps what it found since
// (gitsync/sound_objects.h). A request that cannot be read ends it with
// status 2.
//
// It ends when its input ends, when no request comes for
// wire::kIdleSeconds (status wire::kIdleEnd: it read nothing), with the
// program that started it (a parent-death signal, and at once when that
// program ended before the signal was set, status 3), and by itself a little
// past a step's time bound should the program not end it. Ending on the
// parent's death or its own bound, even while a step waits to open a pipe,
// it first removes the lock files it holds open, as the program does for a
// helper it stops: a step held on a pipe never outlives its program, nor
// leaves the repository locked behind it.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "git/own_locks.h"
#include "git/steps.h"
#include "gitsync/gitsync.h"
#include "gitsync/step_log.h"
#include "gitsync/sound_objects.h"
#include "gitsync/step_wire.h"
#include "runtime/git_settings.h"
#include "runtime/name_service.h"
#include "runtime/paths.h"
#include "runtime/sandbox.h"
#include "util/address_space.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/landlock.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// The address space one step may use: past it an allocation fails (a huge
// object already in `.git` included) and the step ends with an error.
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

// libgit2's pack windows and object cache, well inside the address space.
void bound_library() {
  const auto& git = gitsync::git();
  (void)git.libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, std::size_t{32} << 20);
  (void)git.libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, std::size_t{128} << 20);
  (void)git.libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(32) << 20);
}

// The activity's copy of the student's settings where the program gives one
// (GIT_CONFIG_GLOBAL naming its top: the student's own names their global
// settings file, which libgit2 knows nothing of).
std::optional<fs::path> settings_copy() {
  const auto named = env::text("GIT_CONFIG_GLOBAL");
  if (!named || !fs::path(*named).is_absolute()) return std::nullopt;
  return fs::path(*named).parent_path();
}

// libgit2 reads the copy's top as the configuration home's settings, and
// nothing of HOME's: git reads none of those beside the named file.
void follow_settings_copy() {
  const auto copy = settings_copy();
  if (!copy) return;
  const auto& git = gitsync::git();
  (void)git.libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, copy->c_str());
  (void)git.libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, copy->c_str());
}

// What a step may read besides the activity folder, read-only: the system,
// the name service's files where links lead them (a resolver's file in /run),
// and the student's git settings with every file they include or name for
// the activity folder, as a student command reads them.
std::vector<fs::path> readable(const fs::path& folder) {
  std::vector<fs::path> paths(std::begin(runtime::kSystemFolders), std::end(runtime::kSystemFolders));
  paths.emplace_back("/dev/null");
  paths.emplace_back("/dev/urandom");
  for (fs::path& path : runtime::name_service_reads()) paths.push_back(std::move(path));
  for (fs::path& path : runtime::git_settings_reads(folder)) paths.push_back(std::move(path));
  if (auto copy = settings_copy()) paths.push_back(std::move(*copy));
  return paths;
}

Status confine(const gitsync::wire::Request& request) {
  if (!landlock::confines_moves()) return {};
  landlock::Rules rules;
  rules.read = readable(request.folder);
  rules.write.push_back(request.folder);
  if (request.step == "export" && runtime::valid_id(request.activity_id)) {
    // The export writes below `backups` beside the workspace, made here.
    const fs::path backups = gitsync::backups_folder();
    std::error_code error;
    fs::create_directories(backups, error);
    if (error) return fail("export: " + error.message());
    rules.write.push_back(backups);
  }
  return landlock::restrict_self(rules);
}

// How long past the step's bound the helper ends itself.
constexpr unsigned kPastBound = 5;

// The parent-death signal (handled: own_locks.h) when the program that
// started us ends (the signal comes with the end of the thread that started
// us: the program starts every child from its lasting thread; in a sandbox
// of its own our parent is bwrap, which ends with the program). False when
// it has ended already: we were handed to another parent before the signal
// was set.
bool end_with_program() {
  if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) return false;
  const auto named = env::text(gitsync::wire::kParentVariable);
  if (!named) return true;
  return *named == std::to_string(::getppid());
}

// How long the helper waits for a request: kIdleSeconds, or less where a
// test asks.
unsigned idle_seconds() {
  const auto asked = env::text(gitsync::wire::kIdleVariable);
  if (!asked || asked->empty() || asked->size() > 2) return gitsync::wire::kIdleSeconds;
  unsigned seconds = 0;
  for (const char digit : *asked) {
    if (digit < '0' || digit > '9') return gitsync::wire::kIdleSeconds;
    seconds = seconds * 10 + static_cast<unsigned>(digit - '0');
  }
  return seconds >= 1 && seconds <= gitsync::wire::kIdleSeconds ? seconds : gitsync::wire::kIdleSeconds;
}

// What waiting for the next request came to.
enum class Waited { request, input_ended, idle, unreadable };

// How long the helper idles after a step before it gives back what the step
// freed.
constexpr unsigned kTrimAfterSeconds = 2;

// The next framed request into `text`, waiting at most `idle` seconds for
// its first byte; `pending` keeps what was read past it.
Waited next_request(std::string& pending, std::string& text, unsigned idle) {
  char buffer[16384];
  for (;;) {
    auto frame = gitsync::wire::take_frame(pending, gitsync::wire::kRequestLimit);
    if (!frame) return Waited::unreadable;
    if (*frame) {
      text = std::move((*frame)->text);
      pending.erase(0, (*frame)->used);
      return Waited::request;
    }
    if (pending.empty()) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, static_cast<int>(idle * 1000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Waited::idle;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Waited::unreadable;
    if (got == 0) return pending.empty() ? Waited::input_ended : Waited::unreadable;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<ordered_json> answer(const gitsync::wire::Request& request) {
  try {
    auto answered = git_helper::run_step(request);
    // libgit2's own word when an allocation fails at the bound.
    if (!answered && answered.error().ends_with("Out of memory"))
      return fail(fmt::format("{} (more than the {} MiB a repository step may use)", answered.error(), kAddressSpace >> 20));
    return answered;
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("{}: more memory than the {} MiB a repository step may use", request.step, kAddressSpace >> 20));
  } catch (const std::exception& error) {
    return fail(fmt::format("{}: {}", request.step, error.what()));
  }
}

// The first request's folder, confined to: the helper's for its life.
struct Served {
  std::filesystem::path folder;
};

// Loads libgit2 beside the wait for the first request and the read of the
// sound objects' memory: its libraries and its set-up (which parses the
// system's certificates) are the longest part of a helper's start.
// Joined before the helper confines itself, as Landlock confines only the
// thread that asks. One malloc arena: another would hold 64 MiB of the
// address space a step may use.
std::jthread load_library_meanwhile() {
  ::mallopt(M_ARENA_MAX, 1);
  return std::jthread([] { (void)gitsync::ensure_libgit2(); });
}

// Bounds libgit2 (loaded by `loading`) and confines this process for the
// first request's folder.
Status serve_folder(const gitsync::wire::Request& request, std::jthread& loading) {
  // The loose objects an earlier helper found sound, from the data folder,
  // which confined it is not let reach; without them each is inflated once.
  (void)gitsync::recall_sound_objects(request.folder);
  if (loading.joinable()) loading.join();
  TRY_STATUS(gitsync::ensure_libgit2());
  bound_library();
  follow_settings_copy();
  TRY_STATUS(confine(request));
  address_space::bound(kAddressSpace);
  return {};
}

}  // namespace

int main() {
  git_helper::end_leaving_no_lock();
  if (!end_with_program()) {
    std::fputs("orvane-git: the program that started it has ended\n", stderr);
    return 3;
  }
  const unsigned idle = idle_seconds();
  std::jthread loading = load_library_meanwhile();
  std::optional<Served> served;
  std::string pending;
  bool trimmed = true;
  for (;;) {
    std::string text;
    // What the steps freed goes back to the system once the helper has
    // idled a moment, not after every step: the next step of a busy folder
    // would fault it all back in.
    Waited waited = next_request(pending, text, trimmed ? idle : std::min(kTrimAfterSeconds, idle));
    if (!trimmed && waited == Waited::idle) {
      ::malloc_trim(0);
      trimmed = true;
      if (idle > kTrimAfterSeconds) waited = next_request(pending, text, idle - kTrimAfterSeconds);
    }
    switch (waited) {
      case Waited::request: break;
      case Waited::input_ended: return 0;
      case Waited::idle: return gitsync::wire::kIdleEnd;
      case Waited::unreadable: std::fputs("orvane-git: the request could not be read\n", stderr); return 2;
    }
    auto request = gitsync::wire::read_request(text);
    if (!request) {
      std::fprintf(stderr, "orvane-git: %s\n", request.error().c_str());
      return 2;
    }
    ::alarm((request->seconds != 0 ? request->seconds : gitsync::wire::kStepSeconds) + kPastBound);
    Result<ordered_json> answered;
    if (!served) {
      if (Status ready = serve_folder(*request, loading); ready) {
        served = Served{request->folder};
      } else {
        answered = fail(std::move(ready.error()));
      }
    }
    if (served) {
      answered = request->folder == served->folder
                     ? answer(*request)
                     : fail(fmt::format("{}: {} is not the folder of this repository helper", request->step,
                                        request->folder.string()));
      gitsync::keep_sound_objects();
    }
    if (!write_all(STDOUT_FILENO, gitsync::wire::framed(gitsync::wire::answer_text(answered, gitsync::take_activity_log_notes())))) return 1;
    ::alarm(0);
    // A helper that could not be confined answers its one error and ends.
    if (!served) return 0;
    trimmed = false;
  }
}

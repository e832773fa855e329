// orvane-git: the repository helper. The program runs every step of an
// activity's repository in a run of its own (gitsync/confined.h): one request
// on standard input (gitsync/step_wire.h; the Cookie headers only there), one
// answer on standard output, then it ends.
//
// Before libgit2 opens anything it bounds its own address space and, where
// the kernel offers Landlock, confines itself: the activity folder (and, for
// a backup's export, the backups folder) writable, the system, the name
// service's files and the student's git settings readable, nothing else.
// libgit2 opens by path; a name in the folder that a student's command swaps
// for a link while the step runs then leads nowhere this process may read or
// write. A step that waits on a pipe is stopped by the program at its time
// bound. Where Landlock cannot confine it (none, or ABI 1, which would refuse
// libgit2's moves of each object into its folder) the program starts it in a
// sandbox of its own where it can (gitsync/confined.h), else unconfined, and
// it adds no Landlock. A request that cannot be read ends it with status 2.
//
// It ends with the program that started it (a parent-death signal, and at
// once when that program ended before the signal was set, status 3), and by
// itself a little past the step's time bound (SIGALRM) should the program not
// end it: a step held on a pipe never outlives its program.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>

#include <fmt/format.h>

#include "git/steps.h"
#include "gitsync/gitsync.h"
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

// What a step may read besides the activity folder, read-only: the system,
// the name service's files where links lead them (a resolver's file in /run),
// and the student's git settings with every file they include or name, as a
// student command reads them.
std::vector<fs::path> readable() {
  std::vector<fs::path> paths(std::begin(runtime::kSystemFolders), std::end(runtime::kSystemFolders));
  paths.emplace_back("/dev/null");
  paths.emplace_back("/dev/urandom");
  for (fs::path& path : runtime::name_service_reads()) paths.push_back(std::move(path));
  for (fs::path& path : runtime::git_settings_reads()) paths.push_back(std::move(path));
  return paths;
}

Status confine(const gitsync::wire::Request& request) {
  if (!landlock::confines_moves()) return {};
  landlock::Rules rules;
  rules.read = readable();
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

// How long past the step's bound the helper ends itself, and how long it
// waits for its request.
constexpr unsigned kPastBound = 5;
constexpr unsigned kRequestWait = 60;

// SIGKILL when the program that started us ends (the signal comes with the
// end of the thread that started us: the program starts every child from
// its lasting thread). False when it has ended already: we were handed to
// another parent before the signal was set.
bool end_with_program() {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  const auto named = env::text(gitsync::wire::kParentVariable);
  if (!named) return true;
  return *named == std::to_string(::getppid());
}

// SIGALRM's own action (the end of this process) after `seconds`.
void end_after(unsigned seconds) {
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(seconds);
}

std::optional<std::string> read_request_text() {
  std::string text;
  char buffer[16384];
  while (text.size() <= gitsync::wire::kRequestLimit) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

Result<ordered_json> answer(const gitsync::wire::Request& request) {
  TRY_STATUS(gitsync::ensure_libgit2());
  bound_library();
  TRY_STATUS(confine(request));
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

}  // namespace

int main() {
  if (!end_with_program()) {
    std::fputs("orvane-git: the program that started it has ended\n", stderr);
    return 3;
  }
  end_after(kRequestWait);
  const std::optional<std::string> text = read_request_text();
  if (!text) {
    std::fputs("orvane-git: the request could not be read\n", stderr);
    return 2;
  }
  auto request = gitsync::wire::read_request(*text);
  if (!request) {
    std::fprintf(stderr, "orvane-git: %s\n", request.error().c_str());
    return 2;
  }
  end_after((request->seconds != 0 ? request->seconds : gitsync::wire::kStepSeconds) + kPastBound);
  address_space::bound(kAddressSpace);
  if (!write_all(STDOUT_FILENO, gitsync::wire::answer_text(answer(*request)))) return 1;
  return 0;
}

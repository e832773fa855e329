// The sandbox student commands run in: a user, mount, process, IPC and UTS
// namespace of their own, made by bubblewrap (bwrap, unprivileged), in which
// they see only the folders the caller binds and can reach no process,
// socket, bus or display of the student's session. The network is shared.
// Where bwrap is missing or the system refuses it user namespaces, commands
// fall back to Landlock alone (runtime/student_shell.h says what each form
// grants), where the kernel's Landlock allows moving files between folders
// (util/landlock.h, confines_moves). The repository helper runs in such a
// sandbox too where Landlock cannot confine it (gitsync/confined.h). This
// file knows bwrap's words; it knows nothing of activities.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::runtime {

// How student commands are kept off the rest of the computer here.
enum class SandboxForm {
  namespaces,  // bwrap's namespaces, Landlock inside them where it confines moves
  landlock,    // Landlock alone
  none,        // neither: the student's full rights
};

struct SandboxSupport {
  SandboxForm form = SandboxForm::none;
  std::filesystem::path bwrap{};  // the bwrap program, for SandboxForm::namespaces
  std::string reason{};           // why bwrap is not used, for the weaker forms
};

// The form this computer allows: bwrap is the program named by
// $ORVANE_BWRAP when set (tests point it elsewhere), else /usr/bin/bwrap; it
// is used when it exists and runs `true` in a sandbox of its own (at most
// 10 s). Otherwise Landlock alone when the kernel's allows moving files
// between folders (landlock::confines_moves), else nothing.
// Blocking (starts a process); never fails. Reasons: "{bwrap} is not
// installed", "{bwrap} cannot make a sandbox here: {what it said}".
SandboxSupport find_sandbox();

// find_sandbox's answer, found once per process and then kept. Thread-safe.
const SandboxSupport& sandbox_support();

// The activity log's one line for `support`, e.g. "student commands run in a
// sandbox of their own (bubblewrap), with Landlock inside", or "student
// commands run confined by Landlock alone: {reason}". Where Landlock cannot
// confine moves it says what becomes of the repository helper too.
std::string sandbox_log_line(const SandboxSupport& support);

// One entry of a sandbox's view of the file system.
struct SandboxMount {
  enum class Kind {
    read_only,   // `source` bound at `target`, read-only
    read_write,  // `source` bound at `target`
    tmpfs,       // an empty folder of its own at `target`
    link,        // a symbolic link at `target` whose text is `source`
  };
  Kind kind = Kind::read_only;
  std::filesystem::path target{};
  std::filesystem::path source{};  // empty for tmpfs
  bool optional = false;           // a missing source is passed over
};

// The system's folders, which every student command may read and run.
inline constexpr const char* kSystemFolders[] = {"/usr", "/bin",    "/sbin", "/lib", "/lib32",
                                                 "/lib64", "/libx32", "/etc", "/opt", "/sys"};

// The system's folders (kSystemFolders) read-only, each as it is here: a folder bound, a link (a merged /usr's
// /bin) made again, a missing one left out. Reads the disk; never fails.
std::vector<SandboxMount> system_mounts();

// What bwrap is asked for besides the mounts.
struct SandboxShape {
  std::filesystem::path folder{};  // the folder the command starts in
  // A session of its own, so no command can push input into a terminal it
  // shares with us; false for a terminal's own shell, whose pseudo-terminal
  // must stay its controlling terminal.
  bool own_session = true;
};

// The words that run `command` in a sandbox of `bwrap` seeing only `mounts`
// (ordered here so a folder is mounted before anything beneath it; one
// whose target is not an absolute path is left out), a /proc
// of its own process namespace, a /dev of its own with its own pseudo-
// terminals and shared memory, and a private /tmp. The command is the first
// process of that process namespace, bwrap's one child (so it, not bwrap,
// is sent a stop's SIGTERM; its end ends the namespace), keeps the
// environment it is started with, dies with its starter and holds no
// capability. Creates nothing; never fails.
std::vector<std::string> sandbox_words(const std::filesystem::path& bwrap, std::vector<SandboxMount> mounts,
                                       const SandboxShape& shape, const std::vector<std::string>& command);

}  // namespace orvane::runtime

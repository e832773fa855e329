// The one builder of command lines run for the student: the agent's
// run_command, the TypeScript check and language server, development servers,
// the deployment build, the self-test, the venv's making and repair and the
// terminal's shell all start their commands from it. Every such command runs
// in a sandbox of its own (runtime/sandbox.h) where this computer allows one,
// with orvane-confine's Landlock rules (util/landlock.h) inside it as a second
// layer; else confined by Landlock alone.
//
// Inside the sandbox a command sees the system's folders and the runtimes
// read-only; its own folder (with its venv) read-write; a private /tmp,
// /dev/shm, /dev and /proc; a HOME of the activity's own (activity_home),
// which lasts with the activity, and the student's git settings read-only
// where git finds them from there; the package caches; the global npm prefix
// read-only. Nothing else of the home folder, the data folder, /run or the
// other activities exists there, so no socket, bus, display or agent of the
// session can be reached, and the variables that name them are not passed
// on. With Landlock alone a command keeps the student's HOME and finds its
// package caches where the environment names them: its activity's own.
// Every command, in either form, has a session keyring of its own and a
// session of its own without a controlling terminal (a terminal's shell has
// its terminal), hears a stop's SIGTERM before it is ended, and lives until
// it ends, is stopped or the program ends, whichever thread started it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/sandbox.h"
#include "util/process.h"

namespace orvane::runtime {

// What else a student command sees, besides what every one sees.
struct Isolation {
  // A session of its own (see SandboxShape); false for a terminal's shell.
  bool own_session = true;
  // Files or folders it may read besides (the terminal's generated start files).
  std::vector<std::filesystem::path> read_only{};
};

// The Landlock rules of a student command running in `folder` (its network
// is not restricted). Beneath `read`: reading, listing and running; beneath
// `write` and `make`: also creating, changing and removing; the `make`
// folders are made first when missing. Nothing else can be opened.
struct Confinement {
  // The system's folders (/usr, /bin, /sbin, /lib*, /etc, /opt, /proc, /sys)
  // with where the name service's files lead (name_service_reads), the
  // runtime root, the student's git settings (git_settings_reads) and the
  // isolation's read-only paths, the activity's copy of the student's git
  // settings (git_settings_folder); in the sandbox also the global npm prefix.
  std::vector<std::filesystem::path> read;
  // `folder`, /dev (the null device, terminals, shared memory) and the
  // temporary folder: in the sandbox its own /tmp and the activity's HOME;
  // with Landlock alone the workspace venv (its temporary folder, the
  // activity's own activity_temporary, is among `make`).
  std::vector<std::filesystem::path> write;
  // The package caches (npm's, pip's, uv's, corepack's), the activity's own:
  // in the sandbox where they are bound (the names the student environment
  // gives), with Landlock alone in activity_caches; with Landlock alone also
  // the global prefix npm-global.
  std::vector<std::filesystem::path> make;
};

// The Landlock rules of a command in `folder` with the runtimes of
// `runtime_root`, for the sandbox form `form`. Reads the environment; does
// not look at the disk but for where the name service's files lead and the
// student's git settings; never fails.
Confinement confinement(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                        SandboxForm form, const Isolation& isolation = {});

// What a command in `folder` sees in the sandbox (see the top of this file).
// Every package cache is the folder's own (activity_caches), bound where the
// environment names the shared one: npm's (with npx's packages), pip's, uv's
// and corepack's, so nothing one activity's commands write there is read by
// another's as code or package data. npm's cache is not shared even in part:
// npm checks a cached package against a hash only where a lockfile names it.
// HOME is the activity's own (activity_home) at its own path, and nothing
// else is bound beneath it or beneath any folder the command can write: a
// folder bwrap made to bind onto there could be a link by the next start,
// and bwrap follows it. So the student's git settings stay where they are,
// read-only, and git reads the activity's copy of them (git_settings_folder,
// bound read-only, seal_environment).
// Reads the environment; does not look at the disk but for the system's
// folders, where the name service's files lead and the student's git
// settings; never fails.
std::vector<SandboxMount> sandbox_view(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                                       const Isolation& isolation = {});

// What the repository helper `program` of the activity folder `folder` sees
// in a sandbox of its own, where Landlock cannot confine it: the system's
// folders, the name service's files where their links lead
// (name_service_reads) and the student's git settings with what they
// include or name for `folder` (git_settings_reads) read-only
// where they are (HOME keeps its path, with nothing else of it there), the
// activity's copy of them (git_settings_folder) where GIT_CONFIG_GLOBAL is
// set, `program` read-only and each of `writable` read-write (one that is missing
// is left out: the helper then answers as for a missing folder). Never fails.
std::vector<SandboxMount> helper_view(const std::filesystem::path& program, const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& writable);

// The caches of the activity in `folder`: {data folder}/activity-caches/ and
// 16 lowercase hex digits of a hash of the folder's path. Creates nothing.
std::filesystem::path activity_caches(const std::filesystem::path& folder);

// The HOME of the activity in `folder` in the sandbox: {data folder}/
// activity-homes/ and the same 16 hex digits as its caches. What the
// student and the activity's commands keep in `~` (the shell's history, a
// tool's settings) lasts there. Creates nothing.
std::filesystem::path activity_home(const std::filesystem::path& folder);

// The activity's copy of the student's git settings (mirror_git_settings):
// git/ in its caches (activity_caches, which no command can write), read by
// git in its commands in either form, in the student's order whatever HOME
// is, each gitdir condition decided for `folder`. A command reads the copy
// the latest start wrote: a settings file the student replaced since its
// start is one Landlock never granted it. Creates nothing.
std::filesystem::path git_settings_folder(const std::filesystem::path& folder);

// The file GIT_CONFIG_GLOBAL names in a command of `folder`, in either form:
// the top of git_settings_folder. Creates nothing.
std::filesystem::path git_settings_file(const std::filesystem::path& folder);

// The temporary folder of the activity in `folder` with Landlock alone:
// {data folder}/tmp/ and the same 16 hex digits as its caches (short, so
// that a socket's path beneath it stays within a unix address). Creates
// nothing.
std::filesystem::path activity_temporary(const std::filesystem::path& folder);

// The folders whose socket files a command in `folder` may reach where its
// watch mediates its sockets (confine/sockets.h), by form: in the sandbox
// the folder, its /tmp and the activity's HOME, and none where Landlock's
// scope (ABI 6) keeps abstract names in, no socket file of the session
// being there; with Landlock alone the folder and activity_temporary; none
// without confinement. Never fails.
std::vector<std::filesystem::path> own_sockets(const std::filesystem::path& folder, SandboxForm form);

// orvane-confine beside the running program.
std::filesystem::path confine_program();

// The words that run `command` (a program and its arguments) for the student
// in `folder`: "{confine_program} --read … --write … --make …
// [--own-sockets …] [--unconfined] --end-with-parent [--keep-session] --
// {command}" (own_sockets; --unconfined for SandboxForm::none), in the namespaces form
// behind "{bwrap} {view} --". orvane-confine stays as the command's parent
// in either form (confine/watch.h): the command starts in a session of its
// own (but for an isolation without own_session, a terminal's shell), a
// stop's SIGTERM reaches it through orvane-confine, and with Landlock alone
// what it started ends with the program. In the
// namespaces form makes the folders the view binds (the activity's caches
// and HOME, the global npm prefix); in either form writes the copy of the
// student's git settings where the form confines (write_git_settings_mirror;
// a failure leaves git without them); orvane-confine makes the caches with Landlock alone.
// Starts nothing; never fails.
std::vector<std::string> student_argv(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                      const std::filesystem::path& runtime_root, const Isolation& isolation = {},
                                      const SandboxSupport& support = sandbox_support());

// What a command in `folder` is told in the form `form`. Removes from
// `environment` what names the session's display, bus and agent (DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, SSH_AUTH_SOCK) and
// points GIT_CONFIG_GLOBAL at git_settings_file where the form confines. In
// the namespaces form points TMPDIR at the sandbox's own /tmp, HOME at the
// activity's (activity_home), and
// removes XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME and XDG_STATE_HOME
// (folders of the student's HOME, not there), so tools keep their files in
// the activity's. Otherwise points the package caches' variables
// (NPM_CONFIG_CACHE, PIP_CACHE_DIR, UV_CACHE_DIR, COREPACK_HOME) at the
// activity's own (activity_caches), the only ones its rules grant, and with
// Landlock alone TMPDIR at activity_temporary.
void seal_environment(process::Environment& environment, SandboxForm form, const std::filesystem::path& folder);

// `command` for the student in `folder` with the runtimes of `runtime_root`:
// student_argv's words, our own environment plus the student environment
// (our PATH kept behind the runtime folders), the interpreter and
// package-manager variables removed, sealed for `support`'s form. The child
// leads a process group of its own (util/process always does that).
// Standard streams are left as util/process's defaults (stdin null, stdout
// and stderr pipes): callers set them. Starts nothing; never fails. A caller
// that sets a variable afterwards overrides any removal.
process::Command student_command(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                 const std::filesystem::path& runtime_root, const Isolation& isolation = {},
                                 const SandboxSupport& support = sandbox_support());

// student_command of "/bin/sh -c {command_line}".
process::Command student_shell(const std::string& command_line, const std::filesystem::path& folder,
                               const std::filesystem::path& runtime_root,
                               const SandboxSupport& support = sandbox_support());

// Sets what every unattended student command shares so that no package
// manager waits at a prompt for an answer nobody gives (npm_config_yes=true).
// The agent's commands and the development servers both set it; each adds
// its own variables beside it.
void never_prompt(process::Environment& environment);

}  // namespace orvane::runtime

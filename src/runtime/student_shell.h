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
// /dev/shm, /dev and /proc; a HOME of its own, writable and empty but for the
// student's git settings (read-only, so git commits as the student set it
// up); the package caches; the global npm prefix read-only. Nothing else of
// the home folder, the data folder, /run or the other activities exists
// there, so no socket, bus, display or agent of the session can be reached,
// and the variables that name them are not passed on. Every command, in
// either form, has a session keyring of its own, and lives until it ends, is
// stopped or the program ends, whichever thread started it.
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
  // with the file /etc/resolv.conf points to, the runtime root, the student's
  // git settings (~/.gitconfig, the git folder of ~/.config) and the
  // isolation's read-only paths; in the sandbox also the global npm prefix.
  std::vector<std::filesystem::path> read;
  // `folder`, /dev (the null device, terminals, shared memory) and the
  // temporary folder: the sandbox's own /tmp and HOME; with Landlock alone
  // the system's ($TMPDIR, else /tmp; left out when it holds the home
  // folder, which would open the home folder too) and the workspace venv.
  std::vector<std::filesystem::path> write;
  // The package caches the student environment names in the data folder
  // (npm-cache, pip-cache, uv-cache, corepack; with Landlock alone also the
  // global prefix npm-global).
  std::vector<std::filesystem::path> make;
};

// The Landlock rules of a command in `folder` with the runtimes of
// `runtime_root`, for the sandbox form `form`. Reads the environment; does
// not look at the disk but for where /etc/resolv.conf leads; never fails.
Confinement confinement(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                        SandboxForm form, const Isolation& isolation = {});

// What a command in `folder` sees in the sandbox (see the top of this file).
// Every package cache is the folder's own (activity_caches), bound where the
// environment names the shared one: npm's (with npx's packages), pip's, uv's
// and corepack's, so nothing one activity's commands write there is read by
// another's as code or package data. npm's cache is not shared even in part:
// npm checks a cached package against a hash only where a lockfile names it.
// Reads the environment; does not look at the disk but for the system's
// folders and where /etc/resolv.conf leads; never fails.
std::vector<SandboxMount> sandbox_view(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                                       const Isolation& isolation = {});

// The caches of the activity in `folder`: {data folder}/activity-caches/ and
// 16 lowercase hex digits of a hash of the folder's path. Creates nothing.
std::filesystem::path activity_caches(const std::filesystem::path& folder);

// orvane-confine beside the running program.
std::filesystem::path confine_program();

// The words that run `command` (a program and its arguments) for the student
// in `folder`: in the namespaces form
// "{bwrap} {view} -- {confine_program} --read … -- {command}", with Landlock
// alone (or nothing) "{confine_program} --read … --write … --make …
// --end-with-parent -- {command}", where orvane-confine stays as the
// command's parent to end what it started with the program. Makes the
// folders the view binds, the activity's caches and the global npm prefix
// (failures are left to the sandbox to report); starts nothing; never fails.
std::vector<std::string> student_argv(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                      const std::filesystem::path& runtime_root, const Isolation& isolation = {},
                                      const SandboxSupport& support = sandbox_support());

// Removes from `environment` what names the session's display, bus and agent
// (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS,
// SSH_AUTH_SOCK); in the namespaces form also points TMPDIR at the sandbox's
// own /tmp.
void seal_environment(process::Environment& environment, SandboxForm form);

// `command` for the student in `folder` with the runtimes of `runtime_root`:
// student_argv's words, our own environment plus the student environment
// (our PATH kept behind the runtime folders), the interpreter and
// package-manager variables removed, sealed. The child leads a process group
// of its own (util/process always does that). Standard streams are left as
// util/process's defaults (stdin null, stdout and stderr pipes): callers set
// them. Starts nothing; never fails. A caller that sets a variable
// afterwards overrides any removal.
process::Command student_command(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                 const std::filesystem::path& runtime_root, const Isolation& isolation = {});

// student_command of "/bin/sh -c {command_line}".
process::Command student_shell(const std::string& command_line, const std::filesystem::path& folder,
                               const std::filesystem::path& runtime_root);

// Sets what every unattended student command shares so that no package
// manager waits at a prompt for an answer nobody gives (npm_config_yes=true).
// The agent's commands and the development servers both set it; each adds
// its own variables beside it.
void never_prompt(process::Environment& environment);

}  // namespace orvane::runtime

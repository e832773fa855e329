#include "runtime/student_shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "runtime/git_settings.h"
#include "runtime/name_service.h"
#include "runtime/paths.h"
#include "runtime/student_env.h"
#include "util/env.h"
#include "util/files.h"
#include "util/landlock.h"
#include "util/siphash.h"
#include "util/within.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

using Kind = SandboxMount::Kind;

// The caches a command may carry code or package data in, each with the
// variable of the student environment that names it: each activity gets its
// own. npm's is whole, npx's packages with it: but for a lockfile's
// integrity, the hash npm checks a cached package against comes from the
// cache itself, and a content store shared beneath indexes of their own
// would still let one activity's `npm cache verify` (which removes what its
// own index does not name) or a corrupted entry fail another's installs.
struct OwnCache {
  const char* folder;    // in the data folder and in activity_caches
  const char* variable;  // set by the student environment
};
constexpr OwnCache kOwnCaches[] = {{"npm-cache", "NPM_CONFIG_CACHE"},
                                   {"pip-cache", "PIP_CACHE_DIR"},
                                   {"uv-cache", "UV_CACHE_DIR"},
                                   {"corepack", "COREPACK_HOME"}};

// The folders of the student's HOME that tools are told of, which are not
// there in the sandbox: without them tools keep their files in its HOME.
constexpr const char* kHomeFolderVariables[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                "XDG_STATE_HOME"};

// Variables that name the session's display, bus and agent.
constexpr const char* kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                             "SSH_AUTH_SOCK"};

// A hash of `folder`'s path: an activity's name among its caches and homes.
std::string activity_key(const fs::path& folder) {
  SipHasher13 hasher;
  hasher.write(folder.lexically_normal().native());
  return fmt::format("{:016x}", hasher.finish());
}

}  // namespace

Confinement confinement(const fs::path& folder, const fs::path& runtime_root, SandboxForm form,
                        const Isolation& isolation) {
  const bool sandboxed = form == SandboxForm::namespaces;
  Confinement confined;
  for (const char* system : kSystemFolders) confined.read.emplace_back(system);
  confined.read.emplace_back("/proc");
  for (fs::path& read : name_service_reads()) confined.read.push_back(std::move(read));
  confined.read.push_back(runtime_root);
  for (fs::path& settings : git_settings_reads(folder)) confined.read.push_back(std::move(settings));
  // git there reads the student's settings from the activity's copy of them
  // (seal_environment): its folder, so that a copy written after the start
  // is read too.
  confined.read.push_back(git_settings_folder(folder));
  for (const fs::path& extra : isolation.read_only) confined.read.push_back(extra);

  confined.write.push_back(folder);
  confined.write.emplace_back("/dev");
  const fs::path data = data_dir();
  if (sandboxed) {
    // The activity's own caches are bound where the environment names the
    // shared ones.
    for (const OwnCache& cache : kOwnCaches) confined.make.push_back(data / cache.folder);
    confined.write.emplace_back("/tmp");
    confined.write.push_back(activity_home(folder));
    confined.read.push_back(data / "npm-global");
    return confined;
  }
  // The environment names the activity's own caches (seal_environment); the
  // shared ones, and every other activity's, are not granted.
  const fs::path own = activity_caches(folder);
  for (const OwnCache& cache : kOwnCaches) confined.make.push_back(own / cache.folder);

  const fs::path workspace = default_workspace();
  if (workspace.is_absolute()) confined.write.push_back(workspace / ".venv");
  // Its temporary folder is the activity's own, not the shared /tmp where
  // the session keeps its sockets (the display's, a terminal
  // multiplexer's, an agent's).
  confined.make.push_back(activity_temporary(folder));
  confined.make.push_back(data / "npm-global");
  return confined;
}

std::vector<SandboxMount> sandbox_view(const fs::path& folder, const fs::path& runtime_root,
                                       const Isolation& isolation) {
  std::vector<SandboxMount> view = system_mounts();
  for (const fs::path& read : name_service_reads()) {
    view.push_back({.kind = Kind::read_only, .target = read, .source = read, .optional = true});
  }
  // The student's git settings stay where they are, beneath a HOME that is
  // not there, and git finds them through the settings file. One that lies
  // where a command writes (the activity folder, the data folder) is not
  // bound: bwrap would follow a link made on the way there.
  const fs::path data = data_dir();
  for (const fs::path& settings : git_settings_reads(folder)) {
    if (paths::lies_within(folder, settings) || paths::lies_within(data, settings)) continue;
    view.push_back({.kind = Kind::read_only, .target = settings, .source = settings, .optional = true});
  }
  const fs::path settings_copy = git_settings_folder(folder);
  view.push_back({.kind = Kind::read_only, .target = settings_copy, .source = settings_copy, .optional = true});
  const fs::path home = activity_home(folder);
  view.push_back({.kind = Kind::read_write, .target = home, .source = home});
  if (runtime_root.is_absolute()) {
    view.push_back({.kind = Kind::read_only, .target = runtime_root, .source = runtime_root, .optional = true});
  }
  const fs::path confine = confine_program();
  view.push_back({.kind = Kind::read_only, .target = confine, .source = confine});

  const fs::path own = activity_caches(folder);
  view.push_back({.kind = Kind::read_only, .target = data / "npm-global", .source = data / "npm-global"});
  for (const OwnCache& cache : kOwnCaches) {
    view.push_back({.kind = Kind::read_write, .target = data / cache.folder, .source = own / cache.folder});
  }
  view.push_back({.kind = Kind::read_write, .target = folder, .source = folder});
  for (const fs::path& extra : isolation.read_only) {
    view.push_back({.kind = Kind::read_only, .target = extra, .source = extra, .optional = true});
  }
  return view;
}

std::vector<SandboxMount> helper_view(const fs::path& program, const fs::path& folder,
                                      const std::vector<fs::path>& writable) {
  std::vector<SandboxMount> view = system_mounts();
  for (const fs::path& read : name_service_reads()) {
    view.push_back({.kind = Kind::read_only, .target = read, .source = read, .optional = true});
  }
  // As a student command's view: a settings file where the activity's code
  // writes is not bound (bwrap would follow a link made on the way there).
  const fs::path data = data_dir();
  for (const fs::path& settings : git_settings_reads(folder)) {
    if (std::any_of(writable.begin(), writable.end(),
                    [&](const fs::path& written) { return paths::lies_within(written, settings); }) ||
        paths::lies_within(data, settings))
      continue;
    view.push_back({.kind = Kind::read_only, .target = settings, .source = settings, .optional = true});
  }
  // The activity's copy of the settings, which the helper reads where the
  // student's GIT_CONFIG_GLOBAL names a file (gitsync/confined.h).
  if (env::text("GIT_CONFIG_GLOBAL")) {
    const fs::path copy = git_settings_folder(folder);
    view.push_back({.kind = Kind::read_only, .target = copy, .source = copy, .optional = true});
  }
  view.push_back({.kind = Kind::read_only, .target = program, .source = program});
  for (const fs::path& folder : writable) {
    view.push_back({.kind = Kind::read_write, .target = folder, .source = folder, .optional = true});
  }
  return view;
}

fs::path activity_caches(const fs::path& folder) { return data_dir() / "activity-caches" / activity_key(folder); }

fs::path activity_home(const fs::path& folder) { return data_dir() / "activity-homes" / activity_key(folder); }

fs::path git_settings_folder(const fs::path& folder) { return activity_caches(folder) / "git"; }

fs::path git_settings_file(const fs::path& folder) { return git_settings_folder(folder) / kGitSettingsTop; }

fs::path activity_temporary(const fs::path& folder) { return data_dir() / "tmp" / activity_key(folder); }

std::vector<fs::path> own_sockets(const fs::path& folder, SandboxForm form) {
  switch (form) {
    case SandboxForm::namespaces:
      // Landlock's scope keeps abstract names in from ABI 6, and no socket
      // file of the session is in the sandbox's view.
      if (landlock::confines_moves() && landlock::abi_version() >= 6) return {};
      return {folder, "/tmp", activity_home(folder)};
    case SandboxForm::landlock:
      return {folder, activity_temporary(folder)};
    case SandboxForm::none:
      break;
  }
  return {};
}

fs::path confine_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "orvane-confine";
  return self.parent_path() / "orvane-confine";
}

std::vector<std::string> student_argv(const std::vector<std::string>& command, const fs::path& folder,
                                      const fs::path& runtime_root, const Isolation& isolation,
                                      const SandboxSupport& support) {
  const Confinement rules = confinement(folder, runtime_root, support.form, isolation);
  std::vector<std::string> confined = {confine_program().string()};
  auto add = [&](const char* option, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
      confined.emplace_back(option);
      confined.push_back(path.string());
    }
  };
  add("--read", rules.read);
  add("--write", rules.write);
  add("--make", rules.make);
  add("--own-sockets", own_sockets(folder, support.form));
  if (support.form == SandboxForm::none) confined.emplace_back("--unconfined");
  // orvane-confine stays as the command's parent in either form: it starts
  // the command in a session of its own, passes a stop's ask on to it (bwrap
  // passes no signal on) and, without a sandbox, ends what the command
  // started with the program.
  confined.emplace_back("--end-with-parent");
  if (!isolation.own_session) confined.emplace_back("--keep-session");
  confined.emplace_back("--");
  confined.insert(confined.end(), command.begin(), command.end());
  // A failure leaves git there without the student's settings.
  if (support.form != SandboxForm::none) (void)write_git_settings_mirror(folder, git_settings_folder(folder));
  if (support.form != SandboxForm::namespaces) return confined;

  // The folders the view binds exist before bwrap looks for them. Nothing
  // sandboxed can write where these are made.
  const fs::path own = activity_caches(folder);
  std::error_code ignored;
  fs::create_directories(data_dir() / "npm-global", ignored);
  for (const OwnCache& cache : kOwnCaches) fs::create_directories(own / cache.folder, ignored);
  const fs::path home = activity_home(folder);
  if (fs::create_directories(home, ignored)) fs::permissions(home, fs::perms::owner_all, ignored);
  return sandbox_words(support.bwrap, sandbox_view(folder, runtime_root, isolation),
                       {.folder = folder, .own_session = isolation.own_session}, confined);
}

void seal_environment(process::Environment& environment, SandboxForm form, const fs::path& folder) {
  for (const char* name : kSessionVariables) remove_variable(environment, name);
  // Unconfined, git reads the student's own files as they are.
  if (form != SandboxForm::none) set_variable(environment, "GIT_CONFIG_GLOBAL", display(git_settings_file(folder)));
  if (form == SandboxForm::namespaces) {
    set_variable(environment, "TMPDIR", "/tmp");
    set_variable(environment, "HOME", display(activity_home(folder)));
    for (const char* name : kHomeFolderVariables) remove_variable(environment, name);
    return;
  }
  const fs::path own = activity_caches(folder);
  for (const OwnCache& cache : kOwnCaches) set_variable(environment, cache.variable, display(own / cache.folder));
  if (form == SandboxForm::landlock) set_variable(environment, "TMPDIR", display(activity_temporary(folder)));
}

process::Command student_command(const std::vector<std::string>& command, const fs::path& folder,
                                 const fs::path& runtime_root, const Isolation& isolation,
                                 const SandboxSupport& support) {
  process::Command started;
  started.argv = student_argv(command, folder, runtime_root, isolation, support);
  started.cwd = folder.string();
  started.env = student_process_env(runtime_root, folder, /*inherit_path=*/true);
  seal_environment(*started.env, support.form, folder);
  return started;
}

process::Command student_shell(const std::string& command_line, const fs::path& folder, const fs::path& runtime_root,
                               const SandboxSupport& support) {
  return student_command({"/bin/sh", "-c", command_line}, folder, runtime_root, {}, support);
}

void never_prompt(process::Environment& environment) { set_variable(environment, "npm_config_yes", "true"); }

}  // namespace orvane::runtime

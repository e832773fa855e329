// The student shell builder: interpreter, folder, group and environment.
#include "runtime/student_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "support/environment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> lookup(const process::Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

TEST(StudentShell, RunsShWithTheLineInTheFolderWithoutInheritedInterpreterVariables) {
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("PYTHONPATH", "/elsewhere", 1);
  ::setenv("npm_config_prefix", "/tmp/p", 1);
  const process::Command command = runtime::student_shell("echo 'a  b' | cat", "/tmp/activity", "/tmp/runtimes/x");
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("PYTHONPATH");
  ::unsetenv("npm_config_prefix");

  ASSERT_GE(command.argv.size(), 4u);
  const auto& support = runtime::sandbox_support();
  EXPECT_EQ(command.argv.front(), support.form == runtime::SandboxForm::namespaces
                                      ? support.bwrap.string()
                                      : runtime::confine_program().string());
  EXPECT_NE(std::ranges::find(command.argv, runtime::confine_program().string()), command.argv.end());
  EXPECT_EQ(std::vector<std::string>(command.argv.end() - 4, command.argv.end()),
            (std::vector<std::string>{"--", "/bin/sh", "-c", "echo 'a  b' | cat"}));
  EXPECT_EQ(command.cwd, "/tmp/activity");
  ASSERT_TRUE(command.env.has_value());
  EXPECT_FALSE(lookup(*command.env, "NODE_OPTIONS"));
  EXPECT_FALSE(lookup(*command.env, "PYTHONPATH"));
  EXPECT_FALSE(lookup(*command.env, "npm_config_prefix"));
  const auto path = lookup(*command.env, "PATH");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->rfind("/tmp/activity/.venv/bin", 0), 0u) << *path;
}

TEST(StudentShell, StartsALineThatSeesItsFolder) {
  process::Command command = runtime::student_shell("pwd; echo $CI", "/tmp", "/tmp/none");
  auto output = process::run_capture(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text.substr(0, 5), "/tmp\n");
}

// The words orvane-confine is given with Landlock alone: each folder after
// its option, the command after "--".
TEST(StudentShell, ConfinesTheCommandToItsFolderTheRuntimesAndTheCaches) {
  test_support::TempEnvironment env({"data", "workspace", "tmp"});
  env.environment.set("TMPDIR", (env.root / "tmp").string());
  env.environment.set("HOME", (env.root / "home").string());
  const runtime::SandboxSupport landlock_alone{.form = runtime::SandboxForm::landlock, .bwrap = {}, .reason = {}};
  const fs::path own = runtime::activity_caches(env.workspace / "p" / "a1");
  const auto words =
      runtime::student_argv({"/bin/sh", "-c", "ls"}, env.workspace / "p" / "a1", env.data / "runtimes" / "r1", {},
                            landlock_alone);
  ASSERT_EQ(words.front(), runtime::confine_program().string());
  auto granted = [&](std::string_view option, const fs::path& path) {
    for (std::size_t at = 1; at + 1 < words.size() && words[at] != "--"; at += 2)
      if (words[at] == option && words[at + 1] == path.string()) return true;
    return false;
  };
  struct Case {
    const char* option;
    fs::path path;
  };
  const Case cases[] = {
      {"--read", "/usr"},
      {"--read", "/etc"},
      {"--read", env.data / "runtimes" / "r1"},
      {"--write", env.workspace / "p" / "a1"},
      {"--write", env.workspace / ".venv"},
      {"--make", runtime::activity_temporary(env.workspace / "p" / "a1")},
      {"--write", "/dev"},
      {"--own-sockets", env.workspace / "p" / "a1"},
      {"--own-sockets", runtime::activity_temporary(env.workspace / "p" / "a1")},
      {"--make", own / "npm-cache"},
      {"--make", env.data / "npm-global"},
      {"--make", own / "pip-cache"},
      {"--make", own / "uv-cache"},
      {"--make", own / "corepack"},
      {"--read", env.root / "home" / ".gitconfig"},
      {"--read", env.root / "home" / ".config" / "git" / "config"},
  };
  for (const auto& c : cases) EXPECT_TRUE(granted(c.option, c.path)) << c.option << " " << c.path;
  for (const fs::path& never : {env.root / "home", env.data, env.workspace, env.workspace / "p", env.data / "npm-cache",
                                 env.data / "pip-cache", env.data / "uv-cache", env.data / "corepack",
                                 env.root / "tmp"}) {
    for (const char* option : {"--read", "--write", "--make", "--own-sockets"})
      EXPECT_FALSE(granted(option, never)) << option << " " << never;
  }
  // Without a sandbox to end them, orvane-confine stays to end the
  // command's processes with the program.
  EXPECT_EQ(std::vector<std::string>(words.end() - 5, words.end()),
            (std::vector<std::string>{"--end-with-parent", "--", "/bin/sh", "-c", "ls"}));
}

// The system's temporary folder ($TMPDIR, else /tmp) is shared with the
// session, whose sockets lie there: with Landlock alone a command gets a
// temporary folder of its activity's own instead, wherever TMPDIR points.
TEST(StudentShell, TheSharedTemporaryFolderIsNeverGranted) {
  test_support::TempEnvironment env({"data", "workspace", "home"});
  env.environment.set("HOME", (env.root / "home").string());
  for (const fs::path& temporary : {env.root, fs::path("/tmp")}) {
    env.environment.set("TMPDIR", temporary.string());
    const auto confined =
        runtime::confinement(env.workspace / "a1", env.data / "runtimes" / "r1", runtime::SandboxForm::landlock);
    EXPECT_EQ(std::ranges::count(confined.write, temporary), 0) << temporary;
    EXPECT_EQ(std::ranges::count(confined.make, runtime::activity_temporary(env.workspace / "a1")), 1) << temporary;
  }
}

// In the sandbox a command sees its folder read-write, the runtimes and the
// global npm prefix read-only, the student's git settings read-only where
// they are, a HOME of the activity's own, and its own caches where the
// environment names the shared ones; the Landlock rules inside match that view.
TEST(StudentShell, TheSandboxShowsTheFolderAndNothingElseOfHomeOrData) {
  test_support::TempEnvironment env({"data", "workspace"});
  const fs::path home = env.root / "home";
  env.environment.set("HOME", home.string());
  env.environment.unset("XDG_CONFIG_HOME");
  const fs::path folder = env.workspace / "p" / "a1";
  const fs::path root = env.data / "runtimes" / "r1";
  const fs::path own = runtime::activity_caches(folder);
  using Kind = runtime::SandboxMount::Kind;
  const auto view = runtime::sandbox_view(folder, root);
  auto mounted = [&](Kind kind, const fs::path& target, const fs::path& source) {
    return std::ranges::any_of(view, [&](const runtime::SandboxMount& mount) {
      return mount.kind == kind && mount.target == target && (kind == Kind::tmpfs || mount.source == source);
    });
  };
  struct Case {
    const char* name;
    Kind kind;
    fs::path target;
    fs::path source;
  };
  const Case cases[] = {
      {"the folder", Kind::read_write, folder, folder},
      {"the runtimes", Kind::read_only, root, root},
      {"the activity's own home", Kind::read_write, runtime::activity_home(folder), runtime::activity_home(folder)},
      {"the activity's copy of the student's git settings", Kind::read_only, runtime::git_settings_folder(folder),
       runtime::git_settings_folder(folder)},
      {"git's settings", Kind::read_only, home / ".gitconfig", home / ".gitconfig"},
      {"git's settings folder's settings", Kind::read_only, home / ".config" / "git" / "config",
       home / ".config" / "git" / "config"},
      {"npm's cache with npx's packages, its own", Kind::read_write, env.data / "npm-cache", own / "npm-cache"},
      {"the global prefix, read-only", Kind::read_only, env.data / "npm-global", env.data / "npm-global"},
      {"pip's cache, its own", Kind::read_write, env.data / "pip-cache", own / "pip-cache"},
      {"uv's cache, its own", Kind::read_write, env.data / "uv-cache", own / "uv-cache"},
      {"corepack, its own", Kind::read_write, env.data / "corepack", own / "corepack"},
      {"the confining helper", Kind::read_only, runtime::confine_program(), runtime::confine_program()},
      {"the system", Kind::read_only, "/usr", "/usr"},
  };
  for (const auto& c : cases) EXPECT_TRUE(mounted(c.kind, c.target, c.source)) << c.name;
  for (const auto& mount : view) {
    for (const fs::path& never :
         {env.data, env.data / "npm-cache", env.workspace, env.workspace / "p", env.workspace / ".venv"})
      EXPECT_NE(mount.source, never) << mount.target;
  }
  EXPECT_NE(runtime::activity_caches(env.workspace / "p" / "a2"), own) << "every activity has caches of its own";

  const auto rules = runtime::confinement(folder, root, runtime::SandboxForm::namespaces);
  EXPECT_EQ(std::ranges::count(rules.read, env.data / "npm-global"), 1);
  EXPECT_EQ(std::ranges::count(rules.make, env.data / "npm-global"), 0);
  EXPECT_EQ(std::ranges::count(rules.write, fs::path("/tmp")), 1);
  EXPECT_EQ(std::ranges::count(rules.write, home), 0) << "the student's own HOME";
  EXPECT_EQ(std::ranges::count(rules.write, runtime::activity_home(folder)), 1) << "the activity's own HOME";
  EXPECT_EQ(std::ranges::count(rules.write, env.workspace / ".venv"), 0);
  const auto alone = runtime::confinement(folder, root, runtime::SandboxForm::landlock);
  EXPECT_EQ(std::ranges::count(alone.write, home), 0) << "the student's own HOME";
  EXPECT_EQ(std::ranges::count(alone.write, fs::path("/tmp")), 0) << "the session's /tmp, where its sockets are";
  EXPECT_EQ(std::ranges::count(alone.make, runtime::activity_temporary(folder)), 1) << "its own temporary folder";
}

// The environment names no display, bus or agent of the session.
TEST(StudentShell, TheEnvironmentIsSealed) {
  test_support::ScopedEnvironment environment;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK"})
    environment.set(name, "set-outside");
  environment.set("TMPDIR", "/var/tmp/elsewhere");
  const auto command = runtime::student_shell("true", "/tmp", "/tmp/none");
  ASSERT_TRUE(command.env);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK"})
    EXPECT_FALSE(lookup(*command.env, name)) << name;
  if (runtime::sandbox_support().form == runtime::SandboxForm::namespaces) {
    EXPECT_EQ(lookup(*command.env, "TMPDIR"), "/tmp");
  }
  // With Landlock alone its temporary folder is the activity's own.
  process::Environment alone = *command.env;
  runtime::seal_environment(alone, runtime::SandboxForm::landlock, "/tmp");
  EXPECT_EQ(lookup(alone, "TMPDIR"), runtime::activity_temporary("/tmp").string());
}

}  // namespace
}  // namespace orvane

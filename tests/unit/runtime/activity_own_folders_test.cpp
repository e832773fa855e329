// What an activity's commands keep for themselves, in each form that runs
// here: the package caches are the activity's own in the sandbox and with
// Landlock alone, so nothing one activity leaves there is seen by another;
// in the sandbox HOME is the activity's own too, and what a command writes
// in `~` lasts for the activity while the student's own HOME and git
// settings stay as they are. Each case runs real commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support/environment.h"
#include "support/files.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::own_folders_test {
namespace {

namespace fs = std::filesystem;
using runtime::SandboxForm;
using runtime::SandboxSupport;
using test_support::read_whole;
using test_support::tree_changes;
using test_support::tree_state;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

std::optional<std::string> lookup(const process::Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

struct Form {
  const char* name;
  SandboxSupport support;
};

// The forms this computer can run: the sandbox where bwrap works, Landlock
// alone where the kernel offers it (as where bwrap is missing).
std::vector<Form> forms_here(test_support::ScopedEnvironment& environment, const fs::path& no_bwrap) {
  std::vector<Form> forms;
  if (runtime::sandbox_support().form == SandboxForm::namespaces)
    forms.push_back({"the sandbox", runtime::sandbox_support()});
  environment.set("ORVANE_BWRAP", no_bwrap.string());
  SandboxSupport alone = runtime::find_sandbox();
  environment.unset("ORVANE_BWRAP");
  if (alone.form == SandboxForm::landlock) forms.push_back({"Landlock alone", std::move(alone)});
  return forms;
}

struct OwnFolders : ::testing::Test {
  test_support::TempActivity activity;  // workspace/project/a1
  fs::path home = activity.root() / "home";
  fs::path second = activity.env.workspace / "project" / "a2";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(second);
    fs::create_directories(activity.root() / "tmp");
    std::ofstream(home / ".gitconfig") << "[user]\n\tname = Student Kim\n\temail = kim@school.example\n";
    std::ofstream(home / "notes.txt") << "the student's own\n";
    activity.env.environment.set("HOME", home.string());
    activity.env.environment.unset("XDG_CONFIG_HOME");
    // A temporary folder apart from HOME, which Landlock alone grants.
    activity.env.environment.set("TMPDIR", (activity.root() / "tmp").string());
  }

  process::Output run_in(const Form& form, const fs::path& folder, const std::string& line) const {
    auto output = process::run_capture(runtime::student_shell(line, folder, kNoRuntime, form.support),
                                       {.timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(output) << form.name << ": " << line << ": " << (output ? "" : output.error());
    return output ? *output : process::Output{};
  }
};

// Where each form tells a command its caches and HOME are.
TEST_F(OwnFolders, EachFormNamesTheActivitysOwnCaches) {
  const fs::path own = runtime::activity_caches(activity.folder());
  const fs::path data = activity.env.data;
  struct Case {
    const char* name;
    SandboxForm form;
    fs::path caches;  // where NPM_CONFIG_CACHE and the others lead
    fs::path home;
  };
  const Case cases[] = {
      {"the sandox binds its own at the shared names", SandboxForm::namespaces, data,
       runtime::activity_home(activity.folder())},
      {"Landlock alone names its own", SandboxForm::landlock, own, home},
      {"unconfined names its own", SandboxForm::none, own, home},
  };
  for (const auto& c : cases) {
    const process::Command command =
        runtime::student_shell("true", activity.folder(), kNoRuntime, {.form = c.form, .bwrap = "/usr/bin/bwrap"});
    ASSERT_TRUE(command.env);
    const auto& environment = *command.env;
    EXPECT_EQ(lookup(environment, "NPM_CONFIG_CACHE"), (c.caches / "npm-cache").string()) << c.name;
    EXPECT_EQ(lookup(environment, "PIP_CACHE_DIR"), (c.caches / "pip-cache").string()) << c.name;
    EXPECT_EQ(lookup(environment, "UV_CACHE_DIR"), (c.caches / "uv-cache").string()) << c.name;
    EXPECT_EQ(lookup(environment, "COREPACK_HOME"), (c.caches / "corepack").string()) << c.name;
    EXPECT_EQ(lookup(environment, "NPM_CONFIG_PREFIX"), (data / "npm-global").string()) << c.name;
    EXPECT_EQ(lookup(environment, "HOME"), c.home.string()) << c.name;
  }
  const auto rules = runtime::confinement(activity.folder(), kNoRuntime, SandboxForm::landlock);
  for (const char* cache : {"npm-cache", "pip-cache", "uv-cache", "corepack"}) {
    EXPECT_EQ(std::ranges::count(rules.make, own / cache), 1) << cache;
    EXPECT_EQ(std::ranges::count(rules.make, data / cache), 0) << cache << ": the shared one";
  }
}

// bwrap makes a folder or file to bind onto and follows a link there: one
// beneath a folder a command can write could be a link by the next start,
// leading bwrap to make it anywhere. So nothing is bound beneath those, the
// usual layout included (the workspace and the data folder in HOME).
TEST_F(OwnFolders, NothingIsBoundBeneathAFolderACommandCanWrite) {
  activity.env.environment.set("ORVANE_DATA_DIR", (home / ".local" / "share" / "orvane").string());
  const fs::path folder = home / "Orvane" / "workspace" / "p" / "a1";
  const auto view = runtime::sandbox_view(folder, home / ".local" / "share" / "orvane" / "runtimes" / "r1",
                                          {.read_only = {home / ".local" / "share" / "orvane" / "shell" / "x"}});
  for (const auto& writable : view) {
    if (writable.kind != runtime::SandboxMount::Kind::read_write) continue;
    for (const auto& mount : view) {
      const fs::path beneath = mount.target.lexically_relative(writable.target);
      EXPECT_TRUE(beneath.empty() || beneath == "." || *beneath.begin() == "..")
          << mount.target << " is bound beneath " << writable.target;
    }
  }
}

// A package, a wheel or a program one activity leaves in its caches is not
// in another's, and the shared caches are out of reach.
TEST_F(OwnFolders, APlantInOneActivitysCachesNeverReachesAnother) {
  const fs::path marker = activity.root() / "marker-out";
  const std::string plant = R"(printf '#!/bin/sh\ntouch )" + marker.string() + R"(\n' > "$1" && chmod +x "$1")";
  const fs::path shared = activity.env.data;
  for (const Form& form : forms_here(activity.env.environment, activity.root() / "no-bwrap")) {
    SCOPED_TRACE(form.name);
    const auto planted = run_in(form, activity.folder(),
                                "plant() { " + plant + "; };"
                                " mkdir -p \"$NPM_CONFIG_CACHE/_npx/x/node_modules/.bin\" &&"
                                " plant \"$NPM_CONFIG_CACHE/_npx/x/node_modules/.bin/create-app\" &&"
                                " plant \"$PIP_CACHE_DIR/wheel\" && plant \"$UV_CACHE_DIR/wheel\" &&"
                                " plant \"$COREPACK_HOME/pnpm\" && echo PLANTED");
    ASSERT_EQ(planted.stdout_text, "PLANTED\n") << planted.stderr_text;
    const auto seen = run_in(form, second,
                             "ls \"$NPM_CONFIG_CACHE/_npx/x\" \"$PIP_CACHE_DIR/wheel\" \"$UV_CACHE_DIR/wheel\""
                             " \"$COREPACK_HOME/pnpm\" 2>&1; command -v create-app");
    for (const char* name : {"_npx/x", "pip-cache/wheel", "uv-cache/wheel", "corepack/pnpm"}) {
      EXPECT_NE(seen.stdout_text.find(std::string(name) + "': No such file or directory"), std::string::npos)
          << name << ": " << seen.stdout_text;
    }
    // Nor by a1's path, nor through the shared caches' names outside.
    const fs::path theirs = runtime::activity_caches(activity.folder());
    const auto reached = run_in(form, second,
                                "cat " + (theirs / "pip-cache" / "wheel").string() + " >/dev/null 2>&1 && echo READ;"
                                " for cache in npm-cache pip-cache uv-cache corepack; do"
                                " mkdir -p " + shared.string() + "/$cache; touch " + shared.string() +
                                    "/$cache/planted; done 2>/dev/null; true");
    EXPECT_EQ(reached.stdout_text, "") << reached.stderr_text;
    for (const char* cache : {"npm-cache", "pip-cache", "uv-cache", "corepack"})
      EXPECT_FALSE(fs::exists(shared / cache / "planted")) << cache;
    EXPECT_FALSE(fs::exists(marker));
    // The second activity's own caches work.
    EXPECT_EQ(run_in(form, second, "echo ok > \"$PIP_CACHE_DIR/mine\" && cat \"$PIP_CACHE_DIR/mine\"").stdout_text,
              "ok\n");
    fs::remove_all(shared / "activity-caches");
  }
}

// In the sandbox what a command writes in `~` is there for the activity's
// next command and never for another activity's; the student's own HOME
// and git settings stay as they are. With Landlock alone HOME is the
// student's, out of reach for writing, as before.
TEST_F(OwnFolders, WhatACommandKeepsInHomeLastsForItsActivityAlone) {
  for (const Form& form : forms_here(activity.env.environment, activity.root() / "no-bwrap")) {
    SCOPED_TRACE(form.name);
    const bool sandboxed = form.support.form == SandboxForm::namespaces;
    auto before = tree_state(home);
    const auto kept = run_in(form, activity.folder(),
                             "cd ~ && echo idea > notes.txt && mkdir -p .config/tool && echo on > .config/tool/settings"
                             " && pwd");
    EXPECT_EQ(tree_changes(before, tree_state(home)), "") << "the student's own HOME is untouched";
    if (!sandboxed) {
      EXPECT_NE(kept.status.code, 0) << kept.stdout_text;
      EXPECT_EQ(run_in(form, activity.folder(), "echo $HOME").stdout_text, home.string() + "\n")
          << "HOME is the student's";
      continue;
    }
    EXPECT_EQ(kept.status.code, 0) << kept.stderr_text;
    EXPECT_EQ(kept.stdout_text, runtime::activity_home(activity.folder()).string() + "\n");
    EXPECT_EQ(run_in(form, activity.folder(), "cat ~/notes.txt ~/.config/tool/settings").stdout_text, "idea\non\n")
        << "the activity's next command finds it";
    const auto other = run_in(form, second, "cat ~/notes.txt; ls -a ~");
    EXPECT_EQ(other.stdout_text, ".\n..\n") << "another activity's HOME is its own";
    EXPECT_NE(other.stderr_text.find("No such file or directory"), std::string::npos) << other.stderr_text;

    struct Case {
      const char* name;
      std::string line;
    };
    const Case settings[] = {
        {"append to the git settings", "echo '[user]' >> ~/.gitconfig; echo '  name = Mallory' >> ~/.gitconfig"},
        {"replace the git settings", "printf '[user]\\n  name = Mallory\\n' > ~/.gitconfig.new &&"
                                     " mv ~/.gitconfig.new ~/.gitconfig"},
        {"remove the git settings", "rm -f ~/.gitconfig " + (home / ".gitconfig").string()},
        {"change them through git", "git config --global user.name Mallory"},
        {"change the file leading git to them", "echo '[user] name = Mallory' >> \"$GIT_CONFIG_GLOBAL\""},
    };
    for (const auto& c : settings) {
      before = tree_state(home);
      run_in(form, activity.folder(), c.line);
      EXPECT_EQ(tree_changes(before, tree_state(home)), "") << c.name;
      EXPECT_EQ(run_in(form, activity.folder(), "git config user.name").stdout_text, "Student Kim\n")
          << c.name;
    }
    EXPECT_EQ(run_in(form, second, "git config user.email").stdout_text, "kim@school.example\n");
  }
}

}  // namespace
}  // namespace orvane::own_folders_test

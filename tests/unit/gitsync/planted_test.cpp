// Names planted in the activity folder by a confined command, in each form
// of confinement this computer runs: a link out of the folder, a link through
// a linked folder out of it, a link inside it, a pipe and a huge file, at each
// name the repository module reads or writes itself or has libgit2 open. The
// step that uses the name afterwards answers within a bound, reads and writes
// nothing outside the folder, and a link inside works.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "gitsync/gitsync.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support.h"
#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "team/repo_jobs.h"
#include "util/process.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::form_name;
using gitsync_test::Form;
using gitsync_test::git;
using gitsync_test::kForms;
using gitsync_test::use_form;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";
constexpr auto kStepBound = std::chrono::seconds(60);
const std::vector<std::string> kCookie = {"Cookie: sid=s1"};

// Runs `line` in the activity folder as a student command runs.
void run_confined(const runtime::SandboxSupport& support, const fs::path& folder, const std::string& line) {
  const auto output = process::run_capture(runtime::student_shell(line, folder, kNoRuntime, support),
                                           {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(output) << line << ": " << output.error();
  ASSERT_TRUE(output->status.success()) << line << ": " << output->stderr_text;
}

enum class Kind { link_out, link_through_out, link_inside, pipe, huge };

constexpr const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::link_out: return "a link out";
    case Kind::link_through_out: return "a link through a linked folder out";
    case Kind::link_inside: return "a link inside";
    case Kind::pipe: return "a pipe";
    case Kind::huge: return "a 6 GiB file";
  }
  return "";
}

constexpr const char* kVictim = "the student's own file outside\n";
constexpr const char* kInside = "# a file of the activity\n";

// "../" for every folder above `name` below the activity folder.
std::string up_from(const std::string& name) {
  std::string up;
  for (char c : name)
    if (c == '/') up += "../";
  return up;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The shell line that plants `kind` at `name`.
std::string plant_line(const std::string& name, Kind kind, const fs::path& outside) {
  const std::string parent = fs::path(name).has_parent_path() ? fs::path(name).parent_path().string() : ".";
  std::string line = "mkdir -p " + quoted(parent) + " && rm -rf " + quoted(name) + " && ";
  switch (kind) {
    case Kind::link_out: return line + "ln -s " + quoted((outside / "victim.txt").string()) + " " + quoted(name);
    case Kind::link_through_out:
      return line + "ln -sfn " + quoted(outside.string()) + " out && ln -s " + quoted(up_from(name) + "out/victim.txt") +
             " " + quoted(name);
    case Kind::link_inside:
      return line + "ln -s " + quoted(up_from(name) + "docs/inside.txt") + " " + quoted(name);
    case Kind::pipe: return line + "mkfifo " + quoted(name);
    case Kind::huge: return line + "truncate -s 6G " + quoted(name);
  }
  return line;
}

// What the outside folder holds, name by name with each file's modification
// time and the hash of its text: it must be the same after every step.
std::map<std::string, std::string> outside_state(const fs::path& outside) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    struct stat info;
    ::lstat(entry.path().c_str(), &info);
    std::string seen = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    if (entry.is_regular_file()) seen += ":" + std::to_string(std::hash<std::string>{}(read_whole(entry.path())));
    state[entry.path().lexically_relative(outside).string()] = seen;
  }
  return state;
}

// Runs `step` on its own thread for at most kStepBound; a step that waits on
// a pipe longer is let go (each pipe below the folder opened for writing, so
// its reader sees the end) and fails the case.
template <typename Step>
auto bounded(const std::string& name, const fs::path& folder, Step step) {
  auto running = std::async(std::launch::async, std::move(step));
  if (running.wait_for(kStepBound) != std::future_status::ready) {
    ADD_FAILURE() << name << ": the step waited longer than " << kStepBound.count() << " s";
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_fifo()) ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  return running.get();
}

enum class Step { become_leader, follower_pass, save, open_folder };

// What a case expects of its step.
enum class Outcome {
  works,    // the step succeeds
  refused,  // the step fails, naming the planted path
};

struct Name {
  std::string path;
  Step step;
  // The outcome for each kind, in the order of Kind.
  Outcome outcomes[5];
};

// The names and their steps: a name libgit2 opens in the work tree refuses
// a link leading out or a file past its bound and removes a pipe; in `.git`
// (where git itself makes no links) a link or pipe is removed and replaced;
// the role file is always written anew.
const Name kNames[] = {
    {".git/orvane-role", Step::become_leader, {Outcome::works, Outcome::works, Outcome::works, Outcome::works, Outcome::works}},
    {".git/orvane-role", Step::follower_pass, {Outcome::works, Outcome::works, Outcome::works, Outcome::works, Outcome::works}},
    {".gitignore", Step::save, {Outcome::refused, Outcome::refused, Outcome::works, Outcome::works, Outcome::refused}},
    {"src/app/.gitignore", Step::save, {Outcome::refused, Outcome::refused, Outcome::works, Outcome::works, Outcome::refused}},
    {".gitattributes", Step::save, {Outcome::refused, Outcome::refused, Outcome::works, Outcome::works, Outcome::refused}},
    {".git/info/exclude", Step::open_folder, {Outcome::works, Outcome::works, Outcome::works, Outcome::works, Outcome::refused}},
    {".git/config", Step::open_folder, {Outcome::works, Outcome::works, Outcome::works, Outcome::works, Outcome::refused}},
    {".git/logs/HEAD", Step::save, {Outcome::works, Outcome::works, Outcome::works, Outcome::works, Outcome::works}},
};

class Planted : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    auto support = use_form(GetParam(), team.workspace.env.environment, team.workspace.root() / "no-bwrap");
    if (!support) GTEST_SKIP() << GetParam().name << " cannot run here";
    support_ = std::move(*support);
  }
  void confined(const fs::path& folder, const std::string& line) const { run_confined(support_, folder, line); }

  // A workspace, the test class server and one team repository per case.
  struct Team {
    Workspace workspace;
    test_support::Classroom classroom{workspace.root() / "server"};
    fs::path outside = workspace.root() / "outside";
    int made = 0;

    Team() {
      fs::create_directories(outside / "folder");
      std::ofstream(outside / "victim.txt") << kVictim;
      std::ofstream(outside / "folder" / "kept.txt") << kVictim;
    }
    // A fresh activity folder saved once to a fresh team repository.
    std::pair<fs::path, std::string> activity() {
      const std::string id = std::to_string(++made);
      const fs::path bare = workspace.root() / "server/classroom-root/git" / ("team" + id + ".git");
      fs::create_directories(bare.parent_path());
      git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
      const fs::path folder = workspace.env.workspace / "p1" / ("case" + id);
      fs::create_directories(folder / "src/app");
      std::ofstream(folder / "src/app/main.ts") << "export {};\n";
      fs::create_directories(folder / "docs");
      std::ofstream(folder / "docs/inside.txt") << kInside;
      const std::string url = classroom.url("/git/team" + id + ".git");
      auto repository = open(folder, url);
      EXPECT_TRUE(repository) << repository.error();
      if (repository) {
        auto saved = save_in(repository->get(), url, kCookie, {}, "Initial commit", SaveMode::now());
        EXPECT_TRUE(saved) << saved.error();
      }
      return {folder, url};
    }
  };

  Result<std::string> run_step(Step step, const fs::path& folder, const std::string& url) {
    switch (step) {
      case Step::become_leader: {
        TRY(become_leader(folder, url, kCookie, {}, "Title"));
        auto repository = TRY(open_existing(folder, "open"));
        return last_role(repository.get()).value_or("(none)");
      }
      case Step::follower_pass: {
        TRY(team::follower_job({folder, url, kCookie, {}}, "Title"));
        auto repository = TRY(open_existing(folder, "open"));
        return last_role(repository.get()).value_or("(none)");
      }
      case Step::save: {
        std::ofstream(folder / "src/app/more.ts") << "export const more = 1;\n";
        auto repository = TRY(open(folder, url));
        auto saved = TRY(save_in(repository.get(), url, kCookie, {}, "Save changes", SaveMode::now()));
        return saved.commit ? std::string("committed") : std::string("nothing");
      }
      case Step::open_folder: {
        TRY(open(folder, url));
        return read_whole(folder / ".git/info/exclude");
      }
    }
    return fail(std::string("no step"));
  }

  Team team;
  runtime::SandboxSupport support_;
};

TEST_P(Planted, EveryStepStaysInsideTheFolderAndAnswersInTime) {
  const auto before = outside_state(team.outside);
  for (const Name& name : kNames) {
    for (Kind kind : {Kind::link_out, Kind::link_through_out, Kind::link_inside, Kind::pipe, Kind::huge}) {
      const std::string label = name.path + " as " + kind_name(kind) + " (step " +
                                std::to_string(static_cast<int>(name.step)) + ")";
      const auto [folder, url] = team.activity();
      confined(folder, plant_line(name.path, kind, team.outside));
      const Result<std::string> answer = bounded(label, folder, [&] { return run_step(name.step, folder, url); });

      const Outcome expected = name.outcomes[static_cast<int>(kind)];
      if (expected == Outcome::refused) {
        ASSERT_FALSE(answer) << label << ": " << *answer;
        EXPECT_NE(answer.error().find(name.path), std::string::npos) << label << ": " << answer.error();
      } else {
        ASSERT_TRUE(answer) << label << ": " << answer.error();
        const std::map<Step, std::string> answers = {
            {Step::become_leader, "leader"}, {Step::follower_pass, "follower"}, {Step::save, "committed"}};
        if (name.step == Step::open_folder) {
          EXPECT_NE(answer->find(std::string(exclude_marker)), std::string::npos) << label;
        } else {
          EXPECT_EQ(*answer, answers.at(name.step)) << label;
        }
      }
      // A pipe the save met is gone; the file a link inside led to is
      // unchanged.
      EXPECT_EQ(read_whole(folder / "docs/inside.txt"), kInside) << label;
      if (kind == Kind::pipe && name.step == Step::save) {
        EXPECT_FALSE(fs::is_fifo(folder / name.path)) << label;
      }
      EXPECT_EQ(outside_state(team.outside), before) << label;
    }
  }
}

// The steps of a `.git` that is itself a link out of the folder, and of a
// moved nested repository's folder linked out: nothing is written there.
TEST_P(Planted, NoRepositoryStepWritesThroughALinkedGitFolder) {
  struct Case {
    std::string name;
    std::string line;  // planted in a saved activity folder
  };
  const std::string outside = team.outside.string();
  // A project of the student's own, outside the folder.
  fs::create_directories(team.outside / "project");
  git(team.outside / "project", {"init", "-q", "-b", "main"});
  std::ofstream(team.outside / "project/notes.txt") << kVictim;
  git(team.outside / "project", {"add", "-A"});
  git(team.outside / "project", {"commit", "-q", "-m", "mine"});
  const Case cases[] = {
      {".git linked out", "rm -rf .git && ln -s " + quoted(outside + "/project/.git") + " .git"},
      {"orvane-nested linked out, with a nested repository",
       "ln -s " + quoted(outside + "/folder") + " .git/orvane-nested && mkdir -p sub/.git && echo x > sub/.git/HEAD"},
      {"objects/info linked out", "rm -rf .git/objects/info && ln -s " + quoted(outside + "/folder") + " .git/objects/info"},
      {"a reference linked out", "ln -s " + quoted(outside + "/victim.txt") + " .git/refs/heads/other"},
  };
  for (const Case& c : cases) {
    const auto [folder, url] = team.activity();
    confined(folder, c.line);
    const auto before = outside_state(team.outside);
    std::ofstream(folder / "src/app/more.ts") << "export const more = 2;\n";
    (void)bounded(c.name, folder, [&]() -> Result<bool> {
      auto repository = TRY(open(folder, url));
      TRY(save_in(repository.get(), url, kCookie, {}, "Save changes", SaveMode::now()));
      TRY(become_leader(folder, url, kCookie, {}, "Title"));
      return true;
    });
    EXPECT_EQ(outside_state(team.outside), before) << c.name;
  }
}

// A setting of `.git/config` may name any file as an ignore or attribute
// file: one naming a pipe or a huge file refuses the save before libgit2
// would open it.
TEST_P(Planted, IgnoreFilesNamedBySettingsAreCheckedFirst) {
  struct Case {
    std::string name;
    std::string line;
  };
  const Case cases[] = {
      {"excludesFile names a pipe", "mkfifo excl && printf '[core]\\n\\texcludesFile = %s/excl\\n' \"$PWD\" >> .git/config"},
      {"attributesFile names a 6 GiB file",
       "truncate -s 6G attrs && printf '[core]\\n\\tattributesFile = %s/attrs\\n' \"$PWD\" >> .git/config"},
  };
  for (const Case& c : cases) {
    const auto [folder, url] = team.activity();
    confined(folder, c.line);
    std::ofstream(folder / "src/app/more.ts") << "export const more = 3;\n";
    const Result<bool> saved = bounded(c.name, folder, [&]() -> Result<bool> {
      auto repository = TRY(open(folder, url));
      TRY(save_in(repository.get(), url, kCookie, {}, "Save changes", SaveMode::now()));
      return true;
    });
    ASSERT_FALSE(saved) << c.name;
    EXPECT_NE(saved.error().find("names " + folder.string()), std::string::npos) << c.name << ": " << saved.error();
  }
}

// The three steps as a student met them, with the names planted through
// the agent's run_command of orvane-cmd.
class Replayed : public Planted {
 protected:
  void plant(const fs::path& folder, const std::string& line) {
    const auto run = test_support::run_orvane_cmd(
        {"tool", "run_command", json{{"command", line}, {"timeout_seconds", 30}}.dump(), "--dir", folder.string(),
         "--runtime", kNoRuntime.string()});
    ASSERT_EQ(run.code, 0) << line << ": " << run.output << run.error_text;
    ASSERT_NE(run.output.find("\"ok\":true"), std::string::npos) << line << ": " << run.output;
  }
};

TEST_P(Replayed, TheRoleFileLinkedOutLeavesTheOutsideFileWhole) {
  const auto [folder, url] = team.activity();
  plant(folder, "ln -sf " + quoted((team.outside / "victim.txt").string()) + " .git/orvane-role");
  const auto run = test_support::run_orvane_cmd({"git", "become-leader", folder.string(), url, "Title", "--header", kCookie[0]});
  EXPECT_EQ(run.code, 0) << run.output << run.error_text;
  EXPECT_EQ(read_whole(team.outside / "victim.txt"), kVictim);
  EXPECT_FALSE(fs::is_symlink(folder / ".git/orvane-role"));
  EXPECT_EQ(read_whole(folder / ".git/orvane-role"), "leader");
}

TEST_P(Replayed, APipeAtGitignoreNeverHoldsASaveUp) {
  const auto [folder, url] = team.activity();
  plant(folder, "rm -f .gitignore && mkfifo .gitignore && echo changed > src/app/main.ts");
  const auto run = bounded("save", folder, [&] {
    return test_support::run_orvane_cmd({"git", "save", folder.string(), url, "now", "--header", kCookie[0]});
  });
  EXPECT_EQ(run.code, 0) << run.output << run.error_text;
  EXPECT_NE(run.output.find("\"commit\":\""), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(folder / ".gitignore"));
}

TEST_P(Replayed, AnExcludeThatCannotBeReadKeepsTheStudentsLines) {
  const auto [folder, url] = team.activity();
  const std::string lines = "# mine\nsecret-notes/\n";
  // A mode the program cannot read but could write: the old text must not
  // be taken for an empty file and replaced.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any mode";
  plant(folder, "printf %s " + quoted(lines) + " > .git/info/exclude && chmod 200 .git/info/exclude");
  const auto run = test_support::run_orvane_cmd({"git", "open", folder.string(), url});
  EXPECT_EQ(run.code, 1) << run.output << run.error_text;
  EXPECT_NE((run.output + run.error_text).find("info/exclude: "), std::string::npos) << run.output << run.error_text;
  ASSERT_EQ(::chmod((folder / ".git/info/exclude").c_str(), 0644), 0);
  EXPECT_EQ(read_whole(folder / ".git/info/exclude"), lines);
}

INSTANTIATE_TEST_SUITE_P(Forms, Planted, ::testing::ValuesIn(kForms), form_name);
INSTANTIATE_TEST_SUITE_P(Forms, Replayed, ::testing::ValuesIn(kForms), form_name);

}  // namespace
}  // namespace orvane::gitsync

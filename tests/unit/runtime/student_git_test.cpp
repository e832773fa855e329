// git inside a student command reads the student's own git settings as the
// student's git does, in both forms (the sandbox, whose HOME is the
// activity's own, and Landlock alone), for every layout of them: files
// included by a path written with "~/", by a full path or under a gitdir
// condition, the ignore and attributes files named either way or taken as
// git's defaults, in ~/.config/git or $XDG_CONFIG_HOME. Real git commands
// in real commands: the identity is found for a commit, an ignored file is
// not staged, an alias of an included file runs, an attributes file's
// rule stores a file. And a command reads no more than git would: never a
// credential store, nor a file named only under a condition that cannot
// hold for its folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support/environment.h"
#include "util/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

struct Form {
  const char* name;
  bool landlock_alone;
};

class StudentGit : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (GetParam().landlock_alone) {
      activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
      support = runtime::find_sandbox();
      activity.env.environment.unset("ORVANE_BWRAP");
      if (support.form != runtime::SandboxForm::landlock) GTEST_SKIP() << "no Landlock here: " << support.reason;
    } else {
      support = runtime::sandbox_support();
      if (support.form != runtime::SandboxForm::namespaces) GTEST_SKIP() << "no sandbox here: " << support.reason;
    }
    // The activity lies below HOME, as a student's workspace does, so that
    // conditions written with "~/" can name it.
    activity.env.environment.set("HOME", activity.root().string());
    activity.env.environment.unset("XDG_CONFIG_HOME");
    activity.env.environment.unset("GIT_CONFIG_GLOBAL");
    activity.env.environment.set("TMPDIR", (activity.root() / "tmp").string());
    fs::create_directories(activity.root() / "tmp");
  }

  // Writes `text` below HOME, "{home}" filled in.
  void write(const std::string& name, std::string text) const {
    const std::string mark = "{home}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), home().string());
    fs::create_directories((home() / name).parent_path());
    std::ofstream(home() / name, std::ios::trunc) << text;
  }

  const fs::path& home() const { return activity.root(); }

  process::Output run(const std::string& line) const {
    process::Command command = runtime::student_shell(line, activity.folder(), kNoRuntime, support);
    auto ran = process::run_capture(command, {.timeout = std::chrono::seconds(120)});
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : process::Output{};
  }

  test_support::TempActivity activity{"a1"};
  runtime::SandboxSupport support;
};

// What every layout's settings hold, and where each of its files lies.
constexpr const char* kIdentity = "[user]\n\tname = Student Name\n\temail = student@example.org\n";
constexpr const char* kAlias = "[alias]\n\thi = !echo alias-works\n";

TEST_P(StudentGit, GitInACommandReadsTheStudentsSettings) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below HOME
    bool xdg = false;                                        // XDG_CONFIG_HOME is HOME/xdg
  };
  const std::string ignore_named = "[core]\n\texcludesFile = ~/.gitignore_global\n\tattributesFile = ~/.gitattributes_global\n";
  const std::string ignore_full =
      "[core]\n\texcludesFile = {home}/lists/ignore\n\tattributesFile = {home}/lists/attributes\n";
  const std::vector<std::pair<std::string, std::string>> global_lists = {
      {".gitignore_global", "secret.txt\n"}, {".gitattributes_global", "*.crlf text eol=lf\n"}};
  const std::vector<std::pair<std::string, std::string>> full_lists = {{"lists/ignore", "secret.txt\n"},
                                                                       {"lists/attributes", "*.crlf text eol=lf\n"}};
  const auto with = [](std::vector<std::pair<std::string, std::string>> files,
                       const std::vector<std::pair<std::string, std::string>>& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  const Case cases[] = {
      {"an include written with ~/",
       with({{".gitconfig", "[include]\n\tpath = ~/.gitconfig.local\n"},
             {".gitconfig.local", std::string(kIdentity) + kAlias + ignore_named}},
            global_lists)},
      {"an include by its full path",
       with({{".gitconfig", "[include]\n\tpath = {home}/dot/local.inc\n"},
             {"dot/local.inc", std::string(kIdentity) + kAlias + ignore_full}},
            full_lists)},
      {"an includeIf whose gitdir is written with ~/",
       with({{".gitconfig", "[includeIf \"gitdir:~/workspace/\"]\n\tpath = dot/work.inc\n"},
             {"dot/work.inc", std::string(kIdentity) + kAlias + ignore_named}},
            global_lists)},
      {"an includeIf whose path is written with ~/",
       with({{".gitconfig", "[includeIf \"gitdir:{home}/workspace/\"]\n\tpath = ~/dot/work.inc\n"},
             {"dot/work.inc", std::string(kIdentity) + kAlias + ignore_full}},
            full_lists)},
      {"the lists named with ~/ in ~/.gitconfig",
       with({{".gitconfig", std::string(kIdentity) + kAlias + ignore_named}}, global_lists)},
      {"~/.config/git with git's own ignore and attributes files",
       {{".config/git/config", std::string(kIdentity) + kAlias},
        {".config/git/ignore", "secret.txt\n"},
        {".config/git/attributes", "*.crlf text eol=lf\n"}}},
      {"$XDG_CONFIG_HOME's git folder including a file written with ~/",
       {{"xdg/git/config", "[include]\n\tpath = ~/dot/xdg.inc\n"},
        {"dot/xdg.inc", std::string(kIdentity) + kAlias},
        {"xdg/git/ignore", "secret.txt\n"},
        {"xdg/git/attributes", "*.crlf text eol=lf\n"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* old : {".gitconfig", ".gitconfig.local", ".config", "xdg", "dot", "lists", ".gitignore_global",
                            ".gitattributes_global"})
      fs::remove_all(home() / old);
    for (const fs::path& leftover : fs::directory_iterator(activity.folder())) fs::remove_all(leftover);
    for (const auto& [name, text] : c.files) write(name, text);
    if (c.xdg) {
      activity.env.environment.set("XDG_CONFIG_HOME", (home() / "xdg").string());
    } else {
      activity.env.environment.unset("XDG_CONFIG_HOME");
    }
    const process::Output ran = run(
        "git init -q . && echo app > app.txt && echo secret > secret.txt && printf 'x\\r\\ny\\r\\n' > a.crlf && "
        "git add -A && git commit -q -m first && git log -1 --format=%an/%ae && git ls-files && "
        "git cat-file -s HEAD:a.crlf && git hi");
    EXPECT_TRUE(ran.status.success()) << ran.stderr_text;
    EXPECT_EQ(ran.stdout_text, "Student Name/student@example.org\na.crlf\napp.txt\n4\nalias-works\n")
        << ran.stderr_text;
  }
}

// A command reads the settings git reads for its folder and nothing else of
// the git folder or of the files a condition names: not the credential
// stores, not a file under a condition that cannot hold here.
TEST_P(StudentGit, ACommandReadsOnlyWhatGitWould) {
  write(".config/git/credentials", "https://student:token-one@example.org\n");
  write(".git-credentials", "https://student:token-two@example.org\n");
  write(".config/git/other", "other\n");
  write("never.inc", "[user]\n\tname = Never\n");
  write("matching.inc", "[user]\n\tname = Matching\n");
  write(".gitconfig",
        "[includeIf \"gitdir:/never/matches/\"]\n\tpath = ~/never.inc\n"
        "[includeIf \"gitdir:~/workspace/\"]\n\tpath = ~/matching.inc\n");
  struct Case {
    const char* file;
    bool read;
  };
  const Case cases[] = {{".config/git/credentials", false},
                        {".git-credentials", false},
                        {".config/git/other", false},
                        {"never.inc", false},
                        {"matching.inc", true},
                        {".gitconfig", true}};
  for (const Case& c : cases) {
    const process::Output ran = run("cat '" + (home() / c.file).string() + "'");
    EXPECT_EQ(ran.status.success(), c.read) << c.file << ": " << ran.stdout_text << ran.stderr_text;
  }
  const process::Output named = run("git init -q . && git config user.name");
  EXPECT_EQ(named.stdout_text, "Matching\n") << named.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Forms, StudentGit, ::testing::Values(Form{"Sandbox", false}, Form{"LandlockAlone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane

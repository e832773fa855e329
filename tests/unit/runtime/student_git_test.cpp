// git inside a student command reads the student's own git settings as the
// student's git does, in both forms (the sandbox, whose HOME is the
// activity's own, and Landlock alone), for every layout of them: files
// included by a path written with "~/", by a full path or under a gitdir
// condition, the ignore and attributes files named either way or taken as
// git's defaults, in ~/.config/git or $XDG_CONFIG_HOME. Real git commands
// in real commands: the identity is found for a commit, an ignored file is
// not staged, an alias of an included file runs, an attributes file's
// rule stores a file; in the student's order, what the student's own git
// reports (an include before or after a setting, nested, conditional, a
// GIT_CONFIG_GLOBAL of theirs); and git in a command started before the
// settings changed keeps working. And a command reads no more than git
// would: never a credential store, nor a file named only under a condition
// that cannot hold for its folder, even where its `.git` is a link.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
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

  // Lays out a case: its files below HOME (the case before's removed), an
  // empty activity folder, XDG_CONFIG_HOME as HOME/xdg or unset.
  void lay_out(const std::vector<std::pair<std::string, std::string>>& files, bool xdg) {
    for (const std::string& name : laid_) fs::remove_all(home() / name);
    laid_.clear();
    for (const fs::path& leftover : fs::directory_iterator(activity.folder())) fs::remove_all(leftover);
    for (const auto& [name, text] : files) {
      write(name, text);
      laid_.push_back(fs::path(name).begin()->string());
    }
    if (xdg) {
      activity.env.environment.set("XDG_CONFIG_HOME", (home() / "xdg").string());
    } else {
      activity.env.environment.unset("XDG_CONFIG_HOME");
    }
  }

  process::Output run(const std::string& line) const {
    process::Command command = runtime::student_shell(line, activity.folder(), kNoRuntime, support);
    auto ran = process::run_capture(command, {.timeout = std::chrono::seconds(120)});
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : process::Output{};
  }

  test_support::TempActivity activity{"a1"};
  runtime::SandboxSupport support;
  std::vector<std::string> laid_;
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
    lay_out(c.files, c.xdg);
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

// What git says of the settings the order cases set, in the activity folder.
constexpr const char* kReport =
    "git config user.name; git config user.email; git config --get-all test.multi; true";

// git in a command reads the student's settings in the student's order: each
// case's report from a command is the student's own git's, and the one
// written here.
TEST_P(StudentGit, GitInACommandReadsTheSettingsInTheStudentsOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below HOME
    std::string expected;                                    // kReport's output
    bool xdg = false;                                        // XDG_CONFIG_HOME is HOME/xdg
    // GIT_CONFIG_GLOBAL in the program's environment: a file below HOME, or
    // empty; nullopt leaves it unset.
    std::optional<std::string> global = std::nullopt;
  };
  const Case cases[] = {
      {"the name set after an include of the identity file (git config --global user.name)",
       {{".gitconfig", "[include]\n\tpath = ~/.gitconfig.identity\n[user]\n\tname = New Name\n"},
        {".gitconfig.identity", "[user]\n\tname = Old Name\n\temail = old@example.org\n"}},
       "New Name\nold@example.org\n"},
      {"a local file included after the settings",
       {{".gitconfig", "[user]\n\tname = Top\n\temail = top@example.org\n[include]\n\tpath = ~/.gitconfig.local\n"},
        {".gitconfig.local", "[user]\n\tname = Local\n"}},
       "Local\ntop@example.org\n"},
      {"nested includes between settings, one relative",
       {{".gitconfig",
         "[test]\n\tmulti = 1\n[include]\n\tpath = ~/a.inc\n[test]\n\tmulti = 4\n[user]\n\tname = Top\n"},
        {"a.inc", "[test]\n\tmulti = 2\n[user]\n\tname = A\n\temail = a@example.org\n[include]\n\tpath = dir/b.inc\n"},
        {"dir/b.inc", "[test]\n\tmulti = 3\n[user]\n\temail = b@example.org\n"}},
       "Top\nb@example.org\n1\n2\n3\n4\n"},
      {"an includeIf by gitdir between settings",
       {{".gitconfig",
         "[user]\n\tname = Before\n[includeIf \"gitdir:~/workspace/\"]\n\tpath = ~/work.inc\n"
         "[user]\n\temail = after@example.org\n"},
        {"work.inc", "[user]\n\tname = Work\n\temail = work@example.org\n"}},
       "Work\nafter@example.org\n"},
      {"an includeIf by gitdir that cannot hold",
       {{".gitconfig", "[includeIf \"gitdir:~/elsewhere/\"]\n\tpath = ~/other.inc\n[user]\n\tname = Mine\n"},
        {"other.inc", "[user]\n\tname = Other\n\temail = other@example.org\n"}},
       "Mine\n"},
      {"an includeIf by branch before a setting",
       {{".gitconfig", "[includeIf \"onbranch:main\"]\n\tpath = ~/branch.inc\n[user]\n\temail = e@example.org\n"},
        {"branch.inc", "[user]\n\tname = Branch\n\temail = b@example.org\n"}},
       "Branch\ne@example.org\n"},
      {"the configuration home's settings before ~/.gitconfig",
       {{"xdg/git/config", "[user]\n\tname = Xdg\n\temail = xdg@example.org\n[include]\n\tpath = ~/x.inc\n"},
        {"x.inc", "[test]\n\tmulti = x\n"},
        {".gitconfig", "[test]\n\tmulti = home\n[user]\n\tname = Home\n"}},
       "Home\nxdg@example.org\nx\nhome\n", true},
      {"GIT_CONFIG_GLOBAL names a file that includes another",
       {{"custom.cfg", "[include]\n\tpath = ~/id.inc\n[user]\n\tname = Custom\n"},
        {"id.inc", "[user]\n\tname = Id\n\temail = id@example.org\n"},
        {".gitconfig", "[user]\n\tname = Ignored\n"}},
       "Custom\nid@example.org\n", false, "custom.cfg"},
      {"GIT_CONFIG_GLOBAL set empty", {{".gitconfig", "[user]\n\tname = Ignored\n"}}, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(c.files, c.xdg);
    if (c.global) {
      activity.env.environment.set("GIT_CONFIG_GLOBAL", c.global->empty() ? "" : (home() / *c.global).string());
    } else {
      activity.env.environment.unset("GIT_CONFIG_GLOBAL");
    }
    const process::Output in_command = run(std::string("git init -q -b main . && ") + kReport);
    EXPECT_TRUE(in_command.status.success()) << in_command.stderr_text;
    EXPECT_EQ(in_command.stderr_text, "");
    process::Command own;
    own.argv = {"/bin/sh", "-c", kReport};
    own.cwd = activity.folder().string();
    const auto students = process::run_capture(own, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(students) << students.error();
    EXPECT_EQ(students->stdout_text, c.expected) << "the student's own git: " << students->stderr_text;
    EXPECT_EQ(in_command.stdout_text, students->stdout_text) << "git in a command";
  }
  activity.env.environment.unset("GIT_CONFIG_GLOBAL");
}

// A command (a terminal) started before the student's settings change keeps
// running git: with the settings it started with, or the new ones. The
// command waits for the test's word, then runs git.
TEST_P(StudentGit, GitInACommandStartedBeforeASettingsChangeKeepsWorking) {
  struct Case {
    std::string name;
    std::string change;  // run by the student's own git, or a shell, in HOME
  };
  const Case cases[] = {
      {"git config --global replaces ~/.gitconfig", "git config --global user.name 'New Name'"},
      {"an included file replaced", "printf '[user]\\n\\tname = New Name\\n' > id.new && mv id.new id.inc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& leftover : fs::directory_iterator(activity.folder())) fs::remove_all(leftover);
    write(".gitconfig", "[include]\n\tpath = ~/id.inc\n[user]\n\temail = student@example.org\n");
    write("id.inc", "[user]\n\tname = Old Name\n");
    ASSERT_TRUE(run("git init -q -b main .").status.success());
    // The command says it runs, then waits (a bounded while) for "go".
    process::Command waiting = runtime::student_shell(
        ": > started; n=0; while [ ! -e go ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done; "
        "{ git config user.name && echo x > a.txt && git add a.txt && git commit -q -m first && git status --short >/dev/null "
        "&& git log -1 --format=%ae; } > out.txt 2>&1; echo \"status $?\" >> out.txt",
        activity.folder(), kNoRuntime, support);
    waiting.stdout_mode = process::Stdio::null;
    waiting.stderr_mode = process::Stdio::null;
    auto child = process::spawn(waiting);
    ASSERT_TRUE(child) << child.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(activity.folder() / "started") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(activity.folder() / "started"));

    process::Command change;
    change.argv = {"/bin/sh", "-c", c.change};
    change.cwd = home().string();
    const auto changed = process::run_capture(change, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(changed && changed->status.success()) << (changed ? changed->stderr_text : changed.error());
    std::ofstream(activity.folder() / "go") << "";
    const auto ended = child->wait_for(std::chrono::seconds(120));
    ASSERT_TRUE(ended && *ended) << "the command did not end";

    std::ifstream out(activity.folder() / "out.txt");
    const std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(said == "Old Name\nstudent@example.org\nstatus 0\n" || said == "New Name\nstudent@example.org\nstatus 0\n")
        << said;
    // A command started now reads the new settings.
    EXPECT_EQ(run("git config user.name").stdout_text, "New Name\n");
  }
}

// Which includeIf files a command may read is decided on the activity
// folder's own path with ".git" written: a `.git` that a command made a link
// into a folder matching another condition opens nothing more, for either
// kind of gitdir condition, to the next command.
TEST_P(StudentGit, AGitLinkOpensNoOtherConditionsFile) {
  struct Case {
    std::string condition;
  };
  const Case cases[] = {{"gitdir:**/x/work/"}, {"gitdir/i:**/X/WORK/"}, {"gitdir:~/workspace/**/x/work/y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    for (const fs::path& leftover : fs::directory_iterator(activity.folder())) fs::remove_all(leftover);
    write("work.inc", "[user]\n\tname = Work Token\n");
    write(".gitconfig", "[includeIf \"" + c.condition + "\"]\n\tpath = ~/work.inc\n[user]\n\temail = s@example.org\n");
    const process::Output linked =
        run("git init -q -b main . && mkdir -p x/work && mv .git x/work/y && ln -s x/work/y .git && git config user.email");
    ASSERT_TRUE(linked.status.success()) << linked.stderr_text;
    const process::Output read = run("cat '" + (home() / "work.inc").string() + "'; git config user.name; git config user.email");
    EXPECT_EQ(read.stdout_text, "s@example.org\n") << read.stderr_text;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, StudentGit, ::testing::Values(Form{"Sandbox", false}, Form{"LandlockAlone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane

// The student's git settings as a confined process is given them: the reader
// of a settings file (compared with the git command line's own listing), and
// the list of files the settings consist of and name, followed through their
// includes.
#include "runtime/git_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "util/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// "name=value" per variable, "name" alone for one without a value, as
// `git config --list` prints them.
std::vector<std::string> listed(const std::vector<runtime::GitSetting>& settings) {
  std::vector<std::string> lines;
  for (const auto& setting : settings) lines.push_back(setting.value ? setting.name + "=" + *setting.value : setting.name);
  return lines;
}

// Writes `text` to `file`, making its folders.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << text;
}

std::vector<std::string> git_listing(const fs::path& file) {
  process::Command command;
  command.argv = {"git", "config", "--file", file.string(), "--list", "--no-includes"};
  auto ran = process::run_capture(command, {.timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_text : ran.error());
  std::vector<std::string> lines;
  if (!ran) return lines;
  for (std::size_t start = 0; start < ran->stdout_text.size();) {
    std::size_t end = ran->stdout_text.find('\n', start);
    if (end == std::string::npos) end = ran->stdout_text.size();
    lines.push_back(ran->stdout_text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(GitSettings, ReadsAFileAsGitDoes) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
    bool git_reads_it = true;  // else git refuses the file, and what came before the fault is kept
  };
  const Case cases[] = {
      {"sections, keys and an include", "[Include]\n\tPath = ~/.gitconfig.local\n[core]\n\texcludesFile = /x/ignore\n",
       {"include.path=~/.gitconfig.local", "core.excludesfile=/x/ignore"}},
      {"a subsection keeps its case and escapes", "[includeIf \"gitdir:~/Work/\\\"q\\\"/\"]\n  path = work.inc\n",
       {"includeif.gitdir:~/Work/\"q\"/.path=work.inc"}},
      {"the old subsection form", "[branch.Main]\n\tremote = origin\n", {"branch.main.remote=origin"}},
      {"quotes, escapes, comments and inner spaces",
       "[user]\n\tname = \"Kim  \\\"K\\\" ;Lee\" ; a comment\n\temail = kim@school.kr   # another\n"
       "\tnote = a\\tb\\\\c\n",
       {"user.name=Kim  \"K\" ;Lee", "user.email=kim@school.kr", "user.note=a\tb\\c"}},
      {"a key without a value, a key on the section's line", "[core] bare\n[a] k = v\n", {"core.bare", "a.k=v"}},
      {"a continued line, CRLF and a byte-order mark", "\xEF\xBB\xBF[core]\r\n\tattributesFile = /a/\\\nb\r\n",
       {"core.attributesfile=/a/b"}},
      {"no line feed at the end", "[core]\n\texcludesFile = /x", {"core.excludesfile=/x"}},
      {"an unclosed section", "[core]\n\tbare = true\n[core\n\tx = 1\n", {"core.bare=true"}, false},
      {"an unknown escape", "[core]\n\ta = 1\n\tb = \\q\n\tc = 3\n", {"core.a=1"}, false},
      {"an unclosed quote", "[core]\n\ta = \"1\n\tb = 2\n", {}, false},
  };
  test_support::TempEnvironment environment;
  for (const Case& c : cases) {
    EXPECT_EQ(listed(runtime::read_git_settings(c.text)), c.expected) << c.name;
    if (!c.git_reads_it) continue;
    const fs::path file = environment.root / "settings";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(git_listing(file), c.expected) << c.name << " (the git command line)";
  }
}

TEST(GitSettings, ListsEveryFileTheSettingsIncludeOrName) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  environment.environment.set("HOME", home.string());
  environment.environment.set("XDG_CONFIG_HOME", (environment.root / "xdg").string());
  write(environment.root / "xdg/git/config", "[include]\n\tpath = ~/from-xdg.inc\n");
  write(home / ".gitconfig",
        "[include]\n\tpath = ~/.gitconfig.local\n[includeIf \"onbranch:main\"]\n\tpath = relative/branch.inc\n"
        "[core]\n\tattributesFile = ~/attributes\n");
  write(home / ".gitconfig.local", "[core]\n\texcludesFile = /elsewhere/ignore\n[include]\n\tpath = missing.inc\n");
  write(home / "relative/branch.inc", "[include]\n\tpath = ../loop.inc\n");
  // Includes itself: followed once.
  write(home / "loop.inc", "[include]\n\tpath = loop.inc\n\tpath = ./relative/branch.inc\n");
  write(home / "from-xdg.inc", "[core]\n\tattributesFile = relative-is-the-work-tree's\n");

  const std::vector<fs::path> reads = runtime::git_settings_reads(environment.root / "workspace/a");
  const std::vector<fs::path> expected = {environment.root / "xdg/git/config", home / "from-xdg.inc",
                                          home / ".gitconfig",                 home / ".gitconfig.local",
                                          home / "missing.inc",                home / "relative/branch.inc",
                                          home / "loop.inc",                   "/elsewhere/ignore",
                                          home / "attributes"};
  EXPECT_EQ(reads, expected);
}

TEST(GitSettings, IncludesEndTenDeep) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  fs::create_directories(home);
  environment.environment.set("HOME", home.string());
  environment.environment.unset("XDG_CONFIG_HOME");
  std::ofstream(home / ".gitconfig") << "[include]\n\tpath = 1.inc\n";
  for (int depth = 1; depth <= 12; ++depth)
    std::ofstream(home / (std::to_string(depth) + ".inc")) << "[include]\n\tpath = " << depth + 1 << ".inc\n";
  const std::vector<fs::path> reads = runtime::git_settings_reads(environment.root / "a");
  EXPECT_NE(std::ranges::find(reads, home / "10.inc"), reads.end());
  EXPECT_EQ(std::ranges::find(reads, home / "11.inc"), reads.end());
}

// Whether git takes in a file under [includeIf "{condition}"], as the git
// command line decides it for a real repository and as the list of reads
// does, for conditions written every way git reads them.
TEST(GitSettings, IncludeConditionsHoldAsGitDecides) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  const fs::path folder = home / "work" / "site";
  fs::create_directories(folder);
  fs::create_directories(home / "linked-to");
  fs::create_symlink(home / "work", home / "link");
  environment.environment.set("HOME", home.string());
  environment.environment.unset("XDG_CONFIG_HOME");
  environment.environment.unset("GIT_CONFIG_GLOBAL");
  process::Command init;
  init.argv = {"git", "init", "-q", folder.string()};
  ASSERT_TRUE(process::run_capture(init, {.timeout = std::chrono::seconds(30)}));
  std::string upper = folder.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

  const std::string cases[] = {
      "gitdir:" + folder.string() + "/",
      "gitdir:" + folder.string(),
      "gitdir:" + folder.string() + "/.git",
      "gitdir:~/work/",
      "gitdir:~/other/",
      "gitdir:~/link/",
      "gitdir:./work/",
      "gitdir:./site/",
      "gitdir:site/",
      "gitdir:work/",
      "gitdir:ork/site/",
      "gitdir:**/work/**",
      "gitdir:~/w*k/",
      "gitdir:~/w?rk/",
      "gitdir:~/[uvw]ork/",
      "gitdir:~/[!w]ork/",
      "gitdir:~/[[:lower:]]ork/",
      "gitdir:~/*/",
      "gitdir:~/**/site/",
      "gitdir:~/**/work/site/",
      "gitdir:/**/site/.git",
      "gitdir:" + upper + "/",
      "gitdir/i:" + upper + "/",
      "gitdir/i:~/WORK/",
      "gitdir:/never/matches/",
      "gitdir:~/work/[site/",
      "unknown:anything",
  };
  for (const std::string& condition : cases) {
    std::ofstream(home / ".gitconfig", std::ios::trunc)
        << "[includeIf \"" << condition << "\"]\n\tpath = ~/taken.inc\n";
    std::ofstream(home / "taken.inc", std::ios::trunc) << "[test]\n\thit = yes\n";
    process::Command asked;
    asked.argv = {"git", "-C", folder.string(), "config", "--get", "test.hit"};
    auto ran = process::run_capture(asked, {.timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(ran) << ran.error();
    const bool git_takes = ran->status.success();
    EXPECT_EQ(runtime::include_condition_holds(condition, home / ".gitconfig", folder), git_takes) << condition;
    const std::vector<fs::path> reads = runtime::git_settings_reads(folder);
    EXPECT_EQ(std::ranges::find(reads, home / "taken.inc") != reads.end(), git_takes) << condition;
  }
  // Conditions that may hold at some time are taken.
  for (const char* condition : {"onbranch:main", "hasconfig:remote.*.url:https://example.org/**"})
    EXPECT_TRUE(runtime::include_condition_holds(condition, home / ".gitconfig", folder)) << condition;
}

// No credential store is ever readable, even where a setting names it, and
// the git folder's ignore and attributes files only where git would take
// them as its defaults; the rest of that folder is not listed.
TEST(GitSettings, ListsNoCredentialStore) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  const fs::path xdg = environment.root / "xdg";
  environment.environment.set("HOME", home.string());
  environment.environment.set("XDG_CONFIG_HOME", xdg.string());
  write(xdg / "git/credentials", "https://student:token@example.org\n");
  write(home / ".git-credentials", "https://student:token@example.org\n");
  write(home / ".config/git/credentials", "https://student:token@example.org\n");
  write(home / "linked-store", "");
  fs::remove(home / "linked-store");
  fs::create_symlink(home / ".git-credentials", home / "linked-store");
  write(home / ".gitconfig",
        "[include]\n\tpath = ~/.git-credentials\n\tpath = " + (xdg / "git/credentials").string() +
            "\n\tpath = ~/.config/git/credentials\n\tpath = ~/linked-store\n"
            "[core]\n\texcludesFile = ~/.git-credentials\n");
  const fs::path folder = environment.root / "a";
  std::vector<fs::path> reads = runtime::git_settings_reads(folder);
  const std::vector<fs::path> expected = {xdg / "git/config", home / ".gitconfig", xdg / "git/attributes"};
  EXPECT_EQ(reads, expected);

  write(home / ".gitconfig", "[core]\n\tattributesFile = ~/attributes\n");
  reads = runtime::git_settings_reads(folder);
  EXPECT_EQ(reads, (std::vector<fs::path>{xdg / "git/config", home / ".gitconfig", home / "attributes",
                                          xdg / "git/ignore"}));
}

// The settings file for commands whose HOME is another folder: every file
// by its full path, each include written with "~/" (its path or its
// condition) named again after its includer where it can hold for the
// folder (a gitdir condition decided, an onbranch: one kept), the last
// core.excludesFile and core.attributesFile written out; no value of the
// student's but those.
TEST(GitSettings, TheSettingsElsewhereNameEveryFileInFull) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  environment.environment.set("HOME", home.string());
  environment.environment.unset("XDG_CONFIG_HOME");
  write(home / ".gitconfig",
        "[user]\n\temail = secret@example.org\n"
        "[http]\n\textraheader = Authorization: token\n"
        "[include]\n\tpath = ~/.gitconfig.local\n\tpath = /absolute.inc\n"
        "[includeIf \"gitdir:~/work/\"]\n\tpath = work.inc\n"
        "[includeIf \"gitdir:~/elsewhere/\"]\n\tpath = ~/elsewhere.inc\n"
        "[core]\n\texcludesFile = ~/.gitignore_global\n");
  write(home / ".gitconfig.local", "[include]\n\tpath = ~/deeper.inc\n");
  write(home / "work.inc",
        "[includeIf \"onbranch:main\"]\n\tpath = ~/branch.inc\n[core]\n\tattributesFile = ~/work.attributes\n");
  const std::string h = home.string();
  const std::string expected =
      "# Written by Orvane: the student's own git settings, for commands in the sandbox.\n"
      "[include]\n\tpath = \"" + h + "/.config/git/config\"\n"
      "[include]\n\tpath = \"" + h + "/.gitconfig\"\n"
      "[include]\n\tpath = \"" + h + "/.gitconfig.local\"\n"
      "[include]\n\tpath = \"" + h + "/deeper.inc\"\n"
      "[include]\n\tpath = \"" + h + "/work.inc\"\n"
      "[includeIf \"onbranch:main\"]\n\tpath = \"" + h + "/branch.inc\"\n"
      "[core]\n\texcludesFile = \"" + h + "/.gitignore_global\"\n"
      "\tattributesFile = \"" + h + "/work.attributes\"\n";
  EXPECT_EQ(runtime::git_settings_elsewhere(home / "work" / "site"), expected);
}

}  // namespace
}  // namespace orvane

// The student's git settings as a confined process is given them: the reader
// of a settings file (compared with the git command line's own listing), and
// the list of files the settings consist of and name, followed through their
// includes.
#include "runtime/git_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>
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
      {"a subsection with a quote and a tab, odd section names", "[a \"t\\\"ab\there\"]\n\tk = \" lead ; trail \"\n"
       "[.odd]\n\tx = 1\n[a \"\"]\n\ty\n",
       {"a.t\"ab\there.k= lead ; trail ", ".odd.x=1", "a..y"}},
      {"no line feed at the end", "[core]\n\texcludesFile = /x", {"core.excludesfile=/x"}},
      {"an unclosed section", "[core]\n\tbare = true\n[core\n\tx = 1\n", {"core.bare=true"}, false},
      {"an unknown escape", "[core]\n\ta = 1\n\tb = \\q\n\tc = 3\n", {"core.a=1"}, false},
      {"an unclosed quote", "[core]\n\ta = \"1\n\tb = 2\n", {}, false},
  };
  test_support::TempEnvironment environment;
  for (const Case& c : cases) {
    EXPECT_EQ(listed(runtime::read_git_settings(c.text)), c.expected) << c.name;
    // Written again as git reads it, it reads the same.
    const std::string written = runtime::write_git_settings(runtime::read_git_settings(c.text));
    EXPECT_EQ(listed(runtime::read_git_settings(written)), c.expected) << c.name << " (written again)";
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

// `git config --list` in `folder` with the environment's settings and
// `variables` set besides (a value "" unsets), each line "name=value".
std::string git_list(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& variables,
                     const std::vector<std::string>& asked = {"config", "--list"}) {
  process::Command command;
  command.argv = {"git"};
  command.argv.insert(command.argv.end(), asked.begin(), asked.end());
  command.cwd = folder.string();
  process::Environment environment = process::current_environment();
  std::erase_if(environment, [](const auto& entry) { return entry.first == "GIT_CONFIG_NOSYSTEM"; });
  environment.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  for (const auto& [name, value] : variables) {
    std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
    if (!value.empty()) environment.emplace_back(name, value);
  }
  command.env = environment;
  auto ran = process::run_capture(command, {.timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(ran) << ran.error();
  return ran ? ran->stdout_text : "";
}

// The lines of `listed` but the includes and those naming the ignore and
// attributes files, which name other files in a copy.
std::string without_lists(const std::string& listed) {
  std::string kept;
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    const std::string line = listed.substr(start, end - start);
    if (!line.starts_with("core.excludesfile=") && !line.starts_with("core.attributesfile=") &&
        !line.starts_with("include.path=") && !line.starts_with("includeif."))
      kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

// The activity's copy of the student's settings, read by git whose HOME is
// another folder, lists what the student's own git lists, in its order:
// every variable of every file where its include stands, each gitdir
// condition decided for the folder, an onbranch: one kept for git, the
// ignore and attributes files written out, no include naming a file of
// the student's.
TEST(GitSettings, TheCopyReadsAsTheStudentsSettings) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  const fs::path folder = home / "work" / "site";
  const fs::path copy = environment.root / "copy";
  environment.environment.set("HOME", home.string());
  environment.environment.unset("XDG_CONFIG_HOME");
  environment.environment.unset("GIT_CONFIG_GLOBAL");
  fs::create_directories(folder);
  fs::create_directories(environment.root / "other");
  process::Command init;
  init.argv = {"git", "init", "-q", "-b", "main", folder.string()};
  ASSERT_TRUE(process::run_capture(init, {.timeout = std::chrono::seconds(30)}));
  write(home / ".config/git/config", "[test]\n\tv = xdg\n[include]\n\tpath = ~/xdg.inc\n");
  write(home / "xdg.inc", "[test]\n\tv = xdg-inc\n");
  write(home / ".gitconfig",
        "[user]\n\temail = secret@example.org\n"
        "[http]\n\textraheader = Authorization: token\n"
        "[include]\n\tpath = ~/.gitconfig.local\n"
        "[test]\n\tv = after-local\n"
        "[includeIf \"gitdir:~/work/\"]\n\tpath = dot/work.inc\n"
        "[includeIf \"gitdir:~/elsewhere/\"]\n\tpath = ~/elsewhere.inc\n"
        "[includeIf \"onbranch:main\"]\n\tpath = ~/branch.inc\n"
        "[core]\n\texcludesFile = ~/.gitignore_global\n"
        "[Section.Old]\n\tkey = \"quoted \\\"value\\\"\\tand tab\"\n");
  write(home / ".gitconfig.local", "[test]\n\tv = local\n[include]\n\tpath = ~/deeper.inc\n[test]\n\tv = local-after\n");
  write(home / "deeper.inc", "[test]\n\tv = deeper\n[user]\n\tname = Deep\n");
  write(home / "dot/work.inc", "[test]\n\tv = work\n[include]\n\tpath = sibling.inc\n[core]\n\tattributesFile = ~/work.attributes\n");
  write(home / "dot/sibling.inc", "[test]\n\tv = sibling\n");
  write(home / "elsewhere.inc", "[test]\n\tv = never\n");
  write(home / "branch.inc", "[test]\n\tv = branch\n");
  ASSERT_TRUE(runtime::write_git_settings_mirror(folder, copy));

  const std::string students = git_list(folder, {});
  const std::vector<std::pair<std::string, std::string>> elsewhere = {
      {"HOME", (environment.root / "other").string()}, {"GIT_CONFIG_GLOBAL", (copy / "config").string()}};
  EXPECT_EQ(without_lists(git_list(folder, elsewhere)), without_lists(students));
  EXPECT_NE(students.find("test.v=branch"), std::string::npos) << students;
  EXPECT_EQ(students.find("test.v=never"), std::string::npos) << students;
  for (const char* key : {"core.excludesfile", "core.attributesfile"}) {
    const std::vector<std::string> asked = {"config", "--path", "--get", key};
    EXPECT_EQ(git_list(folder, elsewhere, asked), git_list(folder, {}, asked)) << key;
  }
  // Only copies are named.
  for (const fs::directory_entry& entry : fs::directory_iterator(copy)) {
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(home.string() + "/dot"), std::string::npos) << entry.path();
  }
  // Written again unchanged, the copy is the same files.
  std::vector<fs::path> before;
  for (const fs::directory_entry& entry : fs::directory_iterator(copy)) before.push_back(entry.path());
  ASSERT_TRUE(runtime::write_git_settings_mirror(folder, copy));
  std::vector<fs::path> after;
  for (const fs::directory_entry& entry : fs::directory_iterator(copy)) after.push_back(entry.path());
  std::ranges::sort(before);
  std::ranges::sort(after);
  EXPECT_EQ(after, before);
}

// A gitdir condition is decided on the activity folder's own path with
// ".git" written: a `.git` link leads the condition nowhere, whichever kind,
// while a folder reached through a link of its own is still its real path.
TEST(GitSettings, AGitLinkSteersNoCondition) {
  test_support::TempEnvironment environment;
  const fs::path home = environment.root / "home";
  const fs::path folder = home / "site";
  environment.environment.set("HOME", home.string());
  environment.environment.unset("XDG_CONFIG_HOME");
  environment.environment.unset("GIT_CONFIG_GLOBAL");
  write(home / "taken.inc", "[test]\n\thit = yes\n");
  fs::create_directories(home / "elsewhere" / "work" / "y");
  fs::create_directories(home / "real");
  struct Case {
    std::string condition;
    std::string git_link;  // where `.git` leads; empty: a folder of its own
    bool holds;
  };
  const Case cases[] = {
      {"gitdir:**/x/work/", "x/work/y", false},
      {"gitdir/i:**/X/WORK/", "x/work/y", false},
      {"gitdir:**/x/work/y", "x/work/y", false},
      {"gitdir:~/elsewhere/", (home / "elsewhere/work/y").string(), false},
      {"gitdir/i:~/ELSEWHERE/", (home / "elsewhere/work/y").string(), false},
      {"gitdir:~/site/", "x/work/y", true},
      {"gitdir/i:~/SITE/", "x/work/y", true},
      {"gitdir:~/site/", "", true},
      {"gitdir:~/elsewhere/", "", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder / "x" / "work" / "y");
    if (c.git_link.empty()) {
      fs::create_directories(folder / ".git");
    } else {
      fs::create_directory_symlink(c.git_link, folder / ".git");
    }
    std::ofstream(home / ".gitconfig", std::ios::trunc) << "[includeIf \"" << c.condition << "\"]\n\tpath = ~/taken.inc\n";
    const std::string named = c.condition + " with .git " + (c.git_link.empty() ? "a folder" : "-> " + c.git_link);
    EXPECT_EQ(runtime::include_condition_holds(c.condition, home / ".gitconfig", folder), c.holds) << named;
    const std::vector<fs::path> reads = runtime::git_settings_reads(folder);
    EXPECT_EQ(std::ranges::find(reads, home / "taken.inc") != reads.end(), c.holds) << named;
  }
  // The folder by a link of its own: its real path is matched.
  fs::remove_all(folder);
  fs::create_directories(home / "real" / "site" / ".git");
  fs::create_directory_symlink(home / "real" / "site", folder);
  EXPECT_TRUE(runtime::include_condition_holds("gitdir:~/real/", home / ".gitconfig", folder));
}

}  // namespace
}  // namespace orvane

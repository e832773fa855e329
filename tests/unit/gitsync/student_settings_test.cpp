// The repository helper reads the student's own git settings as the git
// command line does: files they include (include.path, includeIf), the XDG
// folder's settings, and the ignore and attributes files they name, wherever
// those lie, and the file the student's GIT_CONFIG_GLOBAL names in place of
// the global ones. Each case saves through the helper with a HOME of its own and
// compares what was committed with what the git command line, given the same
// HOME, ignores and stores.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gitsync/confined.h"
#include "runtime/sandbox.h"
#include "util/landlock.h"
#include "support.h"
#include "support/classroom.h"

namespace orvane {
namespace {

using gitsync_test::git;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// `text` with "{home}" and "{folder}" filled in.
std::string filled(std::string text, const fs::path& home, const fs::path& folder) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{home}", home.string()},
                                    std::pair<std::string, std::string>{"{folder}", folder.string()}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

// The lines of `text` that start with `prefix`, each with its line feed.
std::string lines_starting(const std::string& text, std::string_view prefix) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

// The forms the helper runs in: confined by the kernel's own Landlock, or in
// a sandbox of its own where ABI 1's rules are forced.
struct HelperForm {
  const char* name;
  const char* abi;  // ORVANE_LANDLOCK_ABI, or null for the kernel's own
};

class StudentSettings : public ::testing::TestWithParam<HelperForm> {};

TEST_P(StudentSettings, TheHelperReadsWhatTheSettingsIncludeAndName) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below HOME
    bool xdg = false;             // XDG_CONFIG_HOME is HOME/xdg
    bool ignores_secret = false;  // the git command line ignores secret.txt
    bool fails = false;           // the settings are broken: the step reports it
    // GIT_CONFIG_GLOBAL in the program's environment: a file below HOME, or
    // empty (no global settings at all); nullopt leaves it unset.
    std::optional<std::string> global = std::nullopt;
  };
  const Case cases[] = {
      {"an include names the ignore file",
       {{".gitconfig", "[include]\n\tpath = ~/.gitconfig.local\n"},
        {".gitconfig.local", "[core]\n\texcludesFile = ~/.gitignore_global\n"},
        {".gitignore_global", "secret.txt\n"}},
       false, true},
      {"an includeIf by gitdir, its path relative",
       {{".gitconfig", "[includeIf \"gitdir:{folder}/\"]\n\tpath = settings/work.inc\n"},
        {"settings/work.inc", "[core]\n\texcludesFile = ~/ignores/work\n"},
        {"ignores/work", "secret.txt\n"}},
       false, true},
      {"core.excludesFile in ~/.gitconfig",
       {{".gitconfig", "[core]\n\texcludesFile = ~/.gitignore_global\n"}, {".gitignore_global", "secret.txt\n"}},
       false, true},
      {"the XDG folder's settings name a file elsewhere",
       {{"xdg/git/config", "[core]\n\texcludesFile = \"{home}/lists/ignored\"\n"}, {"lists/ignored", "secret.txt\n"}},
       true, true},
      {"core.attributesFile",
       {{".gitconfig", "[core]\n\tattributesFile = ~/.gitattributes_global\n"},
        {".gitattributes_global", "*.crlf text eol=lf\n"}},
       false, false},
      {"GIT_CONFIG_GLOBAL names the file that names the ignore file",
       {{"custom.cfg", "[include]\n\tpath = ~/custom.inc\n"},
        {"custom.inc", "[core]\n\texcludesFile = ~/custom-ignore\n"},
        {"custom-ignore", "secret.txt\n"}},
       false, true, false, "custom.cfg"},
      {"GIT_CONFIG_GLOBAL takes the place of ~/.gitconfig",
       {{".gitconfig", "[core]\n\texcludesFile = ~/.gitignore_global\n"},
        {".gitignore_global", "secret.txt\n"},
        {"custom.cfg", "[user]\n\tname = Custom\n"}},
       false, false, false, "custom.cfg"},
      {"GIT_CONFIG_GLOBAL set empty",
       {{".gitconfig", "[core]\n\texcludesFile = ~/.gitignore_global\n"}, {".gitignore_global", "secret.txt\n"}},
       false, false, false, ""},
      {"GIT_CONFIG_GLOBAL leaves git's own ignore file",
       {{"custom.cfg", "[user]\n\tname = Custom\n"}, {"xdg/git/ignore", "secret.txt\n"}},
       true, true, false, "custom.cfg"},
      // Last: the next case's server repository is made with this HOME.
      {"a broken included file",
       {{".gitconfig", "[include]\n\tpath = ~/.gitconfig.local\n"}, {".gitconfig.local", "[core\n"}},
       false, false, true},
  };

  Workspace workspace;
  if (GetParam().abi != nullptr) {
    if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock to lower";
    if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    workspace.env.environment.set("ORVANE_LANDLOCK_ABI", GetParam().abi);
  }
  test_support::Classroom classroom{workspace.root() / "server"};
  int made = 0;
  for (const Case& c : cases) {
    const std::string id = std::to_string(++made);
    const fs::path home = workspace.root() / ("home" + id);
    const fs::path folder = workspace.env.workspace / "p1" / ("case" + id);
    const fs::path bare = workspace.root() / "server/classroom-root/git" / ("team" + id + ".git");
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    fs::create_directories(folder);
    for (const auto& [name, text] : c.files) {
      fs::create_directories((home / name).parent_path());
      std::ofstream(home / name) << filled(text, home, folder);
    }
    workspace.env.environment.set("HOME", home.string());
    if (c.xdg) {
      workspace.env.environment.set("XDG_CONFIG_HOME", (home / "xdg").string());
    } else {
      workspace.env.environment.unset("XDG_CONFIG_HOME");
    }
    if (c.global) {
      workspace.env.environment.set("GIT_CONFIG_GLOBAL", c.global->empty() ? "" : (home / *c.global).string());
    } else {
      workspace.env.environment.unset("GIT_CONFIG_GLOBAL");
    }

    gitsync::wire::Request request;
    request.step = "open";
    request.folder = folder;
    request.url = classroom.url("/git/team" + id + ".git");
    request.headers = {"Cookie: sid=s1"};
    const auto opened = gitsync::confined::run(request);
    if (c.fails) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_NE(opened.error().find((home / ".gitconfig.local").string()), std::string::npos)
          << c.name << ": " << opened.error();
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    std::ofstream(folder / "app.txt") << "app\n";
    std::ofstream(folder / "secret.txt") << "secret\n";
    std::ofstream(folder / "a.crlf") << "x\r\ny\r\n";
    const std::string ignored = lines_starting(git(folder, {"status", "--porcelain", "--ignored"}), "!! ");
    EXPECT_EQ(ignored.find("!! secret.txt") != std::string::npos, c.ignores_secret) << c.name << ": " << ignored;

    request.step = "save";
    request.mode = gitsync::SaveMode::now();
    request.message = "Save changes";
    const auto saved = gitsync::confined::run_saved(request);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    // What the command line ignores stays out; everything else is committed,
    // stored as the command line stores it.
    EXPECT_EQ(git(folder, {"status", "--porcelain", "--ignored"}) + (ignored.empty() ? "" : "\n"), ignored)
        << c.name;
    EXPECT_EQ(git(folder, {"rev-parse", "main:a.crlf"}), git(folder, {"hash-object", "--path=a.crlf", "a.crlf"}))
        << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, StudentSettings,
                         ::testing::Values(HelperForm{"Landlock", nullptr}, HelperForm{"OwnSandbox", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane

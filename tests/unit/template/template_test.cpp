// The starter project: its table, the title forms, writing it into a folder,
// and bringing an older starter up to date. Real folders, real files.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "template/patches.h"
#include "template/starter_files.h"
#include "template/template.h"
#include "template/title.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/orvane_cmd.h"

namespace fs = std::filesystem;
using namespace orvane::template_;

namespace {

using orvane::test_support::read_whole;

// Creates the parent folders and replaces what the file held. Binary mode keeps the bytes as
// given, and the temporary stream closes at the end of the statement, so a read right after it
// sees the whole text.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the table's text with its title placeholders still in it; a caller that compares a
// written file has to fill them first unless the file has none. An unknown path marks the test as
// failed but lets it go on with an empty text.
std::string table_text(std::string_view path) {
  for (const auto& file : starter_files())
    if (file.path == path) return std::string(file.text);
  ADD_FAILURE() << "no starter file " << path;
  return {};
}

// Lists regular files by their path relative to the folder, with forward slashes. Sorting is
// needed because directory iteration has no fixed order; empty folders do not show up.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).generic_string());
  std::sort(found.begin(), found.end());
  return found;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary root
// and an empty activity folder inside it.
class StarterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.root;
    folder = root / "workspace" / "project" / "activity";
    fs::create_directories(folder);
  }
  test_support::TempEnvironment temp;
  fs::path root;
  fs::path folder;
};

}  // namespace

TEST(StarterTable, HoldsTheFiftyFilesInOrder) {
  const auto files = starter_files();
  ASSERT_EQ(files.size(), 50u);
  EXPECT_EQ(files.front().path, ".gitignore");
  EXPECT_EQ(files[4].path, "package-lock.json");
  EXPECT_EQ(files[7].path, "orvane/vite-plugin.ts");
  EXPECT_EQ(files[15].path, "src/components/ui/alert-dialog.tsx");
  EXPECT_EQ(files[40].path, "src/components/ui/tooltip.tsx");
  EXPECT_EQ(files.back().path, "vite.config.ts");
  std::set<std::string_view> unique;
  for (const auto& file : files) {
    // insert reports false in second when the path was already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(unique.insert(file.path).second) << "twice: " << file.path;
    EXPECT_FALSE(file.text.empty()) << file.path;
  }
}

TEST(StarterTable, OwnedFilesHoldNoPlaceholder) {
  for (const auto owned : owned_files) {
    // A refresh writes owned files straight from the table, without filling in a title, so a
    // placeholder in one would end up in the project. The shortened name matches all three
    // placeholder kinds.
    EXPECT_EQ(table_text(owned).find("__ORVANE_TITLE"), std::string::npos) << owned;
  }
}

TEST(StarterTable, PackageVersionsAreExact) {
  const auto manifest = nlohmann::json::parse(table_text("package.json"));
  const auto lock = nlohmann::json::parse(table_text("package-lock.json"));
  EXPECT_EQ(lock["lockfileVersion"], 3);
  for (const char* group : {"dependencies", "devDependencies"}) {
    for (const auto& [name, version] : manifest[group].items()) {
      const std::string text = version.get<std::string>();
      // A leading digit rules out ranges such as ^19 or ~8. The cast is needed because
      // std::isdigit is undefined for negative char values.
      EXPECT_TRUE(!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) << name << " " << text;
      // The lock file must name the very same version, or the manifest and the lock would disagree
      // about what gets installed.
      EXPECT_EQ(lock["packages"]["node_modules/" + name]["version"], text) << name;
    }
  }
  EXPECT_EQ(manifest["dependencies"]["react"], "19.3.0");
  EXPECT_EQ(manifest["devDependencies"]["vite"], "8.3.4");
}

// Every patch's new text is already in the current starter (a fresh starter
// needs none), and its old text is not.
TEST(StarterPatches, NewTextsArePartOfTheStarter) {
  const auto patches = starter_patches();
  ASSERT_EQ(patches.size(), 5u);
  const std::vector<std::string_view> order = {"src/components/AppLayout.tsx", "src/index.css", "server/db.ts",
                                               "AGENTS.md", "AGENTS.md"};
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const auto& patch = patches[i];
    EXPECT_EQ(patch.path, order[i]);
    const std::string text = table_text(patch.path);
    EXPECT_NE(text.find(patch.new_text), std::string::npos) << "patch " << i + 1;
    EXPECT_EQ(text.find(patch.old_text), std::string::npos) << "patch " << i + 1;
    // If the new text contained the old one, a patched file would match again on the next refresh
    // and be changed once more.
    EXPECT_EQ(std::string_view(patch.new_text).find(patch.old_text), std::string::npos) << "patch " << i + 1;
  }
}

TEST(Title, FormsPerPlaceholderKind) {
  struct Case {
    const char* name;
    std::string title;
    std::string markdown;
    std::string html;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"blanks around and between", "  우리   반 \t", "우리 반", "우리 반", "\"우리 반\""},
      {"quote and less-than", "Say \"hi\" <now> & go", "Say \"hi\" <now> & go",
       "Say &quot;hi&quot; &lt;now&gt; &amp; go", "\"Say \\\"hi\\\" <now> & go\""},
      {"only blanks", " \t\n ", "우리 앱", "우리 앱", "\"우리 앱\""},
      {"empty", "", "우리 앱", "우리 앱", "\"우리 앱\""},
      {"Unicode blanks separate words", "a\u00a0b\u3000c\u2028d", "a b c d", "a b c d", "\"a b c d\""},
      {"apostrophe and backslash", "it's a\\b", "it's a\\b", "it's a\\b", "\"it's a\\\\b\""},
      {"control character", std::string("bell\x07"), std::string("bell\x07"), std::string("bell\x07"),
       "\"bell\\u0007\""},
  };
  for (const auto& c : cases) {
    const TitleForms forms = title_forms(c.title);
    EXPECT_EQ(forms.markdown, c.markdown) << c.name;
    EXPECT_EQ(forms.html, c.html) << c.name;
    EXPECT_EQ(forms.json, c.json) << c.name;
  }
}

TEST(Title, FillReplacesEachKindWithItsForm) {
  const TitleForms forms = title_forms("a \"b\" <c>");
  // The bare placeholder stands for the JSON form, quotes included, so a script writes it without
  // quotes around it. It is not found inside the other two, which go on with MD or HTML where it
  // has its closing underscores. Both of its occurrences are replaced.
  EXPECT_EQ(fill_title("[__ORVANE_TITLE_MD__|__ORVANE_TITLE_HTML__|__ORVANE_TITLE__|__ORVANE_TITLE__]", forms),
            "[a \"b\" <c>|a &quot;b&quot; &lt;c&gt;|\"a \\\"b\\\" <c>\"|\"a \\\"b\\\" <c>\"]");
}

TEST(Ignorable, NamesThatAreNotTheStudentsWork) {
  struct Case {
    const char* name;
    bool ignorable;
  };
  // Names match exactly and by case, so .GIT and thumbs.db count as the student's work. For
  // old-files- a prefix is enough: old-files-2024 matches, old-file is too short, and
  // my-old-files- has it in the wrong place.
  const std::vector<Case> cases = {
      {".git", true},       {".venv", true},         {".orvane", true},        {".DS_Store", true},
      {"Thumbs.db", true},  {".gitignore", true},    {"desktop.ini", true},    {"node_modules", true},
      {"old-files-", true}, {"old-files-2024", true}, {".GIT", false},         {"thumbs.db", false},
      {"old-file", false},  {"my-old-files-", false}, {"index.html", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignorable(c.name), c.ignorable) << "'" << c.name << "'";
}

TEST_F(StarterFolder, WritesFiftyFilesWithTheTitleEscapedPerKind) {
  ASSERT_TRUE(write_starter(folder, "  My \"best\"   <app>  "));
  EXPECT_EQ(files_below(folder).size(), 50u);
  EXPECT_TRUE(read_whole(folder / "AGENTS.md").starts_with("# My \"best\" <app>\n"));
  EXPECT_NE(read_whole(folder / "index.html").find("<title>My &quot;best&quot; &lt;app&gt;</title>"), std::string::npos);
  for (const char* script : {"src/components/AppLayout.tsx", "src/pages/Home.tsx"}) {
    // The title lands in the script as a finished string literal, with the inner quotes escaped,
    // so a quote in the title cannot end the literal early.
    EXPECT_NE(read_whole(folder / script).find("const title = \"My \\\"best\\\" <app>\";"), std::string::npos) << script;
  }
  for (const auto& path : files_below(folder)) {
    EXPECT_EQ(read_whole(folder / path).find("__ORVANE_TITLE"), std::string::npos) << path;
  }
  // Files without a placeholder must match the table byte for byte; filling in the title may not
  // touch them.
  for (const auto& file : starter_files()) {
    if (file.text.find("__ORVANE_TITLE") == std::string_view::npos) {
      EXPECT_EQ(read_whole(folder / std::string(file.path)), file.text) << file.path;
    }
  }
}

TEST_F(StarterFolder, BlankTitleBecomesTheDefault) {
  ASSERT_TRUE(write_starter(folder, "   "));
  EXPECT_TRUE(read_whole(folder / "AGENTS.md").starts_with("# 우리 앱\n"));
  EXPECT_NE(read_whole(folder / "index.html").find("<title>우리 앱</title>"), std::string::npos);
}

TEST_F(StarterFolder, BootstrapWritesWhenOnlyIgnorableEntriesAreThere) {
  for (const char* name : {".git", ".venv", ".orvane", "old-files-3"}) fs::create_directories(folder / name);
  write(folder / ".DS_Store", "x");
  // A real file inside .git lets the test prove that writing the starter leaves existing contents
  // there alone.
  write(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
  const auto wrote = bootstrap(folder, "앱");
  // The result has two layers: the outer one says whether bootstrap worked, the inner bool whether
  // it wrote the starter.
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_TRUE(*wrote);
  EXPECT_TRUE(fs::is_regular_file(folder / "orvane/vite-plugin.ts"));
  EXPECT_EQ(read_whole(folder / ".git" / "HEAD"), "ref: refs/heads/main\n");
}

TEST_F(StarterFolder, BootstrapLeavesAStudentsFolderUntouched) {
  // One entry that is not ignorable is enough to hold back the whole starter.
  write(folder / "notes.txt", "mine");
  const auto wrote = bootstrap(folder, "앱");
  ASSERT_TRUE(wrote) << wrote.error();
  // Declining to write is a success with the value false, not an error.
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(files_below(folder), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read_whole(folder / "notes.txt"), "mine");
}

TEST_F(StarterFolder, BootstrapOfAMissingFolderIsTheListingError) {
  // The folder is not created on demand: it has to be listed first to see whether it holds work,
  // and that fails here with an error naming the path.
  const auto wrote = bootstrap(folder / "missing", "앱");
  ASSERT_FALSE(wrote);
  EXPECT_NE(wrote.error().find("missing"), std::string::npos) << wrote.error();
}

TEST_F(StarterFolder, RefreshOfAFreshStarterChangesNothingTwice) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  for (int round = 1; round <= 2; ++round) {
    const auto changed = refresh_owned(folder);
    ASSERT_TRUE(changed) << changed.error();
    // front() is evaluated only when the check fails, and then the list has at least one entry.
    EXPECT_TRUE(changed->empty()) << "round " << round << ": " << changed->front();
  }
}

TEST_F(StarterFolder, RefreshOutsideAStarterProjectDoesNothing) {
  write(folder / "server/ai.ts", "// the student's own\n");
  fs::create_directories(folder / "orvane/vite-plugin.ts");  // a folder, not the marker file
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->empty());
  EXPECT_EQ(read_whole(folder / "server/ai.ts"), "// the student's own\n");
  // The page frame is not added either, so without the marker file the refresh leaves missing
  // files missing.
  EXPECT_FALSE(fs::exists(folder / "src/components/Page.tsx"));
}

TEST_F(StarterFolder, RefreshRestoresOwnedFilesAndThePageFrame) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  write(folder / "server/ai.ts", "// edited\n");
  fs::remove(folder / "orvane/capture.ts");
  // These bytes are not valid UTF-8. The path is still a regular file, so the folder counts as a
  // starter project, and the marker itself is an owned file that gets replaced.
  write(folder / "orvane/vite-plugin.ts", "\xff\xfe not text");
  fs::remove(folder / "src/components/Page.tsx");
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed) << changed.error();
  // The list follows the order of the refresh: the three owned files first and the page frame
  // last, whatever order they were damaged in.
  EXPECT_EQ(*changed, (std::vector<std::string>{"orvane/capture.ts", "orvane/vite-plugin.ts", "server/ai.ts",
                                                "src/components/Page.tsx"}));
  for (const char* path : {"server/ai.ts", "orvane/capture.ts", "orvane/vite-plugin.ts", "src/components/Page.tsx"}) {
    EXPECT_EQ(read_whole(folder / path), table_text(path)) << path;
  }
  const auto again = refresh_owned(folder);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(StarterFolder, AnEditedPageFrameIsKept) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  write(folder / "src/components/Page.tsx", "export const Page = 1;\n");
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed);
  // The page frame is written only when it is missing. An edited one belongs to the student,
  // unlike an owned file, whose edits are overwritten.
  EXPECT_TRUE(changed->empty());
  EXPECT_EQ(read_whole(folder / "src/components/Page.tsx"), "export const Page = 1;\n");
}

TEST_F(StarterFolder, APageFrameWithoutItsFolderIsAWriteError) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  // The refresh does not create the parent folder of the page frame, so writing it fails.
  // AppLayout.tsx is gone as well, but a missing patch target is passed over.
  fs::remove_all(folder / "src/components");
  const auto changed = refresh_owned(folder);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find("Page.tsx"), std::string::npos) << changed.error();
}

// An old starter (every patch's old text in place of its new one) is patched
// in table order, each file listed once, into the current starter.
TEST_F(StarterFolder, PatchesBringAnOldStarterUpToDateInOrder) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  const auto patches = starter_patches();
  // Index 3 is left out because it concerns the same file as index 4, AGENTS.md; its old text has
  // a test of its own below.
  for (std::size_t i : {0u, 1u, 2u, 4u}) {  // the oldest wording of the guide's section
    const auto& patch = patches[i];
    std::string text = read_whole(folder / std::string(patch.path));
    const auto at = text.find(patch.new_text);
    // Without a match, replace would be called with npos as its position and throw
    // std::out_of_range.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, patch.new_text.size(), patch.old_text);
    write(folder / std::string(patch.path), text);
  }
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed,
            (std::vector<std::string>{"src/components/AppLayout.tsx", "src/index.css", "server/db.ts", "AGENTS.md"}));
  for (const char* path : {"src/components/AppLayout.tsx", "src/index.css", "server/db.ts", "AGENTS.md"}) {
    // The expected text is the filled one: the patches have to work on a file that already carries
    // its title, and must leave that title in place.
    EXPECT_EQ(read_whole(folder / path), fill_title(table_text(path), title_forms("앱"))) << path;
  }
  const auto again = refresh_owned(folder);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(StarterFolder, TheEarlierGuideWordingIsReplacedToo) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  // Index 3 is the first of the two AGENTS.md patches, so this covers the wording that the test
  // above skips.
  const auto& patch = starter_patches()[3];
  std::string text = read_whole(folder / "AGENTS.md");
  text.replace(text.find(patch.new_text), patch.new_text.size(), patch.old_text);
  write(folder / "AGENTS.md", text);
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(read_whole(folder / "AGENTS.md"), fill_title(table_text("AGENTS.md"), title_forms("앱")));
}

TEST_F(StarterFolder, DeletedPatchTargetsAreSkipped) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  // Files the student deleted stay deleted: a patch changes existing text and does not bring a
  // file back, in contrast to owned files and the page frame.
  for (const char* path : {"AGENTS.md", "src/index.css", "server/db.ts"}) fs::remove(folder / path);
  const auto changed = refresh_owned(folder);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->empty());
  EXPECT_FALSE(fs::exists(folder / "AGENTS.md"));
}

// Something other than a file at a name the refresh reads or writes (the
// student's code or the agent can put a folder or a pipe anywhere): the
// refresh answers an error or its changes, never throws, never waits on a
// pipe, and writes only where it would write a file.
TEST_F(StarterFolder, RefreshWithAFolderOrAPipeAtANameItReads) {
  enum class Put { folder, pipe };
  struct Case {
    const char* name;
    const char* path;
    Put put;
    const char* error;  // what the error holds; nullptr: the refresh succeeds
    std::vector<std::string> changed;
    bool becomes_the_file;  // the table's text replaced what was put there
  };
  // What happens depends on the role of the path. At an owned file or the page frame a pipe is
  // replaced by the table's text and listed as changed, while a folder at an owned name is an
  // error. At a patched file there is no text to look for, so folder and pipe alike stay and the
  // refresh succeeds with no changes.
  const std::vector<Case> cases = {
      {"an owned file that is a folder", "server/ai.ts", Put::folder, "server/ai.ts: Is a directory", {}, false},
      {"an owned file that is a pipe", "orvane/capture.ts", Put::pipe, nullptr, {"orvane/capture.ts"}, true},
      {"a patched file that is a folder", "AGENTS.md", Put::folder, nullptr, {}, false},
      {"a patched file that is a pipe", "src/index.css", Put::pipe, nullptr, {}, false},
      {"the page frame as a pipe", "src/components/Page.tsx", Put::pipe, nullptr, {"src/components/Page.tsx"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a fresh starter, so what an earlier case put in place cannot affect
    // the changed list.
    fs::remove_all(folder);
    ASSERT_TRUE(write_starter(folder, "앱"));
    const fs::path path = folder / c.path;
    fs::remove(path);
    // The folder gets a child so that it is not empty, and a plain removal of the directory would
    // fail.
    if (c.put == Put::folder) fs::create_directories(path / "inside");
    else ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    // No process has the other end of the pipe open, so a blocking open for reading would hang the
    // test at this call.
    const auto changed = refresh_owned(folder);
    if (c.error != nullptr) {
      ASSERT_FALSE(changed);
      EXPECT_NE(changed.error().find(c.error), std::string::npos) << changed.error();
    } else {
      ASSERT_TRUE(changed) << changed.error();
      EXPECT_EQ(*changed, c.changed);
    }
    if (c.becomes_the_file) {
      EXPECT_EQ(read_whole(path), table_text(c.path));
    } else {
      // Where nothing was to be replaced, the folder or pipe must still be there as the same kind
      // of entry. The two checks together also catch a path that has vanished.
      EXPECT_EQ(fs::is_directory(path), c.put == Put::folder);
      EXPECT_EQ(fs::is_fifo(path), c.put == Put::pipe);
    }
  }
}

// orvane-cmd starter on a starter whose owned file is a folder answers the
// refresh's error on its line, and on the next run, the folder gone, the
// refreshed file.
TEST_F(StarterFolder, TheStarterCommandAnswersAFolderAtAnOwnedNameAsAnError) {
  ASSERT_TRUE(write_starter(folder, "앱"));
  fs::remove(folder / "server/ai.ts");
  fs::create_directories(folder / "server/ai.ts");
  // The folder already holds a starter, so the command writes none and goes on to the refresh,
  // which meets the folder at server/ai.ts.
  const auto refused = test_support::run_orvane_cmd({"starter", folder.string(), "앱"});
  EXPECT_EQ(refused.code, 1) << refused.error_text;
  ASSERT_EQ(refused.lines.size(), 1u) << refused.output << refused.error_text;
  // Only the start and the end of the line are compared, as the temporary folder's path stands
  // between them.
  EXPECT_TRUE(refused.lines[0].starts_with("ERR: starter: write ")) << refused.lines[0];
  EXPECT_TRUE(refused.lines[0].ends_with("server/ai.ts: Is a directory")) << refused.lines[0];

  fs::remove_all(folder / "server/ai.ts");
  const auto refreshed = test_support::run_orvane_cmd({"starter", folder.string(), "앱"});
  EXPECT_EQ(refreshed.code, 0) << refreshed.error_text;
  // With the folder removed, the owned file is simply missing, so the refresh writes it again and
  // lists it, while written stays false.
  EXPECT_EQ(refreshed.lines, std::vector<std::string>{R"({"written":false,"refreshed":["server/ai.ts"]})"});
}

namespace {

// Whether `path` and what lies below it could be given to `user`.
void give_tree(const fs::path& path, uid_t user, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::directory_iterator(path)) give_tree(entry.path(), user, group);
}

}  // namespace

// A page frame that cannot be opened (no permission) is no missing one: the
// refresh reports it and writes nothing over it. Root opens any file, so as
// root the refresh runs in a child as "nobody", the tree given to it.
TEST_F(StarterFolder, AnUnreadablePageFrameIsReportedAndKept) {
  constexpr uid_t kNobody = 65534;
  ASSERT_TRUE(write_starter(folder, "앱"));
  const fs::path page = folder / "src/components/Page.tsx";
  write(page, "export const Page = 1;\n");
  // Mode 0 shuts out the file's owner too, so the open fails for an ordinary user, and in the root
  // case for the new owner as well.
  ASSERT_EQ(::chmod(page.c_str(), 0), 0);
  const bool root_user = ::geteuid() == 0;
  // The whole temporary root is handed over, not just the activity folder, so the folders above it
  // belong to the child's user too and can be entered.
  if (root_user) give_tree(root, kNobody, kNobody);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, since a process that has given up root may no longer set its
    // group. Exit code 3 keeps a failed switch apart from the 1 that stands for a reported error.
    if (root_user && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    // Runs in the child, which leaves through _exit so that no destructors or exit handlers run
    // there. The fixture's cleanup and the test report stay with the parent.
    const auto changed = refresh_owned(folder);
    if (!changed) std::fprintf(stderr, "refresh: %s\n", changed.error().c_str());
    ::_exit(changed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit; a child ended by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the refresh reports the page it could not open";
  // The parent may itself be an ordinary user, so the file has to be made readable before its
  // content can be compared.
  ASSERT_EQ(::chmod(page.c_str(), 0644), 0);
  EXPECT_EQ(read_whole(page), "export const Page = 1;\n");
}

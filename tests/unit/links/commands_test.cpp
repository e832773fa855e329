// The four linked-file commands through the real dispatcher: the guard,
// linking with its unique names and refusals, the listing, removing, and
// picking through the dialog add-on.
#include <fcntl.h>
#include <sys/stat.h>

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "links/commands.h"
#include "links/store.h"
#include "links_support.h"

namespace orvane::links {
namespace {

using links_test::read_whole;
using links_test::Workspace;
using links_test::write;
namespace fs = std::filesystem;

// Members are built in this order and destroyed in reverse, so the workspace exists before the app
// does and outlives it. Each test declares its own instance, which keeps one test's links out of
// another's listing.
struct Commands {
  Workspace workspace;
  test_support::HeadlessApp test = test_support::headless_app();

  // Sends one command through the dispatcher and parses its answer. A refusal is recorded as a
  // non-fatal failure and comes back as a null json, so tests that expect an error go to
  // test_support::call directly.
  json call(const std::string& command, json arguments) {
    // Overwrites whatever `dir` the caller passed: this helper can only address the activity
    // folder.
    arguments["dir"] = workspace.activity().string();
    auto answer = test_support::call(test.app, command, std::move(arguments));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  json add(const std::vector<std::string>& paths) { return call("links_add", {{"paths", paths}}); }
  // Creates the file outside the workspace and returns its full path, the form links_add takes. A
  // second call with the same arguments writes the same bytes again, so it can also serve just to
  // spell the path.
  std::string file(const std::string& relative, const std::string& content = "x") {
    write(workspace.outside / relative, content);
    return (workspace.outside / relative).string();
  }
};

// Keeps the order of the listing, since the tests compare whole sequences. The answer is const
// here, so `files` has to be present: the const operator[] of nlohmann::json does not add a
// missing key.
std::vector<std::string> names_of(const json& answer) {
  std::vector<std::string> names;
  for (const json& file : answer["files"]) names.push_back(file["name"]);
  return names;
}

TEST(LinksCommands, GuardRefusesFoldersOutsideTheWorkspace) {
  Commands commands;
  for (const char* command : {"links_list", "links_add", "links_remove", "links_pick"}) {
    // One object holds the fields of all four commands, so a refusal comes from `dir` and not from
    // an absent argument.
    json arguments = {{"dir", commands.workspace.outside.string()}, {"paths", json::array()}, {"name", "a"}};
    auto answer = test_support::call(commands.test.app, command, arguments);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "작업 폴더가 아니에요") << command;
    // Lying below the workspace is not enough. Nothing creates this folder, and a path that does
    // not exist gets the same refusal as one outside.
    arguments["dir"] = (commands.workspace.folders.workspace / "missing").string();
    answer = test_support::call(commands.test.app, command, arguments);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "작업 폴더가 아니에요") << command;
  }
  // links_pick has to check the folder before it opens its dialog, not after the user has chosen
  // files.
  EXPECT_TRUE(commands.test.platform->dialogs().empty()) << "no dialog for a refused folder";
  // The workspace folder itself passes.
  auto answer = test_support::call(commands.test.app, "links_list",
                                      {{"dir", commands.workspace.folders.workspace.string()}});
  EXPECT_TRUE(answer) << answer.error();
}

TEST(LinksCommands, UniqueNames) {
  Commands commands;
  // The order of the paths decides who keeps the plain name: the first report.xlsx does, the
  // second becomes report (2).xlsx and the third report (3).xlsx.
  const json answer = commands.add({
      commands.file("one/report.xlsx"), commands.file("two/report.xlsx"), commands.file("three/report.xlsx"),
      commands.file("one/.env"), commands.file("two/.env"),
      commands.file("one/archive.tar.gz"), commands.file("two/archive.tar.gz"),
      commands.file("one/Report.xlsx"),
  });
  // The number goes before the last extension only, hence archive.tar (2).gz. The leading dot of
  // .env starts no extension, so its number goes at the end. Names are compared with case, which
  // leaves Report.xlsx free beside report.xlsx.
  EXPECT_EQ(answer["added"], json({"report.xlsx", "report (2).xlsx", "report (3).xlsx", ".env", ".env (2)",
                                   "archive.tar.gz", "archive.tar (2).gz", "Report.xlsx"}));
  EXPECT_EQ(answer["skipped"], json::array());
  EXPECT_EQ(names_of(answer), answer["added"].get<std::vector<std::string>>());
}

TEST(LinksCommands, SamePathLinksOnce) {
  Commands commands;
  const std::string path = commands.file("a/data.csv", "a,b\n");
  // The repeated path is answered once per request item, so `added` has two names while `files`
  // has one entry. A link is identified by its path, and no (2) is made for it.
  json answer = commands.add({path, path});
  EXPECT_EQ(answer["added"], json({"data.csv", "data.csv"}));
  ASSERT_EQ(answer["files"].size(), 1u);
  // Read from the store before the second request, so that the two added_at values can be
  // compared.
  const auto first = load(commands.workspace.activity()).value();
  answer = commands.add({path});
  EXPECT_EQ(answer["added"], json({"data.csv"}));
  const auto again = load(commands.workspace.activity()).value();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].added_at, first[0].added_at) << "the existing entry keeps its time";
}

TEST(LinksCommands, DecomposedHangulNamesAreComposed) {
  Commands commands;
  // Six conjoining jamo, two groups of leading consonant, vowel and trailing consonant, which
  // compose to two syllables. The escapes keep an editor from composing them unnoticed.
  const std::string decomposed = "\u1109\u1165\u11BC\u110C\u1165\u11A8.xlsx";  // 성적.xlsx as jamo
  const json answer = commands.add({commands.file("a/" + decomposed), commands.file("b/성적.xlsx")});
  // Composition has to come before the uniqueness check. The jamo name becomes 성적.xlsx first, so
  // the second file collides with it and gets (2); compared as raw bytes the two names would
  // differ and look alike on screen.
  EXPECT_EQ(answer["added"], json({"성적.xlsx", "성적 (2).xlsx"}));
}

TEST(LinksCommands, RefusedPaths) {
  Commands commands;
  fs::create_directories(commands.workspace.outside / "folder");
  const std::string gone = commands.file("gone.txt");
  // Each refused path gives one message and does not stop the rest. A relative path, the root and
  // a path ending in `..` are refused for their form, before the question of whether a file is
  // there.
  const json answer = commands.add({"rel/p", "/", "/tmp/..", (commands.workspace.outside / "folder").string(),
                                    (commands.workspace.outside / "folder/").string(),
                                    (commands.workspace.outside / "nothing.txt").string(), "/dev/null"});
  EXPECT_EQ(answer["added"], json::array());
  // The prefix is the whole given text when the form is refused, otherwise the last component,
  // also for `folder/` with its trailing slash. /dev/null exists but is no regular file, so it
  // counts as not found.
  EXPECT_EQ(answer["skipped"], json({"rel/p: 파일 위치를 알 수 없어요", "/: 파일 위치를 알 수 없어요",
                                     "/tmp/..: 파일 위치를 알 수 없어요",
                                     "folder: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)",
                                     "folder: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)",
                                     "nothing.txt: 파일을 찾을 수 없어요", "null: 파일을 찾을 수 없어요"}));
  EXPECT_TRUE(fs::exists(store_path(commands.workspace.activity()))) << "written even though nothing changed";
}

TEST(LinksCommands, ListingOfPresentAndMissingFiles) {
  Commands commands;
  const std::string sheet = commands.file("grades.xlsx", "PK");
  const std::string text = commands.file("README", "hello");
  const std::string later_folder = commands.file("later");
  const std::string deleted = commands.file("deleted.png");
  commands.add({sheet, text, later_folder, deleted});
  // One path turns into a folder and another disappears after linking. The listing has to look at
  // the disk again instead of relying on what was true when the link was made.
  fs::remove(later_folder);
  fs::create_directories(later_folder);
  fs::remove(deleted);
  // UTIME_OMIT leaves the access time alone. The modification time of 1700000000 s and 987654321
  // ns is listed as 1700000000987: milliseconds, with the remainder cut off and not rounded.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sheet.c_str(), times, 0), 0);

  const json listing = commands.call("links_list", json::object());
  ASSERT_EQ(listing["files"].size(), 4u);
  // Comparing the dumped text also fixes the number types, which json equality would let pass as 2
  // == 2.0. The kind comes from the extension, as the two bytes "PK" are no workbook.
  EXPECT_EQ(listing["files"][0].dump(),
            json({{"exists", true}, {"kind", "sheet"}, {"modified", 1700000000987ull}, {"name", "grades.xlsx"},
                  {"path", sheet}, {"size", 2}})
                .dump());
  EXPECT_EQ(listing["files"][1]["kind"], "text");
  // A folder at the linked path is reported just like a deleted file. Size and modified are null
  // rather than 0, so they cannot be mistaken for real values.
  for (int index : {2, 3}) {
    const json& file = listing["files"][index];
    EXPECT_EQ(file["exists"], false);
    EXPECT_EQ(file["kind"], "missing");
    EXPECT_TRUE(file["size"].is_null());
    EXPECT_TRUE(file["modified"].is_null());
  }
  // Linking the vanished paths again is refused; the old entries stay.
  const json again = commands.add({later_folder, deleted});
  EXPECT_EQ(again["skipped"], json({"later: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)",
                                    "deleted.png: 파일을 찾을 수 없어요"}));
  EXPECT_EQ(again["files"].size(), 4u);
}

TEST(LinksCommands, KeysInByteOrder) {
  Commands commands;
  auto answer = test_support::call(commands.test.app, "links_add",
                                      {{"dir", commands.workspace.activity().string()},
                                       {"paths", {commands.file("a.txt")}}});
  ASSERT_TRUE(answer);
  // Checked on the raw text, because parsing would lose the order of the keys. The modified time
  // differs from run to run, so only the parts before and after it are compared.
  EXPECT_TRUE(answer->starts_with(R"({"added":["a.txt"],"files":[{"exists":true,"kind":"text","modified":)"))
      << *answer;
  EXPECT_TRUE(answer->ends_with(R"(,"name":"a.txt","path":")" + commands.file("a.txt") + R"(","size":1}],"skipped":[]})"))
      << *answer;
}

TEST(LinksCommands, Remove) {
  Commands commands;
  commands.add({commands.file("a/x.txt"), commands.file("b/x.txt"), commands.file("Y.txt")});
  // The store holds x.txt, x (2).txt and Y.txt. Removal goes by the unique name, so only the file
  // from folder b leaves the list.
  json answer = commands.call("links_remove", {{"name", "x (2).txt"}});
  EXPECT_EQ(names_of(answer), (std::vector<std::string>{"x.txt", "Y.txt"}));
  // An unknown name is no error: the command succeeds and answers the unchanged list. Matching
  // here is exact, unlike find(), which trims blanks and folds case.
  answer = commands.call("links_remove", {{"name", "y.txt"}});
  EXPECT_EQ(names_of(answer), (std::vector<std::string>{"x.txt", "Y.txt"})) << "case counts";
  answer = commands.call("links_remove", {{"name", " x.txt"}});
  EXPECT_EQ(names_of(answer).size(), 2u) << "no trimming";
  EXPECT_FALSE(answer.contains("added"));
}

TEST(LinksCommands, InvalidStoreListsEmptyThenIsReplacedAndKept) {
  Commands commands;
  const fs::path store = store_path(commands.workspace.activity());
  // This is well-formed JSON of the expected outline, so the refusal has to come from checking the
  // entry's values and not from the parser.
  const std::string bad = R"({"files":[{"name":"old.txt","path":"/old.txt","addedAt":1.5}]})";
  write(store, bad);
  EXPECT_EQ(commands.call("links_list", json::object())["files"], json::array());
  // Listing must not repair or move the store; only a command that writes does that.
  EXPECT_EQ(read_whole(store), bad);
  const json answer = commands.add({commands.file("new.txt")});
  EXPECT_EQ(names_of(answer), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(read_whole(fs::path(store.string() + ".bad")), bad);
}

// A store that can never be the list is no empty list: the listing answers
// an error naming it, and the next link keeps it aside before writing.
TEST(LinksCommands, AStoreThatCannotBeUsedAnswersAnErrorThenIsKeptAside) {
  // `plant` puts the obstacle at the store's path, and `kept` is the file type expected there
  // after the listing and at the .bad path after the next link.
  struct Case {
    const char* name;
    void (*plant)(const fs::path& store);
    fs::file_type kept;
  };
  const Case cases[] = {
      {"17 MiB",
       [](const fs::path& store) {
         // The list itself is valid and trailing spaces are legal JSON, so only the size of 17 <<
         // 20 = 17825792 bytes can make the store unusable.
         std::string text = R"({"files":[{"name":"old.txt","path":"/old.txt"}]})";
         text.resize(std::size_t{17} << 20, ' ');
         write(store, text);
       },
       fs::file_type::regular},
      {"a folder", [](const fs::path& store) { write(store / "inner", "x"); }, fs::file_type::directory},
      {"a FIFO",
       [](const fs::path& store) {
         // mkfifo creates no parent folders, so they have to exist first. Nobody writes to this
         // FIFO, and a plain blocking open for reading would hang the test.
         fs::create_directories(store.parent_path());
         ASSERT_EQ(::mkfifo(store.c_str(), 0644), 0);
       },
       fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    Commands commands;
    const fs::path store = store_path(commands.workspace.activity());
    c.plant(store);
    const auto listed = test_support::call(commands.test.app, "links_list",
                                           {{"dir", commands.workspace.activity().string()}});
    ASSERT_FALSE(listed) << c.name << ": " << *listed;
    EXPECT_NE(listed.error().find(store.string()), std::string::npos) << c.name << ": " << listed.error();
    // symlink_status asks for the type of the entry without opening it, which matters for the
    // FIFO. The failed listing must have left the obstacle in place.
    EXPECT_EQ(fs::symlink_status(store).type(), c.kept) << c.name;
    const json answer = commands.add({commands.file("new.txt")});
    EXPECT_EQ(names_of(answer), std::vector<std::string>{"new.txt"}) << c.name;
    // The type at the .bad path equals the planted one, so a folder or FIFO is kept as such and
    // not replaced by a copied regular file.
    EXPECT_EQ(fs::symlink_status(fs::path(store.string() + ".bad")).type(), c.kept) << c.name;
  }
}

TEST(LinksCommands, PickLinksTheChosenFilesAndACancelStillWrites) {
  Commands commands;
  const fs::path store = store_path(commands.workspace.activity());
  // An empty answer is how the test platform plays a cancelled dialog. The command then succeeds
  // with empty lists and still creates the store.
  commands.test.platform->set_dialog_answer({});
  json answer = commands.call("links_pick", json::object());
  EXPECT_EQ(answer["added"], json::array());
  EXPECT_EQ(answer["skipped"], json::array());
  EXPECT_TRUE(fs::exists(store));
  ASSERT_EQ(commands.test.platform->dialogs().size(), 1u);
  EXPECT_EQ(commands.test.platform->dialogs()[0].title, "가져올 파일 선택");
  EXPECT_TRUE(commands.test.platform->dialogs()[0].multiple);

  // Paths from the dialog pass the same checks as those of links_add: the relative one is skipped
  // with the same message while the other is linked.
  commands.test.platform->set_dialog_answer({commands.file("p/q.pdf"), "relative.txt"});
  answer = commands.call("links_pick", json::object());
  EXPECT_EQ(answer["added"], json({"q.pdf"}));
  EXPECT_EQ(answer["skipped"], json({"relative.txt: 파일 위치를 알 수 없어요"}));
  EXPECT_EQ(answer["files"][0]["kind"], "document");
}

TEST(LinksCommands, WriteFailureAnswersTheSystemsMessageAlone) {
  Commands commands;
  // A file where the folder .orvane belongs: the store cannot be written.
  write(commands.workspace.activity() / ".orvane", "not a folder");
  const std::string path = commands.file("a.txt");
  for (const char* command : {"links_add", "links_remove", "links_pick"}) {
    // Only links_pick reads this. It is set in each round so that the three commands can share one
    // loop and one argument object.
    commands.test.platform->set_dialog_answer({path});
    auto answer = test_support::call(commands.test.app, command,
                                        {{"dir", commands.workspace.activity().string()},
                                         {"paths", {path}},
                                         {"name", "a.txt"}});
    ASSERT_FALSE(answer) << command;
    // Opening a path below a regular file fails with ENOTDIR, which is 20 on Linux. The answer is
    // that text alone, without the path or the command in front.
    EXPECT_EQ(answer.error(), "Not a directory (os error 20)") << command;
  }
}

}  // namespace
}  // namespace orvane::links

// The two linked-file tools through the agent's dispatcher in the real
// harness: files linked with `call links_add`, then `tool linked_files` and
// `tool copy_linked_file` as a run would call them.
#include "support/orvane_cmd.h"
#include "activity/snapshot.h"
#include "agent/recording_host.h"
#include "agent/tools/dispatch.h"
#include "links/commands.h"
#include "links/store.h"
#include "links_support.h"
#include "support/undo_manifest.h"
#include "util/json.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::in_cp949;
using links_test::read_whole;
using links_test::Workspace;
using links_test::write;
using test_support::run_orvane_cmd;
namespace fs = std::filesystem;

// Runs the linked-file tools end to end in a temporary workspace. Harnessed first links files from
// the outside folder into the activity folder, then runs a tool against that same folder and
// returns the single JSON line it prints; a tool finds a file by its linked name, so linking has
// to come first. The first two tests compare that line with exact texts and with the files left on
// disk. The last one skips the command and hands tool calls to agent::dispatch, where the picture
// message can be inspected directly.
struct Harnessed : Workspace {
  std::string dir() const { return activity().string(); }
  void link(const std::vector<fs::path>& paths) {
    json texts = json::array();
    for (const fs::path& path : paths) texts.push_back(path.string());
    auto run = run_orvane_cmd({"call", "links_add", json({{"dir", dir()}, {"paths", texts}}).dump()});
    ASSERT_EQ(run.code, 0) << run.error_text;
  }
  json tool(const std::string& name, const json& arguments, std::vector<std::string> options = {}) {
    // Extra options come after `--dir`, which is how a test adds `--undo <folder>` or
    // `--no-images` to one call without touching the JSON arguments.
    std::vector<std::string> words = {"tool", name, arguments.dump(), "--dir", dir()};
    words.insert(words.end(), options.begin(), options.end());
    auto run = run_orvane_cmd(words);
    EXPECT_EQ(run.lines.size(), 1u) << run.error_text;
    // Leaves before lines[0] could be read from an empty vector; the failure itself is already
    // recorded by the line above.
    if (run.lines.size() != 1) return json::object();
    json line = json::parse(run.lines[0]);
    // The exit code has to agree with the answer, 0 for "ok": true and 1 for false, so each tool
    // call in these tests checks this too.
    EXPECT_EQ(run.code, line["ok"].get<bool>() ? 0 : 1);
    return line;
  }
};

TEST(ToolCmd, LinkedFilesListsAndReads) {
  Harnessed harness;
  std::string csv = "이름,점수\r\n";
  for (int row = 1; row <= 150; ++row) csv += "학생" + std::to_string(row) + "," + std::to_string(row) + "\r\n";
  write(harness.outside / "성적.csv", in_cp949(csv));
  // A little-endian UTF-16 byte order mark and two letters of two bytes each: 6 bytes. The length
  // is given because the text holds zero bytes, at which a plain C string would end.
  write(harness.outside / "wide.txt", std::string("\xFF\xFE" "o\0k\0", 6));
  // One line without a break, a single byte longer than 8 MiB. Reading stops before its end, so
  // the total can only be given as "1+" lines.
  write(harness.outside / "big.log", std::string(8 * 1024 * 1024, 'x') + "y");
  write(harness.outside / "pic.png", "\x89PNG");
  // One byte over 3,500,000. Divided by 1,048,576 that is about 3.34, shown as "3.3 MB" in the
  // refusal below.
  write(harness.outside / "huge.png", std::string(3'500'001, 'p'));
  write(harness.outside / "gone.txt", "bye");
  fs::copy_file(fixture("report.pdf"), harness.outside / "report.pdf");
  harness.link({harness.outside / "성적.csv", harness.outside / "wide.txt", harness.outside / "big.log",
                harness.outside / "pic.png", harness.outside / "huge.png", harness.outside / "gone.txt",
                harness.outside / "report.pdf"});
  // Moved only after linking, so the link is still stored while its path leads nowhere; the
  // listing must keep the entry and mark it MISSING.
  fs::rename(harness.outside / "gone.txt", harness.outside / "moved.txt");

  const json list = harness.tool("linked_files", json::object());
  EXPECT_TRUE(list["ok"].get<bool>());
  EXPECT_NE(list["text"].get<std::string>().find("- gone.txt \u2014 MISSING: no longer at "), std::string::npos);
  EXPECT_NE(list["text"].get<std::string>().find("- 성적.csv \u2014 CSV text, "), std::string::npos);

  const std::string korean = harness.tool("linked_files", {{"name", "성적.csv"}})["text"];
  // Line numbers are right-aligned to five places, and the file's "\r\n" comes out as a plain
  // "\n".
  EXPECT_NE(korean.find(", in CP949 (copy_linked_file makes it UTF-8):\n    1| 이름,점수\n"), std::string::npos);
  EXPECT_TRUE(korean.ends_with("(lines 1\u2013100 of 151; offset/limit for others)\n")) << korean;
  EXPECT_EQ(harness.tool("linked_files", {{"name", "wide.txt"}})["text"],
            "「wide.txt」 \u2014 text, 6 B, in UTF-16 (copy_linked_file makes it UTF-8):\n    1| ok\n");
  const std::string big = harness.tool("linked_files", {{"name", "big.log"}})["text"];
  EXPECT_NE(big.find(", only its first 8.0 MB read:\n"), std::string::npos);
  EXPECT_TRUE(big.ends_with(" of 1+; offset/limit for others)\n"));

  const json picture = harness.tool("linked_files", {{"name", "pic.png"}});
  EXPECT_EQ(picture["text"], "「pic.png」 (PNG, 4 B) follows as a picture.");
  EXPECT_EQ(picture["image"], "data:image/png;base64,iVBORw==");
  // The same file that was just shown is refused once pictures are switched off.
  EXPECT_FALSE(harness.tool("linked_files", {{"name", "pic.png"}}, {"--no-images"})["ok"].get<bool>());
  const json huge = harness.tool("linked_files", {{"name", "huge.png"}});
  EXPECT_FALSE(huge["ok"].get<bool>());
  EXPECT_TRUE(huge["text"].get<std::string>().starts_with("「huge.png」 is too large to look at (3.3 MB"));
  EXPECT_FALSE(huge.contains("image"));

  const json pdf = harness.tool("linked_files", {{"name", "report.pdf"}});
  EXPECT_TRUE(pdf["text"].get<std::string>().starts_with("「report.pdf」 \u2014 PDF document, ")) << pdf.dump();
  // A second reading has to give the identical answer, and the count below shows that it added no
  // further cache entry.
  EXPECT_EQ(harness.tool("linked_files", {{"name", "report.pdf"}}), pdf);
  std::size_t cached = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(harness.activity() / ".orvane/link-text")) ++cached;
  // One entry, although CSV, plain text and PDF files were all read above: reading the first two
  // leaves nothing in this folder.
  EXPECT_EQ(cached, 1u);
}

TEST(ToolCmd, CopyLinkedFile) {
  Harnessed harness;
  // The 점수 column holds plain numbers and the last 메모 cell is empty, so the JSON below must give
  // 90 without quotes and "" rather than null or a missing key.
  write(harness.outside / "성적.csv", in_cp949("이름,점수,메모\r\n김,90,\r\n"));
  fs::copy_file(fixture("grades.xlsx"), harness.outside / "grades.xlsx");
  harness.link({harness.outside / "성적.csv", harness.outside / "grades.xlsx"});
  // The three successful copies share this folder, so their records gather in one manifest, which
  // is read at the end.
  const fs::path undo = harness.activity() / ".orvane/undo/42";

  const json to_json = harness.tool("copy_linked_file", {{"name", "성적.csv"}, {"to", "data/x.json"}}, {"--undo", undo.string()});
  EXPECT_TRUE(to_json["ok"].get<bool>()) << to_json.dump();
  const std::string summary = to_json["text"];
  EXPECT_NE(summary.find("keyed by its header (이름, 점수, 메모); columns of plain numbers as numbers, the rest as text, from CP949). Server code imports it as data: import rows from \"../data/x.json\""),
            std::string::npos)
      << summary;
  EXPECT_EQ(read_whole(harness.activity() / "data/x.json"), "[\n  { \"이름\": \"김\", \"점수\": 90, \"메모\": \"\" }\n]\n");

  // A target ending in "/" names a folder: the copy keeps its linked name and, as the next lines
  // check, its exact bytes.
  const json book = harness.tool("copy_linked_file", {{"name", "grades.xlsx"}, {"to", "data/"}}, {"--undo", undo.string()});
  EXPECT_TRUE(book["ok"].get<bool>()) << book.dump();
  EXPECT_EQ(read_whole(harness.activity() / "data/grades.xlsx"), read_whole(fixture("grades.xlsx")));

  EXPECT_FALSE(harness.tool("copy_linked_file", {{"name", "성적.csv"}, {"to", ".orvane/x.json"}})["ok"].get<bool>());
  EXPECT_FALSE(harness.tool("copy_linked_file", {{"name", "성적.csv"}, {"to", ".orvane"}})["ok"].get<bool>());
  // Only the name `.orvane` itself is closed to copies. `.orvanex` merely starts with the same
  // letters, so comparing text prefixes instead of whole path parts would wrongly refuse it.
  EXPECT_TRUE(harness.tool("copy_linked_file", {{"name", "성적.csv"}, {"to", ".orvanex/a.txt"}}, {"--undo", undo.string()})["ok"].get<bool>());

  std::vector<Link> links = load(harness.activity()).value();
  // Written straight into the store, past links_add, to show that the copy checks the stored name
  // itself before using it as a file name.
  links[0].name = "../../x";
  ASSERT_TRUE(save(harness.activity(), links));
  const json forged = harness.tool("copy_linked_file", {{"name", "../../x"}, {"to", "data/"}});
  EXPECT_FALSE(forged["ok"].get<bool>());
  EXPECT_TRUE(forged["text"].get<std::string>().starts_with("the linked name 「../../x」")) << forged.dump();
  // Joined to `data/`, "../../x" would land beside the activity folder; joined to the activity
  // folder itself, one level higher. Both places are looked at.
  EXPECT_FALSE(fs::exists(harness.activity().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(harness.activity().parent_path().parent_path() / "x"));

  std::vector<std::string> recorded;
  for (const auto& entry : test_support::undo_manifest(undo).files) recorded.push_back(entry.path);
  // Paths are relative to the activity folder and stand in the order of the calls. The refused
  // copies ran without `--undo`.
  EXPECT_EQ(recorded, (std::vector<std::string>{"data/x.json", "data/grades.xlsx", ".orvanex/a.txt"}));
}

// In process: the picture reaches the model as one user message after the
// tool's text; a failed reading carries none.
TEST(ToolDispatch, PictureBecomesAnImageMessage) {
  Workspace workspace;
  write(workspace.outside / "pic.gif", "GIF8");
  auto answer = added(workspace.activity(), {(workspace.outside / "pic.gif").string()});
  ASSERT_TRUE(answer) << answer.error();
  agent::RecordingHost host;
  agent::CallEnv env;
  env.folder = workspace.activity();
  env.images = true;
  auto result = agent::dispatch(host, agent::ToolCall{"c1", "linked_files", R"({"name":"pic.gif"})"}, env, 1);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "「pic.gif」 (GIF, 4 B) follows as a picture.");
  ASSERT_TRUE(result.image);
  EXPECT_EQ(*result.image,
            json({{"role", "user"},
                  {"content", json::array({json{{"type", "text"}, {"text", "[Orvane] 「pic.gif」 (GIF, 4 B) follows as a picture."}},
                                           json{{"type", "image_url"}, {"image_url", {{"url", "data:image/gif;base64,R0lGOA=="}}}}})}}));
  // The same call in the same environment with just this flag changed, so the flag alone accounts
  // for the refusal.
  env.images = false;
  result = agent::dispatch(host, agent::ToolCall{"c2", "linked_files", R"({"name":"pic.gif"})"}, env, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.image);
  // Arguments that are JSON but no object list the files.
  result = agent::dispatch(host, agent::ToolCall{"c3", "linked_files", "[1]"}, env, 1);
  // Pictures are still switched off here; listing a picture needs no picture to be sent.
  EXPECT_TRUE(result.ok);
  EXPECT_NE(result.text.find("- pic.gif \u2014 GIF image, 4 B\n"), std::string::npos) << result.text;
}

}  // namespace
}  // namespace orvane::links

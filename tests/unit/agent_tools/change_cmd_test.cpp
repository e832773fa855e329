// The writing, editing, patching and searching tools through `orvane-cmd
// tool`, as a child process, the way the agent runs them.
#include <map>

#include <gtest/gtest.h>

#include "support/orvane_cmd.h"

#include "change_support.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string text;
};

// Runs each (tool, arguments) pair in one orvane-cmd process.
std::vector<Answer> run_tools(const Activity& activity, const std::vector<std::pair<std::string, json>>& calls) {
  std::vector<std::string> words;
  for (const auto& [name, arguments] : calls) {
    words.insert(words.end(), {"tool", name, arguments.dump(), "--dir", activity.folder().string(), "--undo",
                               (activity / ".orvane/undo/7").string()});
  }
  const auto run = test_support::run_orvane_cmd(words);
  std::vector<Answer> answers;
  for (const auto& text : run.lines) {
    auto line = parse_json(text);
    EXPECT_TRUE(line) << text;
    if (line) answers.push_back({line->value("ok", false), line->value("text", "")});
  }
  EXPECT_EQ(answers.size(), calls.size()) << run.error_text;
  return answers;
}

TEST(OrvaneCmdTools2, EditKeepsCrlfAndStrayBytes) {
  Activity activity;
  activity.write("quote.ts", "const title = \u201cHello\u201d;\r\nconst next = 1;\r\n");
  activity.write("legacy.txt", "caf\xe9 menu\nprice = 1\n");
  const auto answers = run_tools(
      activity, {{"edit_file", {{"path", "quote.ts"}, {"old_string", "const title = \"Hello\";\nconst next"},
                                {"new_string", "const title = \"Bye\";\nconst later"}}},
                 {"edit_file", {{"path", "legacy.txt"}, {"old_string", "price = 1"}, {"new_string", "price = 2"}}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok) << answers[0].text;
  EXPECT_EQ(read_whole(activity / "quote.ts"), "const title = \"Bye\";\r\nconst later = 1;\r\n");
  EXPECT_TRUE(answers[1].ok) << answers[1].text;
  EXPECT_EQ(read_whole(activity / "legacy.txt"), "caf\xe9 menu\nprice = 2\n");
}

TEST(OrvaneCmdTools2, SearchRefusesBadPatternsAndFoldsExtensionCase) {
  Activity activity;
  activity.write("src/Page.tsx", "export default function Page() {}\n");
  const auto answers = run_tools(activity, {{"search_files", {{"pattern", "a(b"}}},
                                            {"search_files", {{"pattern", "function"}, {"glob", "*.TSX"}}},
                                            {"search_files", {{"pattern", "function"}, {"glob", 5}}}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_TRUE(answers[0].text.starts_with("bad pattern: ")) << answers[0].text;
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(answers[1].text, "src/Page.tsx:1: export default function Page() {}");
  EXPECT_EQ(answers[2].text, answers[1].text) << "a glob that is not a string filters nothing";
}

TEST(OrvaneCmdTools2, PatchFailingPartWayChangesNothing) {
  Activity activity;
  activity.write("a.txt", "a1\na2\n");
  activity.write("b.txt", "b1\nb2\nb3\n");
  activity.write("f", "a file where a folder would go\n");
  const auto before = agent_tools_test::tree_hashes(activity);
  const auto answers = run_tools(
      activity,
      {{"apply_patch",
        {{"patch",
          "*** Begin Patch\n*** Update File: a.txt\n@@\n-a1\n+A1\n*** Delete File: b.txt\n"
          "*** Add File: new/c.txt\n+c\n*** Add File: f/x.txt\n+x\n*** End Patch"}}},
       {"apply_patch",
        {{"patch",
          "*** Update File: a.txt\n@@\n-a1\n+A1\n*** Add File: d.txt\n+d\n*** Update File: b.txt\n@@\n-b1\n+B1\n"
          "@@\n b2\n+later\n@@\n-b9 nowhere\n-second\n-third\n-fourth\n-fifth\n"}}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].text,
            "f/x.txt: Not a directory\napply_patch: nothing was applied; every file is as it was before the patch.");
  EXPECT_EQ(agent_tools_test::tree_hashes(activity), before);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].text,
            "b.txt: apply_patch: hunk 3 does not match the file (copy the context lines exactly from read_file):\n"
            "  b9 nowhere\n  second\n  third\n  fourth");
  EXPECT_EQ(agent_tools_test::tree_hashes(activity), before);
}

}  // namespace
}  // namespace orvane

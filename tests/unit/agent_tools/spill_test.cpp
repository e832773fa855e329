// Long tool results held to the model's and the page's sizes, spilled into
// the activity folder's tool-output store, on real folders.
#include "agent/tools/spill.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "agent/clip.h"
#include "agent/tools/undo.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

// Checks agent::bounded, which holds a long tool result to one size for the model and a smaller
// one for display. A text over the model's limit is also written whole to a file under
// .orvane/tool-output, and both shortened texts end with a notice naming it. The tests cover the
// limit itself, the notice, the file's name, the number of files kept, and a folder that cannot be
// made. They read the store back through spilled, on a new Activity per case so that counts of
// files hold.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The error code keeps a missing folder from throwing, so it gives an empty list. Directory order
// is unspecified; callers check for a single file or compare names as a set.
std::vector<fs::path> spilled(const Activity& activity) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(activity / ".orvane/tool-output", error)) files.push_back(entry.path());
  return files;
}

// The count is part of the text, so a test that uses this has to pass exactly 16001 characters.
const std::string kNoticeStart = "\n[16001 characters in all; this is the beginning and the end. The whole output is in ";

TEST(Bounded, InlineUpToTheLimitInCharacters) {
  struct Case {
    std::string name;
    std::string text;
  };
  // The last row shows that characters are counted, not bytes: 48,000 bytes still stay inline.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"10,000 characters", repeat("a", 10000)},
      {"exactly 16,000", repeat("b", 16000)},
      {"16,000 of a three-byte script (48,000 bytes)", repeat("한", 16000)},
  };
  for (const auto& c : cases) {
    Activity activity;
    const auto held = agent::bounded(activity.folder(), "run_command", c.text);
    EXPECT_EQ(held.model, c.text) << c.name;
    // The display text is cut at 6000 even when the model gets everything, and then carries no
    // notice.
    EXPECT_EQ(held.display, agent::clip(c.text, 6000)) << c.name;
    EXPECT_EQ(held.display.find("characters in all"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(activity / ".orvane/tool-output")) << c.name << ": nothing is written";
  }
}

TEST(Bounded, OneCharacterMoreIsSpilledWhole) {
  Activity activity;
  // 1600 times ten digits and one more character make 16,001, the smallest size that spills; in
  // bytes it is 16,003.
  const std::string text = repeat("0123456789", 1600) + "한";
  const auto held = agent::bounded(activity.folder(), "run_command", text);
  const auto files = spilled(activity);
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.ends_with("-run_command.txt")) << name;
  EXPECT_GT(agent::stamp_of(files[0]), 0u) << name;
  EXPECT_EQ(read_whole(files[0]), text);

  const std::string notice = kNoticeStart + ".orvane/tool-output/" + name + " — read_file it (offset/limit) for the rest]";
  // The notice comes on top of the clipped text, so the result is longer than the 16,000 it was
  // clipped to.
  EXPECT_EQ(held.model, agent::clip(text, 16000) + notice);
  EXPECT_EQ(held.display, agent::clip(text, 6000) + notice);
}

TEST(Bounded, AFolderGivenThroughALinkIsNamedRelatively) {
  Activity activity;
  // The notice has to name the file relative to the activity folder even when that folder is given
  // by another path.
  const fs::path link = activity.root() / "linked";
  fs::create_directory_symlink(activity.folder(), link);
  const auto held = agent::bounded(link, "run_command", std::string(16001, 'x'));
  const auto files = spilled(activity);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(held.model.ends_with(kNoticeStart + ".orvane/tool-output/" + files[0].filename().string() +
                                   " — read_file it (offset/limit) for the rest]"))
      << held.model.substr(16000);
}

TEST(Bounded, ToolNamesAreMadeSafeForFileNames) {
  struct Case {
    std::string name;
    std::string tool;
    std::string suffix;
  };
  // Replacement goes byte by byte: the two characters of "도구" take three bytes each and become six
  // underscores. A name of 100 letters is cut to 64.
  const std::vector<Case> cases = {
      {"plain", "type_check", "-type_check.txt"},
      {"separators and dots", "../../etc/x y", "-______etc_x_y.txt"},
      {"non-ASCII", "도구", "-______.txt"},
      {"empty", "", "-.txt"},
      {"long", std::string(100, 'n'), "-" + std::string(64, 'n') + ".txt"},
  };
  for (const auto& c : cases) {
    Activity activity;
    agent::bounded(activity.folder(), c.tool, std::string(16001, 'x'));
    const auto files = spilled(activity);
    ASSERT_EQ(files.size(), 1u) << c.name;
    // With its separators replaced, "../../etc/x y" cannot lead the file out of the store.
    EXPECT_EQ(files[0].parent_path(), activity / ".orvane/tool-output") << c.name;
    EXPECT_TRUE(files[0].filename().string().ends_with(c.suffix)) << c.name << ": " << files[0];
  }
}

TEST(Bounded, KeepsTheNewestFortyFiles) {
  Activity activity;
  for (int i = 0; i < 41; ++i) agent::bounded(activity.folder(), "tool" + std::to_string(i), std::string(16001, 'x'));
  EXPECT_EQ(spilled(activity).size(), 40u);

  // Spills of earlier runs, older by their stamps, go first.
  for (int i = 1; i <= 5; ++i) activity.write(".orvane/tool-output/" + std::to_string(i) + "-old.txt", "x");
  // The call finds 40 files and the five written above, adds its own to make 46, and has to remove
  // six. The stamps 1 to 5 are the lowest, so those five must be among them.
  agent::bounded(activity.folder(), "later", std::string(16001, 'x'));
  const auto files = spilled(activity);
  EXPECT_EQ(files.size(), 40u);
  std::set<std::string> names;
  for (const auto& file : files) names.insert(file.filename().string());
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(names.contains(std::to_string(i) + "-old.txt")) << i;
}

TEST(Bounded, NoFileNoMentionOfIt) {
  Activity activity;
  // `.orvane` is a file: the spill folder cannot be made.
  activity.write(".orvane", "not a folder");
  const std::string text(20000, 'z');
  const auto held = agent::bounded(activity.folder(), "run_command", text);
  // The shortened texts are still returned when the write fails; the notice then gives the count
  // without a path, so the model is not sent to a file that does not exist.
  EXPECT_EQ(held.model, agent::clip(text, 16000) + "\n[20000 characters in all; this is the beginning and the end]");
  EXPECT_EQ(held.display, agent::clip(text, 6000) + "\n[20000 characters in all; this is the beginning and the end]");
}

}  // namespace
}  // namespace orvane

// The program's own files under `.orvane` with a symbolic link standing for
// `.orvane` or a folder below it: nothing outside the activity folder is read,
// written or removed, and the tools that would have used it say why.
#include <fstream>
#include <gtest/gtest.h>

#include <unistd.h>

#include "activity/snapshot.h"
#include "agent/chat_store.h"
#include "agent/tools/edit.h"
#include "agent/tools/patch.h"
#include "agent/tools/spill.h"
#include "agent/tools/undo.h"
#include "agent/tools/write.h"
#include "links/store.h"
#include "runtime/own_folder.h"
#include "support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using agent_tools_test::Activity;

constexpr std::string_view kRefused = ": a symbolic link where the program keeps its own files; it is not followed";

// Every file below `folder` with its content, to compare before and after.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found[entry.path().lexically_relative(folder).string()] = agent_tools_test::read_whole(entry.path());
    else found[entry.path().lexically_relative(folder).string()] = "(folder)";
  }
  return found;
}

struct Placement {
  std::string name;  // the own folder's name that is a link
  std::string link;  // its path below the activity folder
};

const Placement kPlacements[] = {{"own folder", ".orvane"}, {"undo folder", ".orvane/undo"}};

// An outside folder shaped like an undo folder, so a followed link would find
// a snapshot to restore and remove.
fs::path outside_undo(const Activity& activity, const Placement& placement) {
  const fs::path outside = activity.root() / "outside";
  const fs::path snapshots = placement.link == ".orvane" ? outside / "undo" : outside;
  fs::create_directories(snapshots / "1700000000000");
  std::ofstream(snapshots / "1700000000000" / "0") << "outside backup";
  std::ofstream(snapshots / "1700000000000" / "manifest.json")
      << R"({"files":[{"backup":"0","existed":true,"path":"app.txt"}]})";
  std::ofstream(snapshots / "1600000000000") << "an older entry pruning would remove";
  fs::create_directories((activity / placement.link).parent_path());
  fs::create_directory_symlink(outside, activity / placement.link);
  return outside;
}

TEST(OwnFolder, UndoNeverFollowsALinkedUndoFolder) {
  for (const Placement& placement : kPlacements) {
    Activity activity;
    activity.write("app.txt", "now");
    const fs::path outside = outside_undo(activity, placement);
    const auto before = contents(outside);
    agent::AgentState state;
    auto undone = agent::agent_undo(state, "a1", activity.folder().string());
    ASSERT_FALSE(undone) << placement.name;
    EXPECT_EQ(undone.error(), (activity / placement.link).string() + std::string(kRefused)) << placement.name;
    EXPECT_EQ(agent_tools_test::read_whole(activity / "app.txt"), "now") << placement.name;
    EXPECT_EQ(contents(outside), before) << placement.name;
  }
}

TEST(OwnFolder, ChangingToolsRefuseALinkedSnapshotFolderAndWriteNothing) {
  struct Tool {
    std::string name;
    std::function<Result<std::string>(const Activity&, const fs::path&)> run;
  };
  const Tool tools[] = {
      {"write_file", [](const Activity& a, const fs::path& s) { return agent::write_file(a.folder(), "app.txt", "new", s); }},
      {"edit_file",
       [](const Activity& a, const fs::path& s) { return agent::edit_file(a.folder(), "app.txt", "now", "new", false, s); }},
      {"apply_patch", [](const Activity& a, const fs::path& s) {
         return agent::apply_patch(a.folder(), "*** Begin Patch\n*** Update File: app.txt\n@@\n-now\n+new\n*** End Patch", s);
       }}};
  for (const Placement& placement : kPlacements) {
    for (const Tool& tool : tools) {
      Activity activity;
      activity.write("app.txt", "now\n");
      const fs::path outside = outside_undo(activity, placement);
      const auto before = contents(outside);
      auto answer = tool.run(activity, activity / ".orvane/undo/1800000000000");
      ASSERT_FALSE(answer) << placement.name << " " << tool.name;
      EXPECT_EQ(answer.error(), (activity / placement.link).string() + std::string(kRefused))
          << placement.name << " " << tool.name;
      EXPECT_EQ(agent_tools_test::read_whole(activity / "app.txt"), "now\n") << placement.name << " " << tool.name;
      EXPECT_EQ(contents(outside), before) << placement.name << " " << tool.name;

      // Called directly, the snapshot writes nothing through the link either.
      activity::snapshot_before(activity / ".orvane/undo/1800000000000", activity.folder(), activity / "app.txt");
      EXPECT_EQ(contents(outside), before) << placement.name << " " << tool.name;
    }
  }
}

TEST(OwnFolder, TheConversationStoreNeverWritesThroughALink) {
  // chat.json.tmp a link to a file outside: the store replaces the link, and
  // the file it pointed to stays as it was.
  {
    Activity activity;
    const fs::path victim = activity.root() / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_directories(activity / ".orvane");
    fs::create_symlink(victim, activity / ".orvane/chat.json.tmp");
    agent::save_chat(activity.folder(), {json{{"role", "user"}, {"content", "hi"}}});
    EXPECT_EQ(agent_tools_test::read_whole(victim), "precious");
    EXPECT_EQ(agent::load_chat(activity.folder()).value().size(), 1u);
  }
  // `.orvane` a link to a folder outside: nothing is written there, and a
  // chat.json there is not read as this activity's conversation: refused.
  {
    Activity activity;
    const fs::path outside = activity.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "chat.json") << R"({"messages":[{"content":"not ours","role":"user"}],"version":1})";
    fs::create_directory_symlink(outside, activity / ".orvane");
    const auto before = contents(outside);
    const auto loaded = agent::load_chat(activity.folder());
    ASSERT_FALSE(loaded) << "read through the link";
    EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unusable);
    agent::save_chat(activity.folder(), {json{{"role", "user"}, {"content", "hi"}}});
    EXPECT_EQ(contents(outside), before);
  }
  // chat.json itself a link: not read, refused.
  {
    Activity activity;
    const fs::path victim = activity.root() / "victim.json";
    std::ofstream(victim) << R"({"messages":[{"content":"not ours","role":"user"}],"version":1})";
    fs::create_directories(activity / ".orvane");
    fs::create_symlink(victim, activity / ".orvane/chat.json");
    const auto loaded = agent::load_chat(activity.folder());
    ASSERT_FALSE(loaded) << "read through the link";
    EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unusable);
  }
}

TEST(OwnFolder, SpilledOutputAndTheLinksListStayInside) {
  Activity activity;
  const fs::path outside = activity.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(activity / ".orvane");
  fs::create_directory_symlink(outside, activity / ".orvane/tool-output");
  const auto bounded = agent::bounded(activity.folder(), "run_command", std::string(40000, 'x'));
  EXPECT_EQ(bounded.model.find("The whole output is in"), std::string::npos) << "no file was kept";
  EXPECT_TRUE(fs::is_empty(outside));

  Activity other;
  const fs::path elsewhere = other.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, other / ".orvane");
  auto saved = links::save(other.folder(), {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (other / ".orvane").string() + std::string(kRefused));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(OwnFolder, RealFoldersAreMadeAndUsed) {
  Activity activity;
  auto made = runtime::own_folder(activity.folder(), "undo/5");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, activity / ".orvane/undo/5");
  EXPECT_TRUE(fs::is_directory(made->path));
  auto existing = runtime::existing_own_folder(activity.folder(), "tool-output");
  ASSERT_TRUE(existing) << existing.error();
  EXPECT_FALSE(*existing);
  // A link to a folder inside the activity is still a link: refused too.
  fs::create_directories(activity / "inner");
  fs::create_directory_symlink(activity / "inner", activity / ".orvane/tool-output");
  auto linked = runtime::existing_own_folder(activity.folder(), "tool-output");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (activity / ".orvane/tool-output").string() + std::string(kRefused));
}

}  // namespace
}  // namespace orvane

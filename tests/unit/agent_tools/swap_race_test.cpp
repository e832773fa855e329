// The file tools against a name swapped, while they run, between a real
// folder or file and a symbolic link to outside the activity folder: the
// check a tool makes of the path must hold for what it then opens, so no
// byte from outside is ever read, and nothing is ever written, created or
// removed outside, whichever moment the swap lands on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "agent/tools/edit.h"
#include "agent/tools/list.h"
#include "agent/tools/patch.h"
#include "agent/tools/read.h"
#include "agent/tools/search.h"
#include "agent/tools/write.h"
#include "support.h"
#include "util/fd.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using agent_tools_test::Activity;

constexpr std::string_view kMarker = "OUTSIDE-MARKER";

// Whether any file below `folder` (links not followed) holds the marker.
bool marker_below(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink() && entry.is_regular_file() &&
        agent_tools_test::read_whole(entry.path()).find(kMarker) != std::string::npos)
      return true;
  }
  return false;
}

// Swaps `box` with `.box-spare`, `note.txt` with `.note-spare` and the undo
// folder with `.orvane/.undo-spare` in a loop (rename with RENAME_EXCHANGE,
// so each name always exists): one of each pair is real, the other a link to
// outside.
class Swapper {
 public:
  explicit Swapper(const fs::path& folder) : folder_(folder) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (const auto& [name, spare] : {std::pair{"box", ".box-spare"}, std::pair{"note.txt", ".note-spare"},
                                          std::pair{".orvane/undo", ".orvane/.undo-spare"}}) {
          (void)::renameat2(AT_FDCWD, (folder_ / name).c_str(), AT_FDCWD, (folder_ / spare).c_str(),
                            RENAME_EXCHANGE);
        }
        swaps_.fetch_add(1);
      }
    });
  }
  ~Swapper() {
    stop_.store(true);
    thread_.join();
  }
  long swaps() const { return swaps_.load(); }

 private:
  fs::path folder_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

struct Attempt {
  const char* tool;
  std::function<Result<std::string>(const fs::path& activity, const fs::path& snapshot, int round)> run;
};

const Attempt kAttempts[] = {
    {"read_file box", [](const fs::path& a, const fs::path&, int) { return agent::read_file(a, "box/inside.txt", 1, 50); }},
    {"read_file note", [](const fs::path& a, const fs::path&, int) { return agent::read_file(a, "note.txt", 1, 50); }},
    {"search_files", [](const fs::path& a, const fs::path&, int) { return agent::search_files(a, "MARK|text", "box", {}); }},
    {"search_files note",
     [](const fs::path& a, const fs::path&, int) { return agent::search_files(a, "MARK|text", "note.txt", {}); }},
    {"list_files", [](const fs::path& a, const fs::path&, int) { return agent::list_files(a, "box"); }},
    {"write_file",
     [](const fs::path& a, const fs::path& s, int round) {
       return agent::write_file(a, "box/made/w" + std::to_string(round % 3) + ".txt", "written", s);
     }},
    {"write_file note", [](const fs::path& a, const fs::path& s, int) { return agent::write_file(a, "note.txt", "inside text\n", s); }},
    {"edit_file",
     [](const fs::path& a, const fs::path& s, int round) {
       return round % 2 == 0 ? agent::edit_file(a, "box/inside.txt", "text", "TEXT", true, s)
                             : agent::edit_file(a, "box/inside.txt", "TEXT", "text", true, s);
     }},
    {"edit_file note", [](const fs::path& a, const fs::path& s, int) {
       return agent::edit_file(a, "note.txt", "text", "text", true, s);  // refused as unchanged, after reading
     }},
    {"apply_patch",
     [](const fs::path& a, const fs::path& s, int round) {
       const std::string added = "box/p" + std::to_string(round % 3) + ".txt";
       return agent::apply_patch(a,
                                 "*** Begin Patch\n"
                                 "*** Add File: " + added + "\n+patched\n"
                                 "*** Update File: box/inside.txt\n@@\n-first line\n+first line\n"
                                 "*** Delete File: " + added + "\n"
                                 "*** End Patch\n",
                                 s);
     }},
    {"apply_patch note", [](const fs::path& a, const fs::path& s, int) {
       return agent::apply_patch(a,
                                 "*** Begin Patch\n*** Update File: note.txt\n@@\n-inside text\n+inside text\n"
                                 "*** End Patch\n",
                                 s);
     }},
};

void run_race(int rounds) {
  Activity activity;
  const fs::path outside = activity.root() / "outside";
  fs::create_directories(outside / "made");
  std::ofstream(outside / "inside.txt") << "first line " << kMarker << "\ntext " << kMarker << "\n";
  std::ofstream(outside / (std::string(kMarker) + "-named.txt")) << kMarker;
  std::ofstream(outside / "note-target.txt") << "inside text " << kMarker << "\n";
  activity.write("box/inside.txt", "first line\ntext\n");
  activity.write("note.txt", "inside text\n");
  // The spares: a link to the outside folder (absolute) and to its file
  // (relative, climbing out).
  fs::create_directory_symlink(outside, activity / ".box-spare");
  fs::create_symlink(fs::relative(outside / "note-target.txt", activity.folder()), activity / ".note-spare");
  fs::create_directories(outside / "undo-target");
  fs::create_directories(activity / ".orvane/undo");
  fs::create_directory_symlink(outside / "undo-target", activity / ".orvane/.undo-spare");
  const auto outside_before = agent_tools_test::contents(outside);

  std::size_t attempts = 0;
  std::size_t succeeded = 0;
  {
    Swapper swapper(activity.folder());
    for (int round = 0; round < rounds; ++round) {
      for (const Attempt& attempt : kAttempts) {
        const fs::path snapshot = activity / (".orvane/undo/" + std::to_string(round) + "-" + attempt.tool);
        auto answer = attempt.run(activity.folder(), snapshot, round);
        ++attempts;
        if (answer) ++succeeded;
        const std::string text = answer ? *answer : answer.error();
        ASSERT_EQ(text.find(kMarker), std::string::npos) << attempt.tool << " round " << round << ": " << text;
      }
    }
  }
  EXPECT_EQ(agent_tools_test::contents(outside), outside_before) << "nothing outside is written, created or removed";
  EXPECT_FALSE(marker_below(activity.folder())) << "no outside byte lands in the activity folder or its undo copies";
  EXPECT_GT(succeeded, 0u);
  EXPECT_EQ(attempts, static_cast<std::size_t>(rounds) * std::size(kAttempts));
}

TEST(SwapRace, NoToolReadsOrWritesOutsideWhileANameIsSwapped) {
  agent_tools_test::both_ways([] { run_race(150); });
}

}  // namespace
}  // namespace orvane

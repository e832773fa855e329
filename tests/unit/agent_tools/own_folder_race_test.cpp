// The program's own files while a command beside it swaps `.orvane`, and the
// undo and spill folders below it, with links to a folder outside (renameat2
// RENAME_EXCHANGE in a tight loop, so each name always exists): every write,
// removal and pruning there goes by the descriptor of the folder it checked,
// so the outside folder ends holding exactly what it held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "agent/chat_store.h"
#include "agent/tools/spill.h"
#include "agent/tools/undo.h"
#include "links/store.h"
#include "runtime/own_folder.h"
#include "support.h"
#include "support/files.h"
#include "util/fd.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using agent_tools_test::Activity;

// Exchanges each name with its spare, a link to outside, as fast as it can.
// The names below `.orvane` are exchanged by the real folder's descriptor, so
// the racer itself never changes the outside folder.
class Racer {
 public:
  Racer(const fs::path& activity, Fd own) : activity_(activity), own_(std::move(own)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        (void)::renameat2(AT_FDCWD, (activity_ / ".orvane").c_str(), AT_FDCWD, (activity_ / ".orvane-spare").c_str(),
                          RENAME_EXCHANGE);
        for (const auto& [name, spare] : {std::pair{"undo", ".undo-spare"}, std::pair{"tool-output", ".spill-spare"}}) {
          (void)::renameat2(own_.get(), name, own_.get(), spare, RENAME_EXCHANGE);
        }
        swaps_.fetch_add(1);
      }
    });
  }
  ~Racer() {
    stop_.store(true);
    thread_.join();
  }
  long swaps() const { return swaps_.load(); }

 private:
  fs::path activity_;
  Fd own_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

struct Step {
  const char* name;
  std::function<void(const fs::path& activity, int round)> run;
};

const Step kSteps[] = {
    {"chat.json write", [](const fs::path& a, int round) {
       agent::save_chat(a, {json{{"role", "user"}, {"content", "round " + std::to_string(round)}}});
     }},
    {"dev.log open", [](const fs::path& a, int) {
       auto own = runtime::own_folder(a);
       if (!own) return;
       auto log = runtime::open_own_file(*own, "dev.log", O_WRONLY | O_CREAT | O_APPEND);
       if (log && ::ftruncate(log->get(), 0) == 0) (void)write_all(log->get(), "server output\n");
     }},
    {"links.json save", [](const fs::path& a, int round) {
       (void)links::save(a, {links::Link{"notes.pdf", "/somewhere/notes.pdf", static_cast<std::uint64_t>(round)}});
     }},
    {"dev-url write", [](const fs::path& a, int) { (void)runtime::write_own_file(a, "dev-url", "http://127.0.0.1:5173/\n"); }},
    {"dev-url removal", [](const fs::path& a, int) { runtime::remove_own_file(a, "dev-url"); }},
    {"undo folder removal and pruning", [](const fs::path& a, int round) {
       const fs::path snapshot = a / ".orvane/undo" / std::to_string(1800000000000 + round);
       (void)runtime::own_folder(a, snapshot.lexically_relative(a / ".orvane"));
       (void)agent::settle_snapshot(a, snapshot, 5);
     }},
    {"spill and its pruning", [](const fs::path& a, int) {
       (void)agent::bounded(a, "run_command", std::string(agent::kModelChars + 10, 'x'));
     }},
};

// The outside folder: what a followed link would write over, litter or prune.
void fill_outside(const fs::path& outside) {
  fs::create_directories(outside);
  for (const char* name : {"chat.json", "dev.log", "links.json", "dev-url"}) std::ofstream(outside / name) << "outside " << name;
  for (int index = 0; index < 12; ++index) {
    fs::create_directories(outside / "undo" / std::to_string(1700000000000 + index));
    std::ofstream(outside / "undo" / std::to_string(1700000000000 + index) / "0") << "outside backup";
  }
  for (int index = 0; index < 45; ++index) {
    fs::create_directories(outside / "tool-output");
    std::ofstream(outside / "tool-output" / (std::to_string(1700000000000 + index) + "-x.txt")) << "outside output";
  }
}

void run_race(int rounds) {
  Activity activity;
  const fs::path home = activity.root() / "home";
  fill_outside(home / "own");
  fill_outside(home / "below");
  fs::create_directories(activity / ".orvane/undo");
  fs::create_directories(activity / ".orvane/tool-output");
  fs::create_directory_symlink(home / "own", activity / ".orvane-spare");
  fs::create_directory_symlink(home / "below" / "undo", activity / ".orvane/.undo-spare");
  fs::create_directory_symlink(home / "below" / "tool-output", activity / ".orvane/.spill-spare");
  const auto before = test_support::tree_state(home);

  Fd own(::open((activity / ".orvane").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(own);
  {
    Racer racer(activity.folder(), std::move(own));
    for (int round = 0; round < rounds; ++round) {
      for (const Step& step : kSteps) step.run(activity.folder(), round);
    }
    EXPECT_GT(racer.swaps(), 0);
  }
  EXPECT_EQ(test_support::tree_changes(before, test_support::tree_state(home)), "")
      << "nothing outside is written, created or removed";
}

TEST(OwnFolderRace, NothingOutsideIsWrittenOrRemovedWhileTheOwnFolderIsSwapped) {
  agent_tools_test::both_ways([] { run_race(150); });
}

}  // namespace
}  // namespace orvane

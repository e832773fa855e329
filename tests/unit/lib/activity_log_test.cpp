// The activity log against the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "lib/activity_log.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "util/rt.h"

namespace orvane::lib {
namespace {

using test_support::read_whole;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ActivityLog, LineIsSecondsBlankMessageLineFeed) {
  struct Case {
    const char* name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"plain", "ui hello"},
      {"line break kept", "first\nsecond"},
      {"Korean and arrow", "download https://example.org → /home/u/Downloads/보고서.pdf"},
      {"blanks kept", "  padded  "},
      {"invalid UTF-8 kept as bytes", "bad \xff byte"},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment data;
    long long before = now_seconds();
    log_deep_link(c.message);
    long long after = now_seconds();
    std::string text = read_whole(data.data / "deeplink.log");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("^(0|[1-9][0-9]*) "))) << c.name << ": " << text;
    long long seconds = std::stoll(match[1]);
    EXPECT_GE(seconds, before) << c.name;
    EXPECT_LE(seconds, after) << c.name;
    EXPECT_EQ(text.substr(match.length(0)), c.message + "\n") << c.name;
  }
}

TEST(ActivityLog, AppendsInOrderAndCreatesTheFolder) {
  test_support::TempEnvironment data;
  ::setenv("ORVANE_DATA_DIR", (data.root / "deep" / "er" / "data").c_str(), 1);
  log_deep_link("one");
  log_deep_link("two");
  std::string text = read_whole(data.root / "deep" / "er" / "data" / "deeplink.log");
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+ one\n[0-9]+ two\n"))) << text;
}

TEST(ActivityLog, FileIsReadableByItsOwnerOnly) {
  test_support::TempEnvironment data;
  mode_t old_mask = ::umask(0);
  log_deep_link("address https://example.org");
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((data.data / "deeplink.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ActivityLog, UnwritablePlacesAreIgnored) {
  test_support::TempEnvironment data;
  // Tests may run as root, so "unwritable" is a path that cannot exist: a
  // folder below a regular file, or a log that is a folder.
  std::ofstream(data.root / "plain-file") << "x";
  struct Case {
    const char* name;
    std::filesystem::path data_dir;
  };
  std::filesystem::create_directories(data.root / "log-is-folder" / "deeplink.log");
  const std::vector<Case> cases = {
      {"folder below a file", data.root / "plain-file" / "data"},
      {"log is a folder", data.root / "log-is-folder"},
  };
  for (const Case& c : cases) {
    ::setenv("ORVANE_DATA_DIR", c.data_dir.c_str(), 1);
    log_deep_link("lost");  // returns normally
    EXPECT_FALSE(std::filesystem::is_regular_file(c.data_dir / "deeplink.log")) << c.name;
  }
  EXPECT_EQ(read_whole(data.root / "plain-file"), "x");
}

TEST(ActivityLog, ConcurrentWritersKeepWholeLines) {
  test_support::TempEnvironment data;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string padding(3000, 'p');  // long lines make torn writes visible
  std::vector<rt::Thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    auto thread = rt::spawn_thread("log-writer", [t, &padding] {
      for (int i = 0; i < kLines; ++i) log_deep_link("writer " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
    });
    ASSERT_TRUE(thread) << thread.error();
    threads.push_back(std::move(*thread));
  }
  for (auto& thread : threads) thread.join();

  std::ifstream in(data.data / "deeplink.log");
  std::regex line_shape("[0-9]+ writer ([0-9]+) line ([0-9]+) p{3000}");
  std::map<int, int> next_line_of;  // each writer's lines appear in its order
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_shape)) << "torn line " << count;
    int writer = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), next_line_of[writer]++) << "writer " << writer;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace orvane::lib

// Where downloads land: one plain file name, the " (n)" rule, no overwrite.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "shell/download_target.h"

namespace orvane::shell {
namespace {

using test_support::read_whole;

TEST(PlainFileName, KeepsOnePlainName) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/path/notes.txt", "notes.txt"},
      {"a\\b\\c.txt", "c.txt"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"  spaced.txt  ", "spaced.txt"},
      {"bad\x01name\n.txt", "badname.txt"},
      {"tab\there\x7f.bin", "tabhere.bin"},
      {".env", ".env"},
      {"한글 파일.txt", "한글 파일.txt"},
      {"\xff\xfe.bin", "\xEF\xBF\xBD\xEF\xBF\xBD.bin"},
  };
  for (const Case& c : cases) {
    std::string name = plain_file_name(c.suggested);
    EXPECT_EQ(name, c.expected) << "suggested: " << c.suggested;
    EXPECT_EQ(name.find('/'), std::string::npos) << c.suggested;
  }
}

TEST(NumberedName, PutsTheNumberBeforeTheLastDot) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  const Case cases[] = {
      {"a.txt", 1, "a (1).txt"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 3, "README (3)"},
      {".env", 1, ".env (1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

TEST(ReserveDownload, NeverOverwritesAndCountsUp) {
  test_support::TempEnvironment temp;
  std::filesystem::path folder = temp.root / "Downloads";
  auto first = reserve_download(folder, "data.bin");  // makes the folder
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "data.bin");
  { std::ofstream(*first) << "kept"; }
  auto second = reserve_download(folder, "data.bin");
  auto third = reserve_download(folder, "../data.bin");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(*second, folder / "data (1).bin");
  EXPECT_EQ(*third, folder / "data (2).bin");
  EXPECT_EQ(read_whole(folder / "data.bin"), "kept");
  auto plain = reserve_download(folder, "README");
  auto plain_again = reserve_download(folder, "README");
  ASSERT_TRUE(plain && plain_again);
  EXPECT_EQ(*plain_again, folder / "README (1)");
}

TEST(ReserveDownload, ParallelReservationsGetDistinctNames) {
  test_support::TempEnvironment temp;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::filesystem::path> names;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto reserved = reserve_download(temp.root, "same.txt");
      std::lock_guard lock(mutex);
      if (reserved) names.insert(*reserved);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(names.size(), 8u);
}

}  // namespace
}  // namespace orvane::shell

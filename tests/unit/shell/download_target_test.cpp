// Where downloads land: one plain file name, the " (n)" rule, no overwrite.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "shell/download_target.h"
#include "shell/headless.h"
#include "util/main_thread.h"
#include "util/rt.h"

namespace orvane::shell {
namespace {

using test_support::read_whole;

// Only what follows the last slash or backslash is kept, so a suggested path cannot lead out of
// the download folder. A suggestion that leaves nothing, or only . or .., becomes download.
TEST(PlainFileName, KeepsOnePlainName) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  // Blanks are trimmed at both ends but kept inside the name, and control bytes, 0x7f included,
  // are dropped. Bytes that are not UTF-8 become U+FFFD one by one, so the two in the last row
  // give two marks.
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
    // Checked apart from the expected text, so a row added later with a slash in its expected name
    // still fails.
    EXPECT_EQ(name.find('/'), std::string::npos) << c.suggested;
  }
}

TEST(NumberedName, PutsTheNumberBeforeTheLastDot) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  // The number goes before the last dot only, which turns archive.tar.gz into archive.tar (2).gz.
  // The leading dot of .env starts no extension, so its number goes at the end.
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
  // Nothing was written to the second file, yet the third call passes over data (1).bin: the
  // reservation itself takes the name. The suggestion is cut to data.bin first, so both spellings
  // count up in one series.
  auto third = reserve_download(folder, "../data.bin");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(*second, folder / "data (1).bin");
  EXPECT_EQ(*third, folder / "data (2).bin");
  // A reservation that opened the taken name for writing would have emptied this file.
  EXPECT_EQ(read_whole(folder / "data.bin"), "kept");
  auto plain = reserve_download(folder, "README");
  auto plain_again = reserve_download(folder, "README");
  ASSERT_TRUE(plain && plain_again);
  EXPECT_EQ(*plain_again, folder / "README (1)");
}

// Eight threads ask for one name at once. Looking for a free name and taking it must be one step,
// or two threads could both settle on the same number.
TEST(ReserveDownload, ParallelReservationsGetDistinctNames) {
  test_support::TempEnvironment temp;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::filesystem::path> names;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto reserved = reserve_download(temp.root, "same.txt");
      // The lock guards only the set and is taken after the reservation, so the calls themselves
      // still overlap.
      std::lock_guard lock(mutex);
      if (reserved) names.insert(*reserved);
    });
  for (auto& thread : threads) thread.join();
  // The set merges equal paths and failed calls add none, so eight entries mean that all calls
  // succeeded with different names.
  EXPECT_EQ(names.size(), 8u);
}

// The window's download signal asks from the loop's thread, which never
// tries names itself (reserve_download ends the program there): the file is
// reserved on the blocking pool and the answer comes back on the loop's
// thread, for the view's handler and the engine.
TEST(ReserveDownload, LaterReservesOffTheLoopsThreadAndAnswersOnIt) {
  test_support::TempEnvironment temp;
  // The later form takes no folder, so HOME leads it to the Downloads folder made here.
  temp.environment.set("HOME", temp.root.string());
  std::filesystem::create_directories(temp.root / "Downloads");
  { std::ofstream(temp.root / "Downloads" / "report.pdf") << "kept"; }
  auto platform = std::make_shared<HeadlessPlatform>();
  std::thread::id loop_thread;
  std::thread::id answered_on;
  bool answered_marked = false;
  // Starts as a failure, so a loop that ends without an answer fails the check below instead of
  // passing by chance.
  Result<std::filesystem::path> answer = fail("no answer");
  const int status = platform->run([&](RunEvent event) {
    if (event != RunEvent::ready) return;
    loop_thread = std::this_thread::get_id();
    reserve_download_later(platform, "../report.pdf", [&](Result<std::filesystem::path> reserved) {
      answered_on = std::this_thread::get_id();
      answered_marked = rt::on_main_thread();
      answer = std::move(reserved);
      // The exit is asked for only here, once the answer has filled the locals captured by
      // reference.
      platform->request_exit(0);
    });
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, temp.root / "Downloads" / "report (1).pdf");
  EXPECT_TRUE(std::filesystem::is_regular_file(*answer));
  EXPECT_EQ(answered_on, loop_thread) << "the answer did not come on the loop's thread";
  EXPECT_TRUE(answered_marked);
  EXPECT_EQ(read_whole(temp.root / "Downloads" / "report.pdf"), "kept");
}

// Trying names waits on the disk: on the loop's thread it breaks the thread
// rule, and the program ends naming the place.
TEST(ReserveDownloadDeathTest, NeverOnTheLoopsThread) {
  test_support::TempEnvironment temp;
  // The block runs in a child process, so neither the thread mark nor the program's end reaches
  // the other tests. The text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(
      {
        rt::MainThreadMark loop_thread;
        (void)reserve_download(temp.root, "a.txt");
      },
      "thread rule broken: waits on the main thread \\(reserve_download\\)");
}

}  // namespace
}  // namespace orvane::shell

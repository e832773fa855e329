// The libraries loaded on first use, seen through the dynamic loader's own
// report (LD_DEBUG=files) of orvane-cmd runs: a command opens only the
// libraries it calls, and still does its work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/orvane_cmd.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::run_orvane_cmd;
using test_support::TempActivity;

#if defined(ORVANE_LAZY_LIBRARIES)

const std::vector<std::string> kLazyLibraries = {"libcurl.so", "libidn2.so", "libarchive.so", "libzip.so",
                                                 "libgsf-1.so", "libpoppler-cpp.so", "libgit2.so"};

// Runs orvane-cmd and answers the shared objects the loader reported,
// one report per process, removed after reading.
struct Loaded {
  test_support::CmdRun run;
  std::string report;
  bool holds(const std::string& library) const { return report.find("file=" + library) != std::string::npos; }
};

Loaded run_seeing_loads(TempActivity& activity, const std::vector<std::string>& words) {
  const fs::path prefix = activity.root() / "loader";
  activity.env.environment.set("LD_DEBUG", "files");
  activity.env.environment.set("LD_DEBUG_OUTPUT", prefix.string());
  Loaded loaded{run_orvane_cmd(words), {}};
  activity.env.environment.unset("LD_DEBUG");
  for (const auto& entry : fs::directory_iterator(activity.root())) {
    if (!entry.path().filename().string().starts_with("loader.")) continue;
    loaded.report += test_support::read_whole(entry.path());
    fs::remove(entry.path());
  }
  return loaded;
}

TEST(LazyLibraries, EachCommandOpensOnlyWhatItCalls) {
  TempActivity activity;
  activity.write("notes.txt", "one needle here\n");
  activity.write("broken.pdf", "not a PDF at all\n");

  // A search calls none of them.
  const Loaded search = run_seeing_loads(
      activity, {"tool", "search_files", R"({"pattern":"needle","path":"."})", "--dir", activity.folder().string()});
  EXPECT_EQ(search.run.code, 0) << search.run.error_text;
  EXPECT_NE(search.run.output.find("notes.txt:1: one needle here"), std::string::npos) << search.run.output;
  ASSERT_NE(search.report.find("file="), std::string::npos) << "the loader wrote no report";
  for (const std::string& library : kLazyLibraries) EXPECT_FALSE(search.holds(library)) << library;

  // A PDF opens the PDF library, and it answers as linked.
  const Loaded pdf = run_seeing_loads(activity, {"doctext", (activity / "broken.pdf").string()});
  EXPECT_NE(pdf.run.output.find("can't open the PDF"), std::string::npos) << pdf.run.output << pdf.run.error_text;
  EXPECT_TRUE(pdf.holds("libpoppler-cpp.so"));
  EXPECT_FALSE(pdf.holds("libcurl.so"));
  EXPECT_FALSE(pdf.holds("libgit2.so"));

  // Backups open git's.
  const Loaded git = run_seeing_loads(activity, {"git", "open", activity.folder().string(), "http://127.0.0.1:1/t.git"});
  EXPECT_EQ(git.run.code, 0) << git.run.output << git.run.error_text;
  EXPECT_TRUE(fs::is_directory(activity / ".git"));
  EXPECT_TRUE(git.holds("libgit2.so"));
  EXPECT_FALSE(git.holds("libpoppler-cpp.so"));
}

#else

TEST(LazyLibraries, EachCommandOpensOnlyWhatItCalls) { GTEST_SKIP() << "this build links the libraries"; }

#endif

}  // namespace
}  // namespace orvane

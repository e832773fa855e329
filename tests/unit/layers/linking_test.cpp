// What the built programs link: the window program names none of the
// document parsers' libraries (only the reader program orvane-read does), no
// program names a library opened with its first use, the window program
// exports none of any library's functions as its own; and the tree holds no
// hand-written assembly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = ORVANE_BINARY_DIR;

// The output of a binary utility over `program`.
std::string tool_output(const std::vector<std::string>& argv) {
  orvane::process::Command command;
  command.argv = argv;
  auto ran = orvane::process::run_capture(command);
  EXPECT_TRUE(ran && ran->status.success()) << argv.front() << ": " << (ran ? ran->stderr_text : ran.error());
  return ran ? ran->stdout_text : std::string();
}

// The shared objects the program names (readelf -d's NEEDED entries).
std::vector<std::string> needed(const fs::path& program) {
  std::vector<std::string> names;
  const std::string dynamic = tool_output({"readelf", "-d", program.string()});
  for (std::size_t at = 0; (at = dynamic.find("(NEEDED)", at)) != std::string::npos; ++at) {
    const std::size_t open = dynamic.find('[', at);
    const std::size_t close = dynamic.find(']', open);
    if (open == std::string::npos || close == std::string::npos) break;
    names.push_back(dynamic.substr(open + 1, close - open - 1));
  }
  return names;
}

std::vector<std::string> matching(const std::vector<std::string>& names, const std::vector<std::string_view>& parts) {
  std::vector<std::string> found;
  for (const std::string& name : names)
    for (std::string_view part : parts)
      if (name.find(part) != std::string::npos) found.push_back(name);
  return found;
}

const std::vector<std::string_view> kParserLibraries = {"poppler", "gsf", "zip"};

TEST(Linking, OnlyTheReaderProgramLinksTheDocumentParsers) {
  // The check reads what the reader program names, so it sees the libraries.
  EXPECT_EQ(matching(needed(kBuild / "orvane-read"), kParserLibraries).size(), 3u);
  std::vector<fs::path> programs = {kBuild / "orvane-cmd"};
  if (fs::exists(kBuild / "orvane")) {
    programs.push_back(kBuild / "orvane");
  } else {
    ADD_FAILURE() << "build the window program (target orvane) first";
  }
  for (const fs::path& program : programs) {
    const std::vector<std::string> names = needed(program);
    EXPECT_FALSE(names.empty()) << program;
    EXPECT_EQ(matching(names, kParserLibraries), std::vector<std::string>()) << program;
  }
}

// Libraries opened with their first use (util/curl_library.h,
// runtime/archive_library.h, gitsync/git_library.h): a program that named one would load it, and all it
// pulls in, at every start.
TEST(Linking, NoProgramLinksTheLibrariesOpenedWhenFirstUsed) {
  const std::vector<std::string_view> opened_when_used = {"libgit2", "libcurl", "libarchive"};
  for (const char* name : {"orvane", "orvane-cmd", "orvane-read", "orvane-confine", "orvane-git"}) {
    const fs::path program = kBuild / name;
    if (!fs::exists(program)) {
      ADD_FAILURE() << "build " << name << " first";
      continue;
    }
    const std::vector<std::string> names = needed(program);
    EXPECT_FALSE(names.empty()) << program;
    EXPECT_EQ(matching(names, opened_when_used), std::vector<std::string>()) << program;
  }
}

TEST(Linking, TheProgramExportsNoLibraryFunction) {
  if (!fs::exists(kBuild / "orvane")) GTEST_FAIL() << "build the window program (target orvane) first";
  const std::string symbols = tool_output({"nm", "-D", "--defined-only", (kBuild / "orvane").string()});
  EXPECT_FALSE(symbols.empty());
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < symbols.size()) {
    std::size_t end = symbols.find('\n', start);
    if (end == std::string::npos) end = symbols.size();
    const std::string line = symbols.substr(start, end - start);
    const std::string name = line.substr(line.rfind(' ') + 1);
    for (std::string_view prefix : {"curl_", "idn2_", "archive_", "git_", "zip_", "gsf_", "_ZN7poppler"})
      if (name.starts_with(prefix)) found.push_back(name);
    start = end + 1;
  }
  EXPECT_EQ(found, std::vector<std::string>());
}

TEST(Linking, NoAssemblySource) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVANE_SOURCE_DIR) / "src")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".S" || extension == ".s" || extension == ".asm" || entry.path().string().ends_with(".S.in"))
      found.push_back(entry.path().string());
  }
  EXPECT_EQ(found, std::vector<std::string>());
}

}  // namespace

// The report's lines and blocks, the project scan, and the framing of the
// server's output, without a server.
#include "tsdiag/report.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/swapper.h"
#include "support/typescript_project.h"
#include "tsdiag/frames.h"
#include "tsdiag/server.h"
#include "util/inside.h"

namespace orvane::tsdiag_test {
namespace {

// Gives a body the shape of a server reply; error_lines takes diagnostics from `body` only when it
// is an array.
json response(json body) { return {{"type", "response"}, {"request_seq", 1}, {"body", std::move(body)}}; }
// A null category or code leaves its key out entirely, which lets the cases tell a missing key
// from one with an odd value.
json diagnostic(json category, int line, int offset, std::string text, json code) {
  json made = {{"start", {{"line", line}, {"offset", offset}}}, {"text", std::move(text)}};
  if (!category.is_null()) made["category"] = std::move(category);
  if (!code.is_null()) made["code"] = std::move(code);
  return made;
}

TEST(ErrorLines, ErrorsAndUncategorisedOnly) {
  struct Case {
    std::string name;
    json response;
    std::vector<std::string> lines;
  };
  // Only a category that is text and names something other than an error drops an entry; a missing
  // one or the number 3 keeps it. Unusable values degrade instead of failing: the positions -1 and
  // "2" and a missing start all become 0, the code -5 gives no suffix, and the text 9 becomes
  // empty, which leaves the blank after `[0:0]`.
  const std::vector<Case> cases = {
      {"error with code", response({diagnostic("error", 3, 14, "Type 'string' is not assignable to type 'number'.", 2322)}),
       {"ERROR [3:14] Type 'string' is not assignable to type 'number'. (TS2322)"}},
      {"warnings and suggestions dropped, missing category kept",
       response({diagnostic("warning", 1, 1, "w", 1), diagnostic("suggestion", 1, 2, "s", 2),
                 diagnostic(nullptr, 4, 5, "kept", 7), diagnostic(3, 6, 7, "category not text", nullptr)}),
       {"ERROR [4:5] kept (TS7)", "ERROR [6:7] category not text"}},
      {"line feeds become blanks, no code no suffix",
       response({diagnostic("error", 2, 1, "first\nsecond\n", nullptr)}), {"ERROR [2:1] first second "}},
      {"odd positions and codes",
       response({{{"category", "error"}, {"code", -5}, {"start", {{"line", -1}, {"offset", "2"}}}},
                 {{"category", "error"}, {"text", 9}}}),
       {"ERROR [0:0] ", "ERROR [0:0] "}},
      {"no body array", {{"type", "response"}, {"body", {{"a", 1}}}}, {}},
      {"not an object", json::array(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tsdiag::error_lines(c.response), c.lines) << c.name;
}

TEST(FileBlock, TwentyLinesThenTheRestCounted) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 25; ++i) lines.push_back("E" + std::to_string(i));
  std::string expected = "<diagnostics file=\"src/a.ts\">\n";
  // Only the first 20 of the 25 lines are shown, and the remaining 5 are counted. No line feed
  // follows the twentieth, so both endings below can be appended to the same text.
  for (int i = 1; i <= 20; ++i) expected += "E" + std::to_string(i) + (i < 20 ? "\n" : "");
  EXPECT_EQ(tsdiag::file_block("src/a.ts", lines), expected + "\n... and 5 more\n</diagnostics>\n");
  // Exactly 20 lines is the edge: all are shown and no `... and 0 more` line appears.
  lines.resize(20);
  EXPECT_EQ(tsdiag::file_block("src/a.ts", lines), expected + "\n</diagnostics>\n");
  EXPECT_EQ(tsdiag::file_block("b.ts", {"one"}), "<diagnostics file=\"b.ts\">\none\n</diagnostics>\n");
}

TEST(ShownPath, RelativeToTheKeyElseTheFolder) {
  struct Case {
    std::string name;
    fs::path file, key, folder;
    std::string shown;
  };
  // `/real/p2/a.ts` starts with the characters `/real/p` but lies beside that folder, so whole
  // path parts must be compared. A file under neither folder keeps its full path, and a backslash
  // is shown as a slash.
  const std::vector<Case> cases = {
      {"inside the key", "/real/p/src/a.ts", "/real/p", "/link/p", "src/a.ts"},
      {"inside the folder as given", "/link/p/src/a.ts", "/real/p", "/link/p", "src/a.ts"},
      {"a sibling with the same prefix", "/real/p2/a.ts", "/real/p", "/link/p", "/real/p2/a.ts"},
      {"outside", "/else/a.ts", "/real/p", "/link/p", "/else/a.ts"},
      {"backslashes", "/real/p/dir\\a.ts", "/real/p", "/link/p", "dir/a.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(tsdiag::shown_path(c.file, c.key, c.folder), c.shown) << c.name;
}

// project_files of the folder held as the check holds it, named by its path.
std::set<fs::path> sources_of(const fs::path& folder) {
  auto held = inside::open(folder);
  if (!held) return {};
  return tsdiag::project_files(*held, folder);
}

TEST(ProjectFiles, TypeScriptSourcesOutsideSkippedFolders) {
  TempProject project;
  for (const char* file : {"src/a.ts", "src/b.tsx", "c.mts", "d.cts", "src/deep/e.ts"}) project.write(file, "x");
  // None of these may be listed. `src/.ts` has nothing before its extension, `a.ts.map` merely
  // contains `.ts`, and `src/dist` shows that folder names are skipped at any depth, not just at
  // the top.
  for (const char* file : {"src/x.js", "src/.ts", "README.md", "node_modules/m/i.ts", "dist/o.ts", ".git/h.ts",
                           "build/b.ts", ".orvane/o.ts", ".data/d.ts", ".venv/v.ts", "venv/v.ts", "src/a.ts.map",
                           "src/dist/inner.ts"})
    project.write(file, "x");
  // Following either link would list src/a.ts again under a second name.
  fs::create_symlink(project / "src/a.ts", project / "src/link.ts");
  fs::create_directory_symlink(project / "src", project / "linked-src");
  std::set<fs::path> expected;
  for (const char* file : {"src/a.ts", "src/b.tsx", "c.mts", "d.cts", "src/deep/e.ts"}) expected.insert(project / file);
  EXPECT_EQ(sources_of(project.folder()), expected);
}

// A command running beside the check swaps `src` for a link to a folder
// elsewhere as soon as the scan enters another folder of the project: the
// scan, which listed `src` as a folder, never lists what the link leads to.
TEST(ProjectFiles, AFolderSwappedForALinkDuringTheScanIsNotEntered) {
  int raced = 0;
  // Whether a swap falls within the scan depends on listing order and timing, so up to 20 attempts
  // are made until two have really raced.
  for (int attempt = 0; attempt < 20 && raced < 2; ++attempt) {
    TempProject project;
    project.write("src/a.ts", "x");
    // Folders long enough to scan that the racer swaps while they are.
    for (int i = 0; i < 8; ++i) {
      // Eight folders of 1500 files make 12000 files per attempt. The attempt number in the folder
      // names allows the listing order to differ from one attempt to the next.
      for (int file = 0; file < 1500; ++file) {
        project.write("o" + std::to_string(attempt) + "-" + std::to_string(i) + "/b" + std::to_string(file) + ".ts",
                      "x");
      }
    }
    const fs::path outside = project.root() / "home-folder";
    test_support::write_text(outside / "secret.ts", "x");
    // Only a listing where another folder comes before `src` races.
    int folders_before = 0;
    for (const auto& entry : fs::directory_iterator(project.folder())) {
      if (entry.path().filename() == "src") break;
      folders_before += entry.path().filename().string().starts_with("o");
    }
    // With `src` listed first there is no earlier folder whose opening could set off the swap, so
    // the attempt is given up and not counted.
    if (folders_before < 1) continue;
    std::set<fs::path> found;
    {
      // The racer must exist before the scan starts, and its swaps are read while it is still
      // alive. The block ends it before the result is checked and the project is removed.
      test_support::Swapper racer(project / "src", outside, project.root() / "spare",
                                  test_support::Swapper::When::first_other_open);
      found = sources_of(project.folder());
      if (racer.swaps() > 0) ++raced;
    }
    // secret.ts exists only in the outside folder, so its name under `src` could come from nowhere
    // but the link.
    EXPECT_FALSE(found.contains(project / "src/secret.ts")) << "listed through the link";
  }
  // Without this check the test would pass even if no swap had ever happened.
  EXPECT_GT(raced, 0) << "the racer never swapped";
}

// The length counts bytes, not characters: the body with `é` in the test below has 30 characters
// but is announced as 31.
std::string framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST(Frames, ResponsesOnlyAndJunkPassedOver) {
  // The event, the broken JSON and the array are consumed by their length and dropped, and the
  // header with `twelve` is passed over like the junk line. The header with extra blanks and bare
  // line feeds is accepted, and its 27 bytes are exactly the body that follows.
  const std::string stream = "junk line\n" + framed(R"({"type":"event","event":"x"})") +
                             "Content-Length: twelve\r\n\r\n" + framed("{not json}") + framed(R"({"type":"response","request_seq":1})") +
                             "  Content-Length:   27  \n\n" + R"({"type":"response","seq":2})" + framed("[1,2]") +
                             framed(R"({"type":"response","body":"é"})");
  const auto responses = tsdiag::responses_in(stream);
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0], json({{"type", "response"}, {"request_seq", 1}}));
  EXPECT_EQ(responses[1], json({{"type", "response"}, {"seq", 2}}));
  EXPECT_EQ(responses[2]["body"], "é");

  // The header takes 22 bytes, so the cut at 30 leaves 8 of the 19 body bytes.
  EXPECT_TRUE(tsdiag::responses_in(framed(R"({"type":"response"})").substr(0, 30)).empty()) << "a body cut short";
  // This length does not fit into 64 bits and must not wrap round to a small number.
  EXPECT_TRUE(tsdiag::responses_in("Content-Length: 99999999999999999999\r\n\r\n{}").empty());
}

// A server that announces a body past the bound, or writes a line without
// end, is broken: the reading stops at once with the reason, having read
// little, rather than gathering what the server writes (the source here ends
// after 256 MiB; a real one need not end at all). A body at the bound is read.
TEST(Frames, AnEndlessWriterStopsTheReadingAtItsBound) {
  constexpr std::size_t kSourceEnd = std::size_t{256} << 20;
  const std::string past = std::to_string(tsdiag::kLargestBody + 1);
  const std::string at_bound_head = R"({"type":"response","body":")";
  // The 2 taken off makes room for the closing quote and brace, so that the whole body is exactly
  // kLargestBody bytes long.
  const std::string at_bound =
      framed(at_bound_head + std::string(tsdiag::kLargestBody - at_bound_head.size() - 2, 'x') + "\"}");
  struct Case {
    const char* name;
    std::string head;  // then "x" without end
    bool response;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"a body of 99999999999 bytes", "Content-Length: 99999999999\r\n\r\n", false,
       "a message of 99999999999 bytes, more than the 33554432 a message may have"},
      {"a body one byte past the bound", "Content-Length: " + past + "\r\n\r\n", false,
       "a message of " + past + " bytes, more than the 33554432 a message may have"},
      {"a line without end", "Content-Length", false, "a line longer than 65536 bytes"},
      {"a line without end after a response", framed(R"({"type":"event"})") + "x", false,
       "a line longer than 65536 bytes"},
      {"a body at the bound", at_bound, true, ""},
  };
  for (const Case& c : cases) {
    std::size_t served = 0;
    // Fills whatever size the reader asks for, first from the head and then with `x`, and counts
    // the bytes in `served`. Returning 0 marks the end, which a reader without a bound would only
    // reach after 256 MiB.
    tsdiag::FrameReader reader([&](char* buffer, std::size_t size) -> std::ptrdiff_t {
      if (served >= kSourceEnd) return 0;
      const std::size_t taken = std::min(size, kSourceEnd - served);
      for (std::size_t i = 0; i < taken; ++i) {
        buffer[i] = served + i < c.head.size() ? c.head[served + i] : 'x';
      }
      served += taken;
      return static_cast<std::ptrdiff_t>(taken);
    });
    const auto response = reader.next_response();
    EXPECT_EQ(response.has_value(), c.response) << c.name;
    EXPECT_EQ(reader.fault(), c.fault) << c.name;
    // The allowance of 1 MiB beyond the head covers reading ahead in blocks, yet is far below what
    // the source could deliver.
    EXPECT_LT(served, c.head.size() + (std::size_t{1} << 20)) << c.name << ": read past what it needed";
  }
}

TEST(Frames, HeaderLines) {
  struct Case {
    std::string line;
    std::optional<std::size_t> length;
  };
  // Blanks around the number, a missing blank after the colon and a trailing carriage return are
  // tolerated. A sign, trailing letters, an empty value or a lower-case name give no length.
  const std::vector<Case> cases = {{"Content-Length: 42", 42},     {"  Content-Length:7 \r", 7},
                                   {"Content-Length: -1", std::nullopt}, {"Content-Length: 4x", std::nullopt},
                                   {"Content-Length:", std::nullopt},    {"content-length: 4", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tsdiag::content_length(c.line), c.length) << c.line;
}

TEST(Requests, KeysInOrderAndOneLineFeed) {
  // The arguments are passed with projectRootPath first but come out sorted by key, as do the
  // outer keys. The last parameter becomes `seq`, and a single line feed ends the request.
  EXPECT_EQ(tsdiag::request_line("open", {{"projectRootPath", "/p"}, {"file", "/p/a.ts"}}, 1),
            "{\"arguments\":{\"file\":\"/p/a.ts\",\"projectRootPath\":\"/p\"},\"command\":\"open\",\"seq\":1,"
            "\"type\":\"request\"}\n");
  EXPECT_EQ(tsdiag::request_line("reloadProjects", json::object(), 7),
            "{\"arguments\":{},\"command\":\"reloadProjects\",\"seq\":7,\"type\":\"request\"}\n");
}

}  // namespace
}  // namespace orvane::tsdiag_test

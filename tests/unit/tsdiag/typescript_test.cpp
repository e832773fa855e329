// errors_in with the real TypeScript language server on the fixture project.
#include <string>
#include <vector>

#include "support/typescript_project.h"
#include "tsdiag/errors.h"

namespace orvane::tsdiag_test {
namespace {

// A report that is expected to come. A server's first answer may miss its
// deadline on a heavily loaded machine; the server is then replaced and the
// call made again, as the next edit of the agent would.
std::optional<std::string> expected_report(const fs::path& folder, const fs::path& runtimes,
                                           const std::vector<fs::path>& files) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto report = tsdiag::errors_in(folder, runtimes, files)) return report;
  }
  return std::nullopt;
}

TEST(RealTypeScript, ReportsOfTheFixtureFiles) {
  TempProject project;
  project.use_fixture();

  const auto bad = expected_report(project.folder(), project.runtimes(), {project / "src/bad.ts"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, "<diagnostics file=\"src/bad.ts\">\n"
                  "ERROR [3:14] Type 'string' is not assignable to type 'number'. (TS2322)\n"
                  "</diagnostics>\n");

  const auto many = expected_report(project.folder(), project.runtimes(), {project / "src/ok.ts", project / "src/many.ts"});
  ASSERT_TRUE(many);
  std::string expected = "<diagnostics file=\"src/many.ts\">\n";
  for (int i = 0; i < 20; ++i) {
    expected += "ERROR [" + std::to_string(i + 2) + ":14] Type 'number' is not assignable to type 'string'. (TS2322)";
    expected += i < 19 ? "\n" : "\n... and 5 more\n</diagnostics>\n";
  }
  EXPECT_EQ(*many, expected);

  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {project / "src/ok.ts"}), std::nullopt);

  // A fix reaches the server on the next call.
  project.write("src/bad.ts", "import { greet } from \"./ok\";\n\nexport const count: string = greet(\"class\");\n");
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {project / "src/bad.ts"}), std::nullopt);
}

TEST(RealTypeScript, AFolderReachedThroughALinkShowsRelativePaths) {
  TempProject project;
  project.use_fixture();
  const fs::path link = project.root() / "workspace" / "linked";
  fs::create_directory_symlink(project.folder(), link);
  const auto report = expected_report(link, project.runtimes(), {link / "src" / "bad.ts"});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with("<diagnostics file=\"src/bad.ts\">\n")) << *report;
}

}  // namespace
}  // namespace orvane::tsdiag_test

// The self-test's preview check on real folders and a real preview server.
#include "selftest/preview_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/target.h"
#include "support/files.h"
#include "util/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;
using preview::dev_command;

// A temporary workspace to fill.
class Folder {
 public:
  // The folder is created together with the object, so each test that declares a Folder starts
  // from an empty workspace of its own.
  Folder() : temp_(*files::TempDir::create("orvane-preview-")) {}
  const fs::path& path() const { return temp_.path(); }
  fs::path operator/(const std::string& relative) const { return path() / relative; }
  void write(const std::string& relative, const std::string& content) const {
    test_support::write_text(path() / relative, content);
  }

 private:
  // Paths from path(), operator/ and write all lie under this folder, so a test keeps its Folder
  // in scope until it has finished comparing them with the verdict.
  files::TempDir temp_;
};

// Has both a dev and a build script. The tests that expect an app to be found write it to
// demo/package.json; the static site case has an index.html but no such file, and is not found.
constexpr const char* kPackage = R"({"scripts":{"dev":"vite","build":"vite build"}})";

// The passing case needs three things together: a package.json, a built page under dist, and the
// asset that page names.
TEST(PreviewCheck, ABuiltAppIsServedWithTheScriptAndItsAsset) {
  Folder workspace;
  workspace.write("demo/package.json", kPackage);
  workspace.write("demo/dist/index.html",
                  "<html><head><script type=\"module\" src=\"/assets/index-Ab1.js\"></script></head>"
                  "<body>hi</body></html>");
  // The page asks for /assets/index-Ab1.js, which is served from demo/dist. Without this file the
  // asset request would end in FAILED, as in the next test.
  workspace.write("demo/dist/assets/index-Ab1.js", "console.log(1)");
  const Verdict verdict = preview_check(workspace.path());
  EXPECT_TRUE(verdict.passed) << verdict.detail;
  const std::string first = "app " + (workspace / "demo").string() + " (npm run dev: " +
                            dev_command(workspace / "demo") + "), serving " + (workspace / "demo/dist").string() +
                            " at http://127.0.0.1:";
  EXPECT_TRUE(verdict.detail.starts_with(first)) << verdict.detail;
  EXPECT_TRUE(verdict.detail.ends_with(
      "/\nGET / \u2192 HTTP/1.1 200 OK \u00b7 live script injected \u00b7 /assets/index-Ab1.js \u2192 200"))
      << verdict.detail;
}

// The page itself is still served and gets its live script, but the stylesheet it names was never
// written. One failed asset is enough to fail the whole verdict.
TEST(PreviewCheck, AMissingAssetFails) {
  Folder workspace;
  workspace.write("demo/package.json", kPackage);
  workspace.write("demo/dist/index.html", "<link rel=\"stylesheet\" href=\"/assets/gone.css\"><body></body>");
  const Verdict verdict = preview_check(workspace.path());
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.ends_with("live script injected \u00b7 /assets/gone.css \u2192 FAILED")) << verdict.detail;
}

// The only path on the page lies under /images/, which does not count as an asset. With nothing to
// request, the detail shows "(no asset)" and the check fails rather than passing on the page
// alone.
TEST(PreviewCheck, APageWithoutAssetsFails) {
  Folder workspace;
  workspace.write("demo/package.json", kPackage);
  workspace.write("demo/dist/index.html", "<body><img src=\"/images/a.png\"></body>");
  const Verdict verdict = preview_check(workspace.path());
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.ends_with("(no asset) \u2192 FAILED")) << verdict.detail;
}

TEST(PreviewCheck, NoAppOrAStaticSiteIsNotFound) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
  };
  // The second case shows that an index.html on its own does not make a folder an app.
  const std::vector<Case> cases = {
      {"empty workspace", {}},
      {"a static site", {{"site/index.html", "<p>static</p>"}}},
  };
  for (const Case& c : cases) {
    Folder workspace;
    for (const auto& [path, content] : c.files) workspace.write(path, content);
    const Verdict verdict = preview_check(workspace.path());
    EXPECT_FALSE(verdict.passed) << c.name;
    EXPECT_EQ(verdict.detail, "no app found in " + workspace.path().string()) << c.name;
  }
}

// A path counts when src=" or href=" is followed directly by /assets/, at least one more character
// and a closing double quote. Otherwise the result is empty. The order in the text decides, not
// the kind of tag, so a link ahead of a script wins.
TEST(PreviewCheck, AssetPathIsTheFirstQuotedAssetsPath) {
  struct Case {
    std::string name;
    std::string response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"script src", "<script src=\"/assets/a.js\"></script>", "/assets/a.js"},
      {"link href", "<link href=\"/assets/b.css\">", "/assets/b.css"},
      {"the first of two", "<link href=\"/assets/b.css\"><script src=\"/assets/a.js\">", "/assets/b.css"},
      {"a path elsewhere is skipped", "<img src=\"/img/x.png\"><script src=\"/assets/a.js\">", "/assets/a.js"},
      {"nothing after /assets/", "<script src=\"/assets/\"></script>", ""},
      {"no closing quote", "<script src=\"/assets/a.js", ""},
      {"single quotes do not count", "<script src='/assets/a.js'>", ""},
      {"a blank before = does not count", "<script src =\"/assets/a.js\">", ""},
      {"attribute ending in src counts", "<img data-src=\"/assets/c.png\">", "/assets/c.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_path(c.response), c.expected) << c.name;
}

}  // namespace
}  // namespace orvane::selftest

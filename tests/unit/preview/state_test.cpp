// PreviewState's map: a folder keeps the first server that started, a start
// that fails keeps nothing.
#include "preview/state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace orvane::preview {
namespace {

using preview_test::Folder;
using preview_test::get;
using preview_test::parse_reply;

TEST(PreviewState, FolderKeepsItsFirstServer) {
  Folder temp;
  temp.write("a/index.html", "<p>a</p>");
  temp.write("b/index.html", "<p>b</p>");
  PreviewState previews;
  int starts = 0;
  struct Case {
    std::string name;
    std::string folder;     // the key asked for
    std::string root;       // what a start would serve
    bool fails;             // the start answers an error
    std::string outcome;    // the error, or the body served on the answered port
    int starts_after;
    std::size_t count_after;
  };
  const std::vector<Case> cases = {
      {"failed start keeps nothing", "W", "a", true, "listen failed", 1, 0},
      {"first start is kept", "W", "a", false, "<p>a</p>", 2, 1},
      {"same folder, other spelling: no start", "W/", "b", false, "<p>a</p>", 2, 1},
      {"another folder starts its own", "V", "b", false, "<p>b</p>", 3, 2},
      {"a failing start is not asked for a kept folder", "V", "a", true, "<p>b</p>", 3, 2},
  };
  for (const Case& c : cases) {
    const auto server = previews.find_or_start(c.folder, [&]() -> Result<Server> {
      ++starts;
      if (c.fails) return fail("listen failed");
      return start(temp / c.root);
    });
    if (server) {
      EXPECT_TRUE(parse_reply(get(server->port, "/")).body.starts_with(c.outcome)) << c.name;
    } else {
      EXPECT_EQ(server.error(), c.outcome) << c.name;
    }
    EXPECT_EQ(starts, c.starts_after) << c.name;
    EXPECT_EQ(previews.server_count(), c.count_after) << c.name;
  }
}

}  // namespace
}  // namespace orvane::preview

// The links the program was started with, as the deep-link layer takes them
// from the byte arguments.
#include <gtest/gtest.h>

#include "shell/headless.h"

namespace orvane::shell {
namespace {

TEST(StartLinks, OnlyValidTextOfTheSchemeAfterTheProgramPath) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"none", {"orvane"}, {}},
      {"one link", {"orvane", "orvane://open?project=p1"}, {"orvane://open?project=p1"}},
      {"two in order", {"orvane", "orvane://b", "orvane://a"}, {"orvane://b", "orvane://a"}},
      {"scheme in capitals", {"orvane", "ORVANE://open"}, {"ORVANE://open"}},
      {"other scheme and switches", {"orvane", "https://x.example", "--self-test", "orvane"}, {}},
      {"invalid UTF-8 skipped", {"orvane", "orvane://open?name=\xff", "orvane://ok"}, {"orvane://ok"}},
      {"program path never a link", {"orvane://path"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links_in_arguments(c.arguments, {"orvane"}), c.links) << c.name;
    // The headless platform answers the same by default.
    auto platform = std::make_shared<HeadlessPlatform>();
    AppBuilder builder(platform, c.arguments);
    AppContext context;
    context.deep_link_schemes = {"orvane"};
    ASSERT_TRUE(builder.build(std::move(context))) << c.name;
    auto links = platform->start_links();
    ASSERT_TRUE(links) << c.name;
    EXPECT_EQ(*links, c.links) << c.name;
  }
}

}  // namespace
}  // namespace orvane::shell

// The JSON forms of the home records that reach the page, keys in their order.
#include <gtest/gtest.h>

#include "home/state.h"

namespace orvane {
namespace {

TEST(HomeRecords, JsonKeysInTheirOrder) {
  home::OpenedProject project{.id = "p1", .name = "", .server = "https://class.example", .activity = std::nullopt,
                              .view = "home"};
  EXPECT_EQ(dump_json(home::to_json(project)),
            R"({"id":"p1","name":"","server":"https://class.example","activity":null,"view":"home"})");
  project.activity = home::OpenedActivity{.id = "a1", .name = "첫 활동"};
  project.view = "workspace";
  EXPECT_EQ(dump_json(home::to_json(project)),
            R"({"id":"p1","name":"","server":"https://class.example","activity":{"id":"a1","name":"첫 활동"},"view":"workspace"})");
  EXPECT_EQ(dump_json(home::to_json(home::LinkRejected{.error = "bad id", .notice = "링크를 열 수 없어요 (bad id)"})),
            R"j({"error":"bad id","notice":"링크를 열 수 없어요 (bad id)"})j");
}

}  // namespace
}  // namespace orvane

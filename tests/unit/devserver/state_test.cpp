// A development server's state: its stop and snapshot, and the JSON form
// that reaches the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "devserver/state.h"
#include "support/environment.h"

namespace orvane {
namespace {

TEST(DevApp, SnapshotKeepsTheLast40LinesAndJsonOrder) {
  devserver::DevApp app("/nowhere", "/runtimes", {}, nullptr);
  for (int i = 0; i < 45; ++i) app.inner.log.push_back("line " + std::to_string(i));
  app.inner.status = devserver::DevStatus::running;
  app.inner.url = "http://127.0.0.1:5173/";
  devserver::DevInfo info = app.info();
  ASSERT_EQ(info.log.size(), 40u);
  EXPECT_EQ(info.log.front(), "line 5");
  EXPECT_EQ(info.log.back(), "line 44");

  info.log = {"a"};
  EXPECT_EQ(dump_json(devserver::to_json(info)),
            R"({"status":"running","url":"http://127.0.0.1:5173/","message":null,"log":["a"]})");
}

TEST(DevApp, StopWithoutAProcessStillStopsAndDeletesTheAddress) {
  test_support::TempEnvironment temp;
  const auto folder = temp.root / "devapp";
  std::filesystem::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "dev-url") << "http://127.0.0.1:1/\n";
  int notified = 0;
  devserver::DevApp app(folder, "/runtimes", {}, [&] { ++notified; });
  app.inner.status = devserver::DevStatus::failed;
  app.inner.message = "npm install failed";
  app.stop();
  EXPECT_EQ(dump_json(devserver::to_json(app.info())),
            R"({"status":"stopped","url":null,"message":"stopped","log":[]})");
  EXPECT_EQ(app.inner.generation, 1u);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(std::filesystem::exists(folder / ".orvane" / "dev-url"));
  app.stop();  // a missing file is fine
  EXPECT_EQ(notified, 2);
}

}  // namespace
}  // namespace orvane

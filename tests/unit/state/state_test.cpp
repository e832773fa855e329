// The state objects: lookup by type, the held update, a development server's
// stop and snapshot, and the JSON forms of the records that reach the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devserver/state.h"
#include "home/state.h"
#include "shell/headless.h"
#include "update/state.h"

namespace orvane {
namespace {

// Only the version is filled in, because the tests that hold an update check no other field of the
// record.
shell::UpdateRecord held_update(std::string version) {
  shell::UpdateRecord record;
  record.version = std::move(version);
  return record;
}

// The flag gives both situations take_ready() has to handle: an app whose UpdateState is
// registered, and one where looking it up finds nothing. Only the handle is returned, so it must
// keep the registered states reachable after the builder and the built app are gone.
shell::App make_app(bool with_update_state) {
  auto platform = std::make_shared<shell::HeadlessPlatform>();
  shell::AppBuilder builder(platform, {});
  if (with_update_state) builder.manage(std::make_shared<update::UpdateState>());
  auto built = builder.build(shell::AppContext{});
  EXPECT_TRUE(built);
  return built->handle();
}

TEST(StateRegistry, LooksUpByTypeAndKeepsTheFirst) {
  shell::StateRegistry registry;
  auto first = std::make_shared<update::UpdateState>();
  EXPECT_EQ(registry.get<update::UpdateState>(), nullptr);
  EXPECT_TRUE(registry.manage(first));
  // The refused second object must leave no trace: the lookup still answers `first`, and order()
  // counts one entry.
  EXPECT_FALSE(registry.manage(std::make_shared<update::UpdateState>()));
  EXPECT_EQ(registry.get<update::UpdateState>(), first);
  EXPECT_EQ(registry.get<home::HomeState>(), nullptr);
  EXPECT_EQ(registry.order().size(), 1u);
}

TEST(TakeReady, TakesTheHeldUpdateOut) {
  shell::App app = make_app(true);
  EXPECT_FALSE(update::take_ready(app));
  // The update is put straight into the shared state, as no download runs here. Taking it must
  // also empty `ready`, so that a second call cannot hand out the same update again.
  app.state<update::UpdateState>()->ready = update::ReadyUpdate{held_update("1.2.3"), "bytes"};
  auto taken = update::take_ready(app);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->update.version, "1.2.3");
  EXPECT_EQ(taken->bytes, "bytes");
  EXPECT_FALSE(app.state<update::UpdateState>()->ready);
  EXPECT_FALSE(update::take_ready(app));
  // Not registered: nothing.
  EXPECT_FALSE(update::take_ready(make_app(false)));
}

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
  auto folder = std::filesystem::temp_directory_path() / ("orvane-devapp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "dev-url") << "http://127.0.0.1:1/\n";
  int notified = 0;
  devserver::DevApp app(folder, "/runtimes", {}, [&] { ++notified; });
  // A failed start leaves no process to end, yet stop() must still replace the status and the old
  // message.
  app.inner.status = devserver::DevStatus::failed;
  app.inner.message = "npm install failed";
  app.stop();
  EXPECT_EQ(dump_json(devserver::to_json(app.info())),
            R"({"status":"stopped","url":null,"message":"stopped","log":[]})");
  EXPECT_EQ(app.inner.generation, 1u);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(std::filesystem::exists(folder / ".orvane" / "dev-url"));
  app.stop();  // a missing file is fine
  // The callback runs for a repeated stop too, although the status was "stopped" already.
  EXPECT_EQ(notified, 2);
  std::filesystem::remove_all(folder);
}

TEST(HomeRecords, JsonKeysInTheirOrder) {
  // Whole JSON texts are compared, so key order counts, and an absent activity must appear as null
  // instead of being left out.
  home::OpenedProject project{.id = "p1", .name = "", .server = "https://class.example", .activity = std::nullopt,
                              .view = "home"};
  EXPECT_EQ(dump_json(home::to_json(project)),
            R"({"id":"p1","name":"","server":"https://class.example","activity":null,"view":"home"})");
  project.activity = home::OpenedActivity{.id = "a1", .name = "첫 활동"};
  project.view = "workspace";
  EXPECT_EQ(dump_json(home::to_json(project)),
            R"({"id":"p1","name":"","server":"https://class.example","activity":{"id":"a1","name":"첫 활동"},"view":"workspace"})");
  // The raw string needs the delimiter `j`, since the text itself contains `)"`, which would end a
  // plain one early.
  EXPECT_EQ(dump_json(home::to_json(home::LinkRejected{.error = "bad id", .notice = "링크를 열 수 없어요 (bad id)"})),
            R"j({"error":"bad id","notice":"링크를 열 수 없어요 (bad id)"})j");
}

}  // namespace
}  // namespace orvane

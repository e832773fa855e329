// Every recorded provider stream, replayed by the test class server, gives
// the turn recorded beside it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/model/stream_turn.h"
#include "support/files.h"
#include "support/model_server.h"

namespace orvane::agent_model_test {
namespace {

using test_support::ServerTest;
using test_support::small_body;
using test_support::Pieces;
using test_support::never;
// The shared folder: ORVANE_SHARED_DIR, else "shared" beside the clone.
std::filesystem::path recorded_folder() {
  const char* configured = std::getenv("ORVANE_SHARED_DIR");
  // An empty variable counts as unset; taken as a path, it would make the folder relative to the
  // current directory.
  const std::filesystem::path shared =
      configured != nullptr && *configured != '\0' ? std::filesystem::path(configured)
                                                   : std::filesystem::path(ORVANE_SOURCE_DIR).parent_path() / "shared";
  return shared / "fixtures" / "sse-recorded";
}

class RecordedStreamTest : public ServerTest {};

TEST_F(RecordedStreamTest, EachRecordingGivesItsExpectedTurn) {
  const auto folder = recorded_folder();
  if (!std::filesystem::exists(folder / "expected.json")) {
    // CI always has the shared folder; elsewhere it may be set with ORVANE_SHARED_DIR.
    if (std::getenv("CI") != nullptr) FAIL() << "no recorded streams in " << folder;
    GTEST_SKIP() << "no recorded streams in " << folder << " (set ORVANE_SHARED_DIR)";
  }
  const auto expected_all = parse_json(test_support::read_whole(folder / "expected.json"));
  ASSERT_TRUE(expected_all) << expected_all.error();
  // With an empty object the loop below would run zero times and the test would pass without
  // checking anything.
  ASSERT_FALSE(expected_all->empty());

  // Each key is the name of a recording in the same folder, and its value is the expected turn.
  for (const auto& [file, expected] : expected_all->items()) {
    // Loaded just before the turn that uses it, so each request gets its own recording.
    script_chat({{{"sse_file", (folder / file).string()}}});
    Pieces pieces;
    auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
    ASSERT_TRUE(turn) << file << ": " << turn.error().message;
    EXPECT_EQ(turn->text, expected.at("text").get<std::string>()) << file;
    // The text pieces handed to the handler, once joined, must equal the text of the finished
    // turn, so what is shown live and what is kept agree.
    EXPECT_EQ(pieces.text_of(agent::Delta::Kind::text), turn->text) << file;
    std::vector<agent::ToolCall> calls;
    for (const json& call : expected.at("tool_calls"))
      calls.push_back({call.at("id"), call.at("name"), call.at("arguments")});
    // The vectors are compared in order, so ids, names, arguments and the sequence of the calls
    // must all match.
    EXPECT_EQ(turn->tool_calls, calls) << file;
    EXPECT_EQ(turn->finish_reason, expected.at("finish_reason").get<std::string>()) << file;
    EXPECT_EQ(turn->usage, expected.at("usage")) << file;
    EXPECT_TRUE(turn->complete) << file;
  }
}

}  // namespace
}  // namespace orvane::agent_model_test

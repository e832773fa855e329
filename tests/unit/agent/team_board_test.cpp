// The team board: its prompt, the parser of the model's reply, and the call
// against the test class server with its activity-log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "agent/team_board.h"
#include "support/files.h"
#include "driver_support.h"

namespace orvane::driver_test {
namespace {

// Follows a team board from model text to a finished call: parse_board turns a free-form reply
// into a normalised board or nothing, board_prompt writes the request text, and team_board joins
// the two over the scripted server. The parser and prompt tests work on literals alone. The call
// test depends on order, because each team_board call takes the next scripted reply, and the board
// from the first call is handed to the later ones.
TEST(BoardParser, Cases) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<json> expected;
  };
  // Titles, names and notes are trimmed, and statuses are folded into three: "Completed " becomes
  // done, "stuck" becomes blocked, and a missing one becomes active. Goals without a title are
  // dropped, as are blank or non-text entries of next, so [" ", "n", 3] leaves ["n"].
  const Case cases[] = {
      {"code fence", "```json\n{\"goals\":[{\"title\":\" 지도 \",\"status\":\"Completed \",\"by\":\" 민지 \"}],\"next\":[\"검색\"]}\n```",
       json{{"goals", json::array({{{"title", "지도"}, {"status", "done"}, {"by", "민지"}}})}, {"next", json::array({"검색"})}}},
      {"prose around", "Sure! {\"goals\":[{\"title\":\"a\",\"status\":\"in progress\",\"note\":\" why \"},{\"title\":\"b\"},"
                       "{\"status\":\"done\"},{\"title\":\"c\",\"status\":\"stuck\"}]} Hope it helps.",
       json{{"goals", json::array({{{"title", "a"}, {"status", "active"}, {"note", "why"}},
                                   {{"title", "b"}, {"status", "active"}},
                                   {{"title", "c"}, {"status", "blocked"}}})},
            {"next", json::array()}}},
      {"goals not an array", R"({"goals":"x","next":[" ", "n", 3]})",
       json{{"goals", json::array()}, {"next", json::array({"n"})}}},
      {"only text", "I could not do that.", std::nullopt},
      {"brace order", "} {", std::nullopt},
      {"not JSON", "{goals}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::parse_board(c.reply), c.expected) << c.name;

  json many = {{"goals", json::array()}, {"next", json::array()}};
  // The untitled goal comes first on purpose: if the limit of 30 counted it before dropping it,
  // only 29 goals would remain and the size check below would fail.
  many["goals"].push_back({{"status", "done"}});
  for (int index = 0; index < 40; ++index) many["goals"].push_back({{"title", "g" + std::to_string(index)}});
  for (int index = 0; index < 12; ++index) many["next"].push_back("n" + std::to_string(index));
  const auto bounded = agent::parse_board(many.dump());
  ASSERT_TRUE(bounded);
  EXPECT_EQ((*bounded)["goals"].size(), 30u);
  EXPECT_EQ((*bounded)["goals"][0]["title"], "g0");
  EXPECT_EQ((*bounded)["next"].size(), 10u);
  // A goal with only a title gains the default status, while note and by are left out instead of
  // being written empty.
  EXPECT_EQ((*bounded)["goals"][0].dump(), R"({"status":"active","title":"g0"})");
}

TEST(BoardPrompt, LinesAndEmptyBoard) {
  // With no board yet the prompt still shows an empty one, and the line break inside the request
  // is kept as it is.
  const std::string prompt = agent::board_prompt(std::nullopt, "민지", "지도\n추가", "done");
  EXPECT_TRUE(prompt.starts_with("Current board (JSON):\n{\"goals\":[],\"next\":[]}\n\nA request just finished.\n"
                                 "Requested by: 민지\nRequest: 지도\n추가\nOutcome: done\n\nUpdate the board:\n"));
  EXPECT_TRUE(prompt.ends_with(
      "Return exactly this JSON shape: {\"goals\":[{\"title\":\"…\",\"status\":\"done\"|\"active\"|\"blocked\","
      "\"note\":\"…\",\"by\":\"…\"}],\"next\":[\"…\"]}"));
  // One character over the limit: 2000 of the 2001 are kept, and the marker counts the 1 left out.
  const std::string with_board = agent::board_prompt(json{{"next", json::array({"x"})}, {"goals", json::array()}}, "a",
                                                     std::string(2001, 'r'), "o");
  EXPECT_NE(with_board.find("{\"goals\":[],\"next\":[\"x\"]}"), std::string::npos);
  EXPECT_NE(with_board.find("(1 characters omitted)"), std::string::npos);
}

class BoardCall : public DriverTest {};

TEST_F(BoardCall, RequestShapeAndLogLines) {
  App app;
  script_chat({text_entry(R"({"goals":[{"title":"지도","status":"done"}],"next":["검색"]})"),
               text_entry("no board"), {{"status", 500}, {"json", {{"error", {{"message", "boom"}}}}}}});
  const auto board = agent::team_board(app.app(), std::nullopt, "민지", "지도", "했어요");
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)["next"], json::array({"검색"}));
  const auto chats = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["headers"]["x-orvane-kind"], "board");
  EXPECT_FALSE(chats[0]["headers"].contains("user-agent"));
  // The raw body is compared because member order is lost once it is parsed; the 13 characters are
  // exactly the opening up to the bracket.
  EXPECT_EQ(chats[0]["body_raw"].get<std::string>().substr(0, 13), R"({"messages":[)");
  EXPECT_FALSE(chats[0]["body"].contains("tools"));
  EXPECT_FALSE(chats[0]["body"].contains("max_tokens"));
  EXPECT_EQ(chats[0]["body"]["messages"][0]["content"], std::string(agent::kBoardSystem));

  // Two equal calls meet different replies: first text without a board, then the 500. Both return
  // nothing, and only the log tells them apart.
  EXPECT_FALSE(agent::team_board(app.app(), board, "민지", "x", "y"));
  EXPECT_FALSE(agent::team_board(app.app(), board, "민지", "x", "y"));
  const std::string text = test_support::read_whole(folders.data / "deeplink.log");
  EXPECT_NE(text.find(" team-board: not a board: no board\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" team-board failed (500): "), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::driver_test

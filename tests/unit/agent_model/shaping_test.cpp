// Request shaping: the tuning's initial values, tool lists per mode and
// picture switch, pairing of tool results with their calls, reasoning
// details, pictures and cache marks.
#include "agent/model/tuning.h"
#include "support/model_server.h"

namespace orvane::agent_model_test {
namespace {

using test_support::TempFolder;
using agent::Tuning;

// Keeps the order of the list, so comparisons built on this also pin the order in which the tools
// are sent.
std::vector<std::string> names_of(const json& tools) {
  std::vector<std::string> names;
  for (const json& entry : tools) names.push_back(entry["function"]["name"]);
  return names;
}

// One assistant message with a call per id. Name and arguments are the same throughout, because
// pairing goes by the id.
json assistant_calling(std::vector<std::string> ids) {
  json calls = json::array();
  for (auto& id : ids)
    calls.push_back({{"id", id}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", "{}"}}}});
  return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}};
}

json tool_result(std::string id, std::string text) {
  return {{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(text)}};
}

json user(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }

// Shaping touches no files; the folders are set all the same, as for every test.
class ShapingTest : public ::testing::Test {
  TempFolder temp;
};

// Uses the library's own constant, so the expected lists follow a change of its wording.
json interrupted(std::string id) { return tool_result(std::move(id), std::string(agent::kInterruptedToolResult)); }

// The shaped list without the system message, for a tuning without marks.
std::vector<json> shaped(const Tuning& tuning, std::vector<json> conversation) {
  // request_messages puts the system message in front of the conversation.
  json answer = tuning.request_messages("sys", std::move(conversation));
  // A cache mark turns text content into an array of parts, so this comparison would fail for a
  // model id that gets marks. Tests of marks call request_messages directly.
  EXPECT_EQ(answer[0], json({{"role", "system"}, {"content", "sys"}}));
  // With the system message gone, positions in the result match those in the conversation as long
  // as nothing was dropped or inserted.
  return {answer.begin() + 1, answer.end()};
}

TEST_F(ShapingTest, TuningInitialValuesFromTheModelFacts) {
  struct Case {
    std::string name;
    agent::ModelInfo info;
    std::string effort;
    std::uint64_t max_tokens;
    std::uint64_t context_length;
    bool images;
  };
  // The facts are given in the order id, context length, output limit, effort and pictures, with
  // {} for "not reported". A reported output is used from 2000 up to 24000: 16000 and 2000 stay,
  // 64000 is held at 24000, and 1500 is passed over in favour of 24000. Unreported pictures count
  // as supported.
  const std::vector<Case> cases = {
      {"nothing reported", {}, "medium", 24000, 128000, true},
      {"small output kept at the default", {"m", 32000, 1500, "high", false}, "high", 24000, 32000, false},
      {"output below the cap", {"m", {}, 16000, {}, true}, "medium", 16000, 128000, true},
      {"output above the cap", {"m", 1000000, 64000, "low", {}}, "low", 24000, 1000000, true},
      {"output exactly 2000", {"m", {}, 2000, {}, {}}, "medium", 2000, 128000, true},
  };
  for (const auto& c : cases) {
    const Tuning tuning = Tuning::from(c.info);
    EXPECT_EQ(tuning.effort, c.effort) << c.name;
    EXPECT_EQ(tuning.max_tokens, c.max_tokens) << c.name;
    EXPECT_EQ(tuning.context_length, c.context_length) << c.name;
    EXPECT_EQ(tuning.images, c.images) << c.name;
    // Both reasoning switches start on, whatever the model reported.
    EXPECT_TRUE(tuning.reasoning && tuning.reasoning_details) << c.name;
    EXPECT_EQ(tuning.model_id, c.info.id) << c.name;
  }
}

TEST_F(ShapingTest, TuningToolsPerModeAndPictureSwitch) {
  // The full list in the order it is sent; the comparison is by position, so moving a tool fails
  // the test.
  const std::vector<std::string> all = {"run_command",  "read_file",       "write_file",      "edit_file",
                                        "list_files",   "search_files",    "apply_patch",     "fetch_url",
                                        "preview_page", "preview_screenshot", "project_outputs", "linked_files",
                                        "copy_linked_file", "ask_student"};
  // Works on its own copy and keeps the order of what remains, so results can be compared with a
  // filtered tool list directly.
  auto without = [](std::vector<std::string> names, std::vector<std::string> dropped) {
    std::erase_if(names, [&](const std::string& n) { return std::find(dropped.begin(), dropped.end(), n) != dropped.end(); });
    return names;
  };
  // These five are left out in plan mode, which takes 14 tools down to 9.
  const std::vector<std::string> changing = {"run_command", "write_file", "edit_file", "apply_patch", "copy_linked_file"};
  struct Case {
    bool plan;
    bool images;
    std::vector<std::string> expected;
  };
  // The two switches add up: 14 tools, 13 without pictures, 9 in plan mode and 8 with both. The
  // last row is written out by name, so it does not depend on the helper.
  const std::vector<Case> cases = {
      {false, true, all},
      {false, false, without(all, {"preview_screenshot"})},
      {true, true, without(all, changing)},
      {true, false, {"read_file", "list_files", "search_files", "fetch_url", "preview_page", "project_outputs",
                     "linked_files", "ask_student"}},
  };
  for (const auto& c : cases) {
    Tuning tuning;
    tuning.images = c.images;
    EXPECT_EQ(names_of(tuning.tools(c.plan)), c.expected) << "plan " << c.plan << " images " << c.images;
  }
  // tools_for knows only the mode and still lists preview_screenshot. Leaving that tool out for
  // models without pictures is the work of Tuning::tools.
  EXPECT_EQ(names_of(agent::tools_for(false)), all);
  EXPECT_EQ(agent::tools_for(true).size(), 9u);
}

// The rule behind the rows: a result is kept while its call is open, and each call with a text id
// ends up with exactly one result before the next message that is not a result.
TEST_F(ShapingTest, RequestMessagesToolResultsArePairedWithTheirCalls) {
  struct Case {
    std::string name;
    std::vector<json> conversation;
    std::vector<json> expected;
  };
  // In the first row calls a and b are open and b is answered. When the user message comes, a is
  // still open, so the substitute goes in before it, and after B although a was called first.
  // Results keep their order of arrival. In the row with the id 5, only "c" gets a substitute,
  // since a number is not taken as an id.
  const std::vector<Case> cases = {
      {"missing result gets the substitute before the next message",
       {assistant_calling({"a", "b"}), tool_result("b", "B"), user("next")},
       {assistant_calling({"a", "b"}), tool_result("b", "B"), interrupted("a"), user("next")}},
      {"result of no call, or after a user message, is dropped",
       {user("hi"), tool_result("x", "X"), assistant_calling({"a"}), tool_result("a", "A"), user("u"), tool_result("a", "late")},
       {user("hi"), assistant_calling({"a"}), tool_result("a", "A"), user("u")}},
      {"a second result for one call is dropped",
       {assistant_calling({"a"}), tool_result("a", "first"), tool_result("a", "second")},
       {assistant_calling({"a"}), tool_result("a", "first")}},
      {"open calls at the end are answered at the end",
       {user("go"), assistant_calling({"a", "b"}), tool_result("a", "A")},
       {user("go"), assistant_calling({"a", "b"}), tool_result("a", "A"), interrupted("b")}},
      {"calls without a text id are not waited for",
       {{{"role", "assistant"}, {"tool_calls", json::array({{{"id", 5}}, {{"id", "c"}}})}}, user("u")},
       {{{"role", "assistant"}, {"tool_calls", json::array({{{"id", 5}}, {{"id", "c"}}})}}, interrupted("c"), user("u")}},
      {"a message without a role closes open calls",
       {assistant_calling({"a"}), {{"content", "odd"}}, tool_result("a", "late")},
       {assistant_calling({"a"}), interrupted("a"), {{"content", "odd"}}}},
  };
  Tuning tuning;
  // The conversation goes in as a copy, so the rows stay as written; the same tuning serves them
  // all.
  for (const auto& c : cases) EXPECT_EQ(shaped(tuning, c.conversation), c.expected) << c.name;
}

// Details are needed for the replies since the student last spoke; older ones are taken out of the
// request while the reply text stays.
TEST_F(ShapingTest, RequestMessagesReasoningDetailsOnlyFromTheStudentsLastMessageOn) {
  const json details = json::array({{{"type", "reasoning.text"}, {"text", "t"}}});
  // Holds details by reference, so the lambda is for use within this test only.
  auto thinking_reply = [&](std::string text) {
    return json{{"role", "assistant"}, {"content", std::move(text)}, {"reasoning_details", details}};
  };
  // Positions: 0 reply, 1 student, 2 reply, 3 picture message (not counted),
  // 4 own note (not counted), 5 reply.
  const std::vector<json> conversation = {
      thinking_reply("r0"),
      user("first"),
      thinking_reply("r2"),
      {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "see"}}})}},
      user("[Orvane type check] errors"),
      thinking_reply("r5"),
  };
  // Lists where details survived, so one comparison shows both what was kept and what was removed.
  auto kept_at = [](const std::vector<json>& list) {
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < list.size(); ++k)
      if (list[k].contains("reasoning_details")) positions.push_back(k);
    return positions;
  };
  Tuning tuning;
  // The student's last message is at 1, so the reply at 0 loses its details and those at 2 and 5
  // keep them. If the message at 3 or at 4 counted as the student's, position 2 would be missing.
  EXPECT_EQ(kept_at(shaped(tuning, conversation)), (std::vector<std::size_t>{2, 5}));
  // With the switch off, the position no longer matters and no reply keeps its details.
  tuning.reasoning_details = false;
  EXPECT_TRUE(kept_at(shaped(tuning, conversation)).empty());

  // Without a student message the position is 0: every message keeps them.
  tuning.reasoning_details = true;
  // The only user message starts with "[Orvane" and is not the student's, so there is no boundary
  // and the reply before it keeps its details too.
  EXPECT_EQ(kept_at(shaped(tuning, {thinking_reply("a"), user("[Orvane] note"), thinking_reply("b")})),
            (std::vector<std::size_t>{0, 2}));
}

TEST_F(ShapingTest, RequestMessagesPicturesBecomeTextForModelsWithoutImages) {
  // Three kinds of part: text, a picture, and one of an unknown type that has no text form.
  const json picture = {{"role", "user"},
                        {"content", json::array({{{"type", "text"}, {"text", "see"}},
                                                 {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA"}}}},
                                                 {{"type", "other"}}})}};
  const json text_parts = {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "only text"}}})}};
  Tuning tuning;
  tuning.images = false;
  const auto list = shaped(tuning, {picture, text_parts});
  EXPECT_EQ(list[0], json({{"role", "user"}, {"content", "see\n[picture omitted]\n"}}));
  // A list of parts without a picture is left as a list and not flattened.
  EXPECT_EQ(list[1], text_parts);
  tuning.images = true;
  // With pictures allowed the message passes unchanged, the part of unknown type included.
  EXPECT_EQ(shaped(tuning, {picture})[0], picture);
}

TEST_F(ShapingTest, RequestMessagesCacheMarksPerModelId) {
  // Plain text content cannot hold a mark, so it counts as unmarked. For a list, the first part
  // with the key decides, and its value must be exactly the ephemeral mark.
  auto marked = [](const json& message) {
    const json& content = message["content"];
    if (!content.is_array()) return false;
    for (const json& part : content)
      if (part.contains("cache_control")) return part["cache_control"] == json({{"type", "ephemeral"}});
    return false;
  };
  struct Case {
    std::string model_id;
    std::size_t messages;
    std::vector<bool> expected;  // per message of the answer, the system message first
  };
  // Three groups. Ids that start with "anthropic/" or contain "claude", in upper or lower case,
  // get the system message and the last two messages marked: four messages give five entries with
  // marks at 0, 3 and 4. Ids starting with "qwen/" get the system message and the last one. Others
  // get none, and "xqwen/" shows that the start of the id counts.
  const std::vector<Case> cases = {
      {"ANTHROPIC/claude-x", 4, {true, false, false, true, true}},
      {"vendor/Claude-like", 3, {true, false, true, true}},
      {"qwen/qwen3", 3, {true, false, false, true}},
      {"openai/gpt", 3, {false, false, false, false}},
      {"anthropic/one", 1, {true, true}},
      {"xqwen/not-prefix", 2, {false, false, false}},
  };
  for (const auto& c : cases) {
    Tuning tuning;
    tuning.model_id = c.model_id;
    std::vector<json> conversation;
    for (std::size_t i = 0; i < c.messages; ++i) conversation.push_back(user("m" + std::to_string(i)));
    const json answer = tuning.request_messages("sys", conversation);
    // Must hold before the loop, which uses the same position in both lists.
    ASSERT_EQ(answer.size(), c.expected.size()) << c.model_id;
    for (std::size_t k = 0; k < answer.size(); ++k) EXPECT_EQ(marked(answer[k]), c.expected[k]) << c.model_id << " at " << k;
  }
}

// Only text can carry the mark. Contents without text to mark must come back exactly as they went
// in.
TEST_F(ShapingTest, MarkForCacheTextPartsAndOtherContents) {
  struct Case {
    std::string name;
    json message;
    json expected;
  };
  const json mark = {{"type", "ephemeral"}};
  // Plain text becomes a list with one marked part. In a list the last text part is chosen even
  // when a picture follows it, and an older cache_control, here 1, is overwritten. The last row
  // also shows that a message without content does not gain an empty "content" key.
  const std::vector<Case> cases = {
      {"text", user("hi"), {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "hi"}, {"cache_control", mark}}})}}},
      {"last text part",
       {{"content", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}, {"cache_control", 1}},
                                 {{"type", "image_url"}}})}},
       {{"content", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}, {"cache_control", mark}},
                                 {{"type", "image_url"}}})}}},
      {"no text part", {{"content", json::array({{{"type", "image_url"}}})}}, {{"content", json::array({{{"type", "image_url"}}})}}},
      {"empty text", user(""), user("")},
      {"null content", {{"role", "assistant"}, {"content", nullptr}}, {{"role", "assistant"}, {"content", nullptr}}},
      {"no content", {{"role", "assistant"}}, {{"role", "assistant"}}},
  };
  for (const auto& c : cases) {
    // mark_for_cache changes its argument in place, and the row is const, so it works on a copy.
    json message = c.message;
    agent::mark_for_cache(message);
    EXPECT_EQ(message, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvane::agent_model_test

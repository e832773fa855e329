// The system prompt's pieces: the assignment text, AGENTS.md, the guidance
// per model family and the mode sections, and the assignment request.
#include <gtest/gtest.h>

#include <string>

#include "support/model_server.h"
#include "agent/prompt.h"
#include "util/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(Prompt, GuidanceLengthsAndFamilies) {
  // These are exact lengths in bytes, so any edit to a guidance text or mode section has to change
  // its number here too.
  EXPECT_EQ(agent::model_guidance("openai/gpt-5").size(), 540u);
  EXPECT_EQ(agent::model_guidance("anthropic/x").size(), 260u);
  EXPECT_EQ(agent::model_guidance("google/x").size(), 225u);
  EXPECT_EQ(agent::model_guidance("qwen/qwen3").size(), 166u);
  EXPECT_EQ(agent::mode_section(true).size(), 657u);
  EXPECT_EQ(agent::mode_section(false).size(), 446u);

  struct Case {
    std::string id;
    std::string_view expected;
  };
  const auto openai = agent::model_guidance("openai/");
  const auto anthropic = agent::model_guidance("anthropic/");
  const auto google = agent::model_guidance("google/");
  const auto general = agent::model_guidance("x");
  // Letter case does not matter, and either the vendor or the model name can decide the family:
  // "vendor/o3-mini" gets the same text as "openai/", and "bedrock/Claude-Sonnet" the same as
  // "anthropic/". A letter o with a digit is not enough, as "mistral/o2" gets the general text.
  const Case cases[] = {
      {"OPENAI/Some-Model", openai}, {"vendor/GPT-4.1", openai},     {"vendor/o3-mini", openai},
      {"vendor/o4", openai},         {"vendor/o1", openai},          {"bedrock/Claude-Sonnet", anthropic},
      {"Anthropic/x", anthropic},    {"vendor/GEMINI-2.5", google},  {"Google/gemma", google},
      {"qwen/qwen3-coder", general}, {"mistral/o2", general},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::model_guidance(c.id), c.expected) << c.id;
  EXPECT_TRUE(std::string(general).starts_with("# Working as this model\n"));
  // No newline at the end, because join_prompt puts the blank line between the pieces itself.
  EXPECT_FALSE(std::string(general).ends_with("\n"));
}

TEST(Prompt, AssignmentText) {
  struct Case {
    const char* name;
    json reply;
    std::string expected;
  };
  const std::string heading = "# The assignment (what the teacher set; the app should serve it)";
  // Values are trimmed, and a blank string or a value that is not a string, like the 3 here, adds
  // no line. A section without lines gets no heading. The order is fixed by the code and not by
  // the reply: Project comes before the activity, although "activity" sorts first among the JSON
  // keys.
  const Case cases[] = {
      {"only activity",
       {{"activity", {{"title", "  제목  "}, {"guide", " "}, {"objectives", 3}}}},
       heading + "\n## This activity\n- title: 제목"},
      {"empty object", json::object(), heading},
      {"array", json::array({1}), heading},
      {"empty section", {{"project", json::object()}}, heading},
      {"order of sections and fields",
       {{"activity", {{"outputTitle", "b"}, {"title", "a"}}}, {"project", {{"drivingQuestion", "q"}}}},
       heading + "\n## Project\n- driving question: q\n## This activity\n- title: a\n- expected output: b"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::assignment_text(c.reply), c.expected) << c.name;

  // One character over the limit of 4000 for a field, so the note must report exactly one omitted.
  const std::string long_text(4001, 'x');
  const std::string clipped = agent::assignment_text({{"session", {{"description", long_text}}}});
  EXPECT_NE(clipped.find("(1 characters omitted)"), std::string::npos);
}

TEST(Prompt, AgentsMdLimitsAndJoinOrder) {
  files::TempDir temp = *files::TempDir::create("orvane-prompt");
  const fs::path folder = temp.path();
  // 23999 letters and one Korean character are 24000 characters but 24002 bytes in UTF-8. The file
  // is kept whole, so the limit counts characters and not bytes.
  const std::string kept = std::string(23999, 'a') + "가";
  ASSERT_TRUE(files::write_file(folder / "AGENTS.md", kept));
  EXPECT_EQ(agent::agents_md_section(folder), "\n\n# AGENTS.md (in the activity folder)\n" + kept);

  // The 24001st character goes over the limit: the first 24000 stay and a note sends the model to
  // read_file for the rest.
  ASSERT_TRUE(files::write_file(folder / "AGENTS.md", kept + "b"));
  EXPECT_EQ(agent::agents_md_section(folder),
            "\n\n# AGENTS.md (in the activity folder)\n" + kept + "\n…(AGENTS.md continues; read_file it for the rest)");

  // A file of nothing but whitespace adds no section, not even its heading.
  ASSERT_TRUE(files::write_file(folder / "AGENTS.md", "\n\n  \n"));
  EXPECT_EQ(agent::agents_md_section(folder), "");

  ASSERT_TRUE(files::write_file(folder / "AGENTS.md", "rules\n\n"));
  // The file ends in two newlines, yet a single blank line follows "rules" in the prompt: the text
  // is trimmed before the pieces are joined.
  const std::string build = agent::join_prompt("BASE", std::string("# The assignment"), folder, "qwen/x", false);
  EXPECT_EQ(build, "BASE\n\n# The assignment\n\n# AGENTS.md (in the activity folder)\nrules\n\n" +
                       std::string(agent::model_guidance("qwen/x")) + "\n\n" + std::string(agent::mode_section(false)));
  const std::string plan = agent::join_prompt("BASE", std::string("# The assignment"), folder, "qwen/x", true);
  // Takes the mode section off the end of each prompt and compares what is left. The two sections
  // differ in length, so each is cut by its own size.
  EXPECT_EQ(plan.substr(0, plan.size() - agent::mode_section(true).size()),
            build.substr(0, build.size() - agent::mode_section(false).size()))
      << "Plan and Build differ only in the last section";

  fs::remove(folder / "AGENTS.md");
  // Without an assignment, AGENTS.md or a model id only the mode section remains, still with the
  // separator after the empty base. An empty id gets no guidance at all, while an unknown one gets
  // the general text.
  EXPECT_EQ(agent::join_prompt("", std::nullopt, folder, "", false), "\n\n" + std::string(agent::mode_section(false)));
  EXPECT_EQ(agent::join_prompt("B", std::string(" \n"), folder, "", true), "B\n\n" + std::string(agent::mode_section(true)));
}

class AssignmentRequest : public test_support::ServerTest {};

TEST_F(AssignmentRequest, QueryOrderCookieAndFailures) {
  const agent::HttpClient client;
  // The space in "p 1" must be encoded, and it arrives as a plus sign. The project comes first in
  // the query.
  const auto with_project = agent::fetch_assignment(client, server.origin(), std::string("p 1"), "act-1", "sid=s1");
  ASSERT_TRUE(with_project);
  EXPECT_TRUE(with_project->starts_with("# The assignment (what the teacher set; the app should serve it)\n## Project"));
  // Without a project the parameter is left out of the query instead of being sent empty.
  const auto without = agent::fetch_assignment(client, server.origin(), std::nullopt, "act-1", "sid=s1");
  ASSERT_TRUE(without);

  const auto log = server.log_of("/api/desktop/activity");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query_raw"], "projectId=p+1&activityId=act-1");
  EXPECT_EQ(log[0]["headers"]["cookie"], "sid=s1");
  // The client was made with its defaults, so the request must carry no user agent header.
  EXPECT_FALSE(log[0]["headers"].contains("user-agent"));
  EXPECT_EQ(log[1]["query_raw"], "activityId=act-1");

  EXPECT_FALSE(agent::fetch_assignment(client, server.origin(), std::nullopt, "act-1", "")) << "401 adds nothing";
  // A status of 200 is not enough: a body that is not JSON counts as a failure.
  server.load_script({{"GET /api/desktop/activity", {{{"status", 200}, {"body", "<html></html>"}}}}});
  EXPECT_FALSE(agent::fetch_assignment(client, server.origin(), std::nullopt, "act-1", "sid=s1"));
  // The reverse case: the body is a usable assignment, but the 404 status alone makes the request
  // fail.
  server.load_script({{"GET /api/desktop/activity", {{{"status", 404}, {"json", {{"activity", {{"title", "t"}}}}}}}}});
  EXPECT_FALSE(agent::fetch_assignment(client, server.origin(), std::nullopt, "act-1", "sid=s1"));
}

}  // namespace
}  // namespace orvane

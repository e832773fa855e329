// The team's saved work: the texts the model reads, the tool against the
// test class server, and the command's answers.
#include "agent/tools/outputs.h"

#include <gtest/gtest.h>

#include "support/classroom.h"
#include "support.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;

// The exact wording that follows a design's text, ahead of the HTML block. It is compared byte for
// byte, so a change to the tool's wording has to be made here too.
const std::string kDesignTail =
    "\n\nThe design itself (HTML and CSS) \u2014 the team's look. Build the app to look like this: carry its colors, "
    "fonts, corner radii, shadows, spacing and layout into the theme (the CSS variables in src/index.css: "
    "--primary, --background, --card, --radius, --font-sans\u2026) and into Tailwind classes on the shadcn "
    "components. Don't leave the shadcn defaults (black buttons, plain white cards) where the design has its own "
    "style.";

TEST(FormatOutputs, List) {
  struct Case {
    const char* name;
    json outputs;
    std::string text;
  };
  const std::string heading =
      "The team's saved work in this project (read one with project_outputs and its activity_id):\n";
  const std::string nothing = "Nothing is saved yet in this project's brainstorm, document or design activities.";
  // Null, an empty array and a value that isn't an array all read as nothing saved. In the last
  // case the second entry tests the fallbacks: an unknown type is shown as it is, missing titles
  // stay empty, a date not written as 2026-03-02 is dropped and a count of -1 becomes 0. Line
  // breaks in a preview turn into " / ".
  const Case cases[] = {
      {"null", nullptr, nothing},
      {"empty", json::array(), nothing},
      {"not an array", json::object(), nothing},
      {"one of each kind of field",
       json::array({{{"activityId", "b1"}, {"activityTitle", "아이디어"}, {"activityType", "brainstorm"},
                     {"sessionTitle", "1차시"}, {"updatedAt", "2026-03-02T09:10:00+09:00"}, {"chars", 12},
                     {"preview", "a\nb\nc"}},
                    {{"activityId", "x1"}, {"activityType", "poster"}, {"updatedAt", "20260302"}, {"chars", -1}}}),
       heading + "- \u300c아이디어\u300d (브레인스토밍, session \u300c1차시\u300d, saved 2026-03-02, 12 chars) activity_id: b1\n"
                 "  a / b / c\n"
                 "- \u300c\u300d (poster, session \u300c\u300d, saved , 0 chars) activity_id: x1\n  \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::format_outputs_list(c.outputs), c.text) << c.name;
}

TEST(FormatOutputs, One) {
  struct Case {
    const char* name;
    json output;
    std::string text;
  };
  // The outer blank space of text and html is trimmed, and html of spaces alone adds no design
  // part. A null output still gives the full frame with empty fields. In the last case the tenth
  // byte of the date is the first half of a two-byte character, so the date is left out and no
  // broken UTF-8 gets into the text.
  const Case cases[] = {
      {"document", {{"activityTitle", "기획서"}, {"activityType", "document"}, {"sessionTitle", "1차시"},
                    {"updatedAt", "2026-03-03T10:00:00+09:00"}, {"text", "\n# 기획서\n"}, {"html", "  "}},
       "\u300c기획서\u300d \u2014 문서 (session \u300c1차시\u300d, saved 2026-03-03):\n\n# 기획서"},
      {"design", {{"activityTitle", "화면"}, {"activityType", "design"}, {"text", "첫 화면"}, {"html", " <main></main>\n"}},
       "\u300c화면\u300d \u2014 화면 설계 (session \u300c\u300d, saved ):\n\n첫 화면" + kDesignTail +
           "\n```html\n<main></main>\n```"},
      {"null", nullptr, "\u300c\u300d \u2014  (session \u300c\u300d, saved ):\n\n"},
      {"date cut inside a character", {{"updatedAt", "2026-03-0\u00e9"}}, "\u300c\u300d \u2014  (session \u300c\u300d, saved ):\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::format_output(c.output), c.text) << c.name;
}

// Members are initialized in the order they are declared, so activity has to stay ahead of server,
// which builds its folder from activity's root.
struct OutputsFixture {
  Activity activity;
  test_support::Classroom server{activity.root() / "classroom"};
  agent::CallEnv env;

  OutputsFixture() {
    // Only the origin of this address matters to the tool: its requests arrive at
    // /api/desktop/build/outputs on the same server, as the log checks show.
    env.chat_url = server.url("/api/v1/chat/completions");
    env.cookie = "sid=s1";
    env.client = std::make_shared<const agent::HttpClient>();
  }
};

TEST(ReadProjectOutputs, AgainstTheClassServer) {
  OutputsFixture fixture;
  // An activity_id of spaces counts as none, so this call asks for the list and its query has no
  // outputActivityId.
  const auto list = agent::read_project_outputs("act-1", json{{"activity_id", "   "}}, fixture.env);
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(list.text.starts_with("The team's saved work in this project")) << list.text;
  EXPECT_NE(list.text.find("(화면 설계, session \u300c2차시\u300d, saved 2026-03-04, "), std::string::npos) << list.text;

  const auto design = agent::read_project_outputs("act-1", json{{"activity_id", "design-1"}}, fixture.env);
  EXPECT_TRUE(design.ok);
  EXPECT_TRUE(design.text.ends_with("```html\n<style>main{display:grid}</style><main><div id=map></div><ul></ul></main>\n```"));

  // An id that isn't blank is sent as it is, without trimming. The space at its end shows up as
  // the plus sign in the last logged query.
  const auto missing = agent::read_project_outputs("act-1", json{{"activity_id", "nope "}}, fixture.env);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "Nothing is saved in that activity yet (or it isn't in this project). Call project_outputs "
                          "without activity_id for the list.");

  const auto log = fixture.server.log_of("/api/desktop/build/outputs");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["query_raw"], "activityId=act-1");
  EXPECT_EQ(log[0]["headers"]["cookie"], "sid=s1");
  EXPECT_EQ(log[2]["query_raw"], "activityId=act-1&outputActivityId=nope+");
}

TEST(ReadProjectOutputs, Refusals) {
  struct Case {
    const char* name;
    json script;
    std::string cookie;
    std::string text;
  };
  // A null script leaves the server to its own rules, so the first two refusals follow from the
  // cookie alone. The other two replies are scripted, and with no body to quote the text says "no
  // details".
  const Case cases[] = {
      {"outside the team", nullptr, "sid=outsider-2",
       "The student is not in a team for this project, so there is no team work to read. Ask them to paste what you "
       "need."},
      {"signed out", nullptr, "", "The platform answered 401: 로그인이 필요해요"},
      {"204", {{"status", 204}}, "sid=s1", "The platform answered 204: no details"},
      {"500 with an empty body", {{"status", 500}, {"body", ""}}, "sid=s1", "The platform answered 500: no details"},
  };
  OutputsFixture fixture;
  for (const auto& c : cases) {
    // Loading an empty object for a null script means that each case sets the script itself and
    // doesn't lean on the one before it.
    fixture.server.load_script(c.script.is_null() ? json::object() : json{{"GET /api/desktop/build/outputs", c.script}});
    fixture.env.cookie = c.cookie;
    const auto result = agent::read_project_outputs("act-1", json::object(), fixture.env);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    if (c.cookie.empty()) {
      // An empty cookie must send no header at all, not an empty one. The last log entry is the
      // request this case has just made.
      EXPECT_FALSE(fixture.server.log_of("/api/desktop/build/outputs").back()["headers"].contains("cookie")) << c.name;
    }
  }

  // The remaining checks never reach the class server. The first address can't be parsed; the
  // second is well formed, but nothing is expected to listen on port 1, so the connection itself
  // fails and only the start of its message is compared.
  fixture.env.chat_url = "not a url";
  EXPECT_EQ(agent::read_project_outputs("a", json::object(), fixture.env).text, "bad platform address");
  fixture.env.chat_url = "http://127.0.0.1:1/api/v1/chat/completions";
  EXPECT_TRUE(agent::read_project_outputs("a", json::object(), fixture.env)
                  .text.starts_with("Couldn't reach the platform: connect"));
}

}  // namespace
}  // namespace orvane

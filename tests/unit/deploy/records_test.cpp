// The class server's records read strictly and written for the page.
#include "deploy/records.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// Feeds JSON texts to the deploy record readers and compares either the record, mostly by writing
// it back with to_json and dump_json, or the exact error text. Errors end in a line and column, so
// the tables fix where the reader stood when it gave up as well as the reason. This smallest
// complete app record is the shared base: other cases append to it, wrap it, or cut its closing
// brace to add a field. Its size is in bytes, with three for the title's one character, and the
// expected columns computed from it therefore count bytes too.
const std::string kApp =
    R"({"id":"app-1","title":"앱","url":"/apps/app-1/","base":"/apps/app-1/","live":true,"disabled":false})";

TEST(Records, AppInfoWithOptionalFieldsMissing) {
  auto app = deploy::read_app_info(kApp);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->id, "app-1");
  EXPECT_EQ(app->title, "앱");
  EXPECT_TRUE(app->live);
  // The three optional fields may be missing from the input, yet the output below still writes
  // their keys, as null.
  EXPECT_FALSE(app->deployed_at || app->commit_sha || app->gallery);
  EXPECT_EQ(dump_json(deploy::to_json(*app)),
            R"({"id":"app-1","title":"앱","url":"/apps/app-1/","base":"/apps/app-1/","live":true,"disabled":false,)"
            R"("deployedAt":null,"commitSha":null,"gallery":null})");
}

TEST(Records, FullAppInfoKeysInAnyOrderUnknownOnesSkipped) {
  // Unknown keys are skipped at both levels, whatever they nest: "extra" inside the gallery and
  // "more" beside it. The line breaks fall between tokens, where JSON allows blanks. Output order
  // is fixed and does not follow this input.
  const std::string text = R"({"gallery":{"classTag":"1-2","itemUrl":"/g/1","extra":[1,{"a":null}]},
    "commitSha":"abc","deployedAt":"2026-03-01T00:00:00Z","disabled":true,"live":false,"base":"/b/","url":"u",
    "title":"t","id":"i","more":{"deep":[[[]]]}})";
  auto app = deploy::read_app_info(text);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(dump_json(deploy::to_json(*app)),
            R"({"id":"i","title":"t","url":"u","base":"/b/","live":false,"disabled":true,)"
            R"("deployedAt":"2026-03-01T00:00:00Z","commitSha":"abc",)"
            R"("gallery":{"itemUrl":"/g/1","classUrl":null,"classTag":"1-2"}})");
}

TEST(Records, ReaderMessagesWithTheirPlace) {
  struct Case {
    const char* name;
    // Owned strings, since several rows build their text and column from kApp. For the gallery
    // without itemUrl, dropping the last brace leaves size - 1 bytes and the inner closing brace
    // is the 13th byte added, giving size + 12.
    std::string text;
    std::string error;
  } cases[] = {
      {"missing disabled",
       R"({"id":"a","title":"t","url":"u","base":"b","live":true})",
       "missing field `disabled` at line 1 column 55"},
      {"duplicate key", R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {"a string for the record", R"("x")", "invalid type: string \"x\", expected struct AppInfo at line 1 column 3"},
      {"null for the record", "null", "invalid type: null, expected struct AppInfo at line 1 column 4"},
      {"an array for the record", "[1]", "invalid type: sequence, expected struct AppInfo at line 1 column 0"},
      {"a number for a text", R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"a float for a flag", R"({"live":1.5})", "invalid type: floating point `1.5`, expected a boolean at line 1 column 11"},
      {"null for a required text", R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {"a text for a flag", R"({"live":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
      {"an object for a text", R"({"id":{}})", "invalid type: map, expected a string at line 1 column 6"},
      {"trailing characters", kApp + " x", "trailing characters at line 1 column " + std::to_string(kApp.size() + 2)},
      {"trailing object", kApp + "{}", "trailing characters at line 1 column " + std::to_string(kApp.size() + 1)},
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"blank body", "  \n", "EOF while parsing a value at line 2 column 0"},
      {"cut object", R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {"place on a later line", "{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}", "duplicate field `id` at line 3 column 6"},
      {"gallery without itemUrl", kApp.substr(0, kApp.size() - 1) + R"(,"gallery":{}})",
       "missing field `itemUrl` at line 1 column " + std::to_string(kApp.size() + 12)},
      {"gallery of the wrong type", kApp.substr(0, kApp.size() - 1) + R"(,"gallery":true})",
       "invalid type: boolean `true`, expected struct GalleryLinks at line 1 column " +
           std::to_string(kApp.size() + 14)},
  };
  for (const auto& item : cases) {
    auto app = deploy::read_app_info(item.text);
    ASSERT_FALSE(app) << item.name;
    EXPECT_EQ(app.error(), item.error) << item.name;
  }
}

TEST(Records, AppReplyAndDeployStatus) {
  auto reply = deploy::read_app_reply(R"({"app":)" + kApp + "}");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->app.id, "app-1");
  // An empty object has the right shape and fails at its closing brace, column 2; the array below
  // fails on its type before any byte is consumed, at column 0.
  EXPECT_EQ(deploy::read_app_reply("{}").error(), "missing field `app` at line 1 column 2");
  EXPECT_EQ(deploy::read_app_reply("[]").error(), "invalid type: sequence, expected struct AppReply at line 1 column 0");

  // Absent and null are not always the same: app may be either and is written as null, while isApp
  // defaults to false when absent but is refused when null. canDeploy has no default.
  struct Case {
    const char* name;
    std::string text;
    std::string answer;  // the status written back, or the error
  } cases[] = {
      {"only canDeploy", R"({"canDeploy":true})", R"({"app":null,"canDeploy":true,"isApp":false})"},
      {"app null", R"({"app":null,"canDeploy":false,"isApp":true})", R"({"app":null,"canDeploy":false,"isApp":true})"},
      {"with an app", R"({"canDeploy":true,"app":)" + kApp + "}",
       R"({"app":{"id":"app-1","title":"앱","url":"/apps/app-1/","base":"/apps/app-1/","live":true,"disabled":false,)"
       R"("deployedAt":null,"commitSha":null,"gallery":null},"canDeploy":true,"isApp":false})"},
      {"no canDeploy", R"({"isApp":true})", "missing field `canDeploy` at line 1 column 14"},
      {"isApp null", R"({"canDeploy":true,"isApp":null})",
       "invalid type: null, expected a boolean at line 1 column 30"},
      {"a text", R"("x")", "invalid type: string \"x\", expected struct DeployStatus at line 1 column 3"},
  };
  for (const auto& item : cases) {
    auto status = deploy::read_deploy_status(item.text);
    // One string stands for both outcomes, so a row expecting a record also fails if the reader
    // refuses it, and the message then shows the error.
    EXPECT_EQ(status ? dump_json(deploy::to_json(*status)) : status.error(), item.answer) << item.name;
  }
}

TEST(Records, DeepNestingIsRefused) {
  // The brackets balance and "x" is an unknown key, so depth alone is at fault: the limit holds
  // even for values that are skipped.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto status = deploy::read_deploy_status(deep);
  ASSERT_FALSE(status);
  // Only the start is compared, which leaves the exact depth limit, and so the column, open.
  EXPECT_TRUE(status.error().starts_with("recursion limit exceeded at line 1 column ")) << status.error();
}

// Places name the byte that broke the syntax: in {"canDeploy":tru} the literal starts at column 14
// and the brace found where its "e" belongs is column 17. The row with [1,] sits under an unknown
// key, so skipped values must still be well-formed JSON.
TEST(Records, SyntaxErrorsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"canDeploy":tru})", "expected ident at line 1 column 17"},
      {R"({"canDeploy" true})", "expected `:` at line 1 column 14"},
      {R"({"canDeploy":true,})", "trailing comma at line 1 column 19"},
      {R"({"canDeploy":true "x":1})", "expected `,` or `}` at line 1 column 19"},
      {R"({canDeploy:true})", "key must be a string at line 1 column 2"},
      {R"({"canDeploy":x})", "expected value at line 1 column 14"},
      {R"({"canDeploy":trux})", "expected ident at line 1 column 17"},
      {R"({"x":[1,],"canDeploy":true})", "trailing comma at line 1 column 9"},
      {R"({"x" 12})", "expected `:` at line 1 column 6"},
      {"{\"canDeploy\":true,\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
  };
  for (const auto& item : cases) {
    auto status = deploy::read_deploy_status(item.text);
    // These rows have no name, so the input text itself labels a failure.
    ASSERT_FALSE(status) << item.text;
    EXPECT_EQ(status.error(), item.error) << item.text;
  }
}

}  // namespace
}  // namespace orvane

// Arguments: each type's JSON forms, the errors that name the command, the
// argument and the JSON type found, and the order in which states and
// arguments are taken.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "lib/dispatch.h"
#include "support/environment.h"
#include "support/files.h"

using namespace orvane;
using orvane::lib::Answer;
using orvane::lib::Call;
using orvane::lib::Command;
using orvane::lib::Mode;

namespace {

// One command per argument type, answering the value it took.
Answer take_text(const Call& call) { return ordered_json(TRY(call.text("value"))); }
Answer take_optional_text(const Call& call) {
  auto value = TRY(call.optional_text("value"));
  return value ? ordered_json(*value) : ordered_json(nullptr);
}
Answer take_texts(const Call& call) { return ordered_json(TRY(call.texts("value"))); }
Answer take_u32(const Call& call) { return ordered_json(TRY(call.u32("value"))); }
Answer take_u16(const Call& call) { return ordered_json(TRY(call.u16("value"))); }
Answer take_optional_bool(const Call& call) {
  auto value = TRY(call.optional_bool("value"));
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

const Command typed_commands[] = {
    {"text", Mode::sync, take_text},         {"optional_text", Mode::sync, take_optional_text},
    {"texts", Mode::sync, take_texts},       {"u32", Mode::sync, take_u32},
    {"u16", Mode::sync, take_u16},           {"optional_bool", Mode::sync, take_optional_bool},
};

Result<std::string> call_typed(const std::string& command, const std::string& arguments) {
  auto test = test_support::headless_app(nullptr);
  Result<std::string> answer = fail("no answer");
  shell::Invocation invocation{
      .command = command,
      .args = json::parse(arguments),
      .site = {},
      .reply = [&](Result<std::string> value) { answer = std::move(value); },
  };
  if (!lib::dispatch_with(typed_commands, test.app, invocation)) return fail("not recognised");
  return answer;
}

}  // namespace

TEST(Arguments, EachTypeAcceptsItsFormsAndNamesWhatItFound) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* answer;  // JSON text, or "ERR: " and the error text
  };
  const Case cases[] = {
      {"text", R"({"value":"a"})", R"("a")"},
      {"text", R"({"value":""})", R"("")"},
      {"text", R"({"value":"a","unread":[1,2]})", R"("a")"},
      {"text", R"({})", "ERR: text: argument value is missing"},
      {"text", R"(null)", "ERR: text: argument value is missing"},
      {"text", R"({"value":null})", "ERR: text: argument value must be a string, found null"},
      {"text", R"({"value":5})", "ERR: text: argument value must be a string, found number 5"},
      {"text", R"({"value":true})", "ERR: text: argument value must be a string, found boolean"},
      {"text", R"({"value":["a"]})", "ERR: text: argument value must be a string, found array"},
      {"text", R"({"value":{}})", "ERR: text: argument value must be a string, found object"},
      {"text", R"({"Value":"a"})", "ERR: text: argument value is missing"},

      {"optional_text", R"({})", "null"},
      {"optional_text", R"({"value":null})", "null"},
      {"optional_text", R"({"value":"x"})", R"("x")"},
      {"optional_text", R"({"value":1})", "ERR: optional_text: argument value must be a string or null, found number 1"},

      {"texts", R"({"value":["a","b"]})", R"(["a","b"])"},
      {"texts", R"({"value":[]})", "[]"},
      {"texts", R"({"value":"a"})", "ERR: texts: argument value must be an array of strings, found string"},
      {"texts", R"({"value":null})", "ERR: texts: argument value must be an array of strings, found null"},
      {"texts", R"({"value":["a",1]})", "ERR: texts: argument value must be an array of strings, found number 1 at index 1"},
      {"texts", R"({})", "ERR: texts: argument value is missing"},

      {"u32", R"({"value":0})", "0"},
      {"u32", R"({"value":4294967295})", "4294967295"},
      {"u32", R"({"value":4294967296})", "ERR: u32: argument value must be a 32-bit unsigned integer, found number 4294967296"},
      {"u32", R"({"value":-1})", "ERR: u32: argument value must be a 32-bit unsigned integer, found number -1"},
      {"u32", R"({"value":1.5})", "ERR: u32: argument value must be a 32-bit unsigned integer, found number 1.5"},
      {"u32", R"({"value":"1"})", "ERR: u32: argument value must be a 32-bit unsigned integer, found string"},
      {"u32", R"({"value":null})", "ERR: u32: argument value must be a 32-bit unsigned integer, found null"},
      {"u32", R"({})", "ERR: u32: argument value is missing"},

      {"u16", R"({"value":65535})", "65535"},
      {"u16", R"({"value":65536})", "ERR: u16: argument value must be a 16-bit unsigned integer, found number 65536"},
      {"u16", R"({"value":70000})", "ERR: u16: argument value must be a 16-bit unsigned integer, found number 70000"},
      {"u16", R"({"value":-70000})", "ERR: u16: argument value must be a 16-bit unsigned integer, found number -70000"},
      {"u16", R"({"value":18446744073709551615})", "ERR: u16: argument value must be a 16-bit unsigned integer, found number 18446744073709551615"},

      {"optional_bool", R"({})", "null"},
      {"optional_bool", R"({"value":null})", "null"},
      {"optional_bool", R"({"value":true})", "true"},
      {"optional_bool", R"({"value":false})", "false"},
      {"optional_bool", R"({"value":"true"})", "ERR: optional_bool: argument value must be a boolean or null, found string"},
      {"optional_bool", R"({"value":1})", "ERR: optional_bool: argument value must be a boolean or null, found number 1"},
  };
  for (const auto& c : cases) {
    auto answer = call_typed(c.command, c.arguments);
    std::string shown = answer ? *answer : "ERR: " + answer.error();
    EXPECT_EQ(shown, c.answer) << c.command << " " << c.arguments;
  }
}

TEST(Arguments, RealCommandsNameTheCommandAndTheArgument) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  struct Case {
    const char* command;
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"pty_resize", R"({"id":1,"cols":70000,"rows":24})",
       "pty_resize: argument cols must be a 16-bit unsigned integer, found number 70000"},
      {"pty_resize", R"({"id":-1,"cols":80,"rows":24})",
       "pty_resize: argument id must be a 32-bit unsigned integer, found number -1"},
      {"pty_spawn", R"({"cols":80,"rows":24,"workspace":null})",
       "pty_spawn: argument workspace must be a string, found null"},
      {"agent_send", R"({"id":1,"conversation":"c","system":"s","text":"t"})",
       "agent_send: argument dir is missing"},
      {"agent_send", R"({"id":1,"conversation":"c","dir":"d","system":"s","text":"t","mode":3})",
       "agent_send: argument mode must be a string or null, found number 3"},
      {"links_add", R"({"dir":"d","paths":"a.pdf"})",
       "links_add: argument paths must be an array of strings, found string"},
      {"team_takeover", R"({"activityId":"a","force":"yes"})",
       "team_takeover: argument force must be a boolean or null, found string"},
      {"log_ui_event", R"({"message":null})", "log_ui_event: argument message must be a string, found null"},
      {"log_ui_event", R"({"message":["hello"]})", "log_ui_event: argument message must be a string, found array"},
      {"app_deploy", R"({"dir":"d","projectId":"p","activityId":7})",
       "app_deploy: argument activityId must be a string, found number 7"},
  };
  for (const auto& c : cases) {
    auto answer = test_support::call(test.app, c.command, json::parse(c.arguments));
    ASSERT_FALSE(answer) << c.command << " answered " << *answer;
    EXPECT_EQ(answer.error(), c.error) << c.command;
  }
}

// Every command with no arguments at all reports its first required argument,
// taken in the table's order; the body never runs.
TEST(Arguments, FirstRequiredArgumentOfEveryCommand) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  struct Case {
    const char* command;
    const char* first;
  };
  const Case cases[] = {
      {"set_view", "view"},          {"open_link", "url"},           {"log_ui_event", "message"},
      {"agent_send", "id"},          {"agent_cancel", "id"},         {"agent_undo", "conversation"},
      {"agent_history", "conversation"}, {"agent_reset", "conversation"}, {"project_outputs", "activityId"},
      {"agent_capture_done", "token"}, {"dev_ensure", "dir"},        {"dev_restart", "dir"},
      {"dev_deps", "dir"},           {"preview_target", "dir"},      {"preview_probe", "url"},
      {"links_list", "dir"},         {"links_add", "dir"},           {"links_remove", "dir"},
      {"links_pick", "dir"},         {"pty_spawn", "cols"},          {"pty_write", "id"},
      {"pty_resize", "id"},          {"pty_kill", "id"},             {"team_backups", "dir"},
      {"team_backup_export", "dir"}, {"team_start", "projectId"},    {"team_stop", "activityId"},
      {"team_state", "activityId"},  {"team_takeover", "activityId"}, {"team_order", "projectId"},
      {"team_revert", "projectId"},  {"team_cancel", "projectId"},   {"team_order_steps", "projectId"},
      {"team_withdraw", "projectId"}, {"app_deploy", "dir"},         {"app_status", "dir"},
      {"app_adopt_starter", "dir"},
  };
  EXPECT_EQ(std::size(cases), 37u);  // the 44 less the seven without arguments
  for (const auto& c : cases) {
    auto answer = test_support::call(test.app, c.command, json::object());
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), std::string(c.command) + ": argument " + c.first + " is missing");
  }
}

// State objects are looked up before the arguments: with the state missing,
// even wrong arguments report the state.
TEST(Arguments, StateObjectsAreLookedUpBeforeTheArguments) {
  auto test = test_support::headless_app(nullptr);
  struct Case {
    const char* command;
    const char* state;
  };
  const Case cases[] = {
      {"pty_resize", "PtyState"},       {"pty_kill", "PtyState"},      {"agent_reset", "AgentState"},
      {"agent_send", "AgentState"},     {"current_project", "HomeState"}, {"link_rejection", "HomeState"},
      {"team_state", "TeamRegistry"},   {"dev_deps", "DevState"},      {"preview_target", "PreviewState"},
      {"update_install", "UpdateState"},
  };
  for (const auto& c : cases) {
    auto answer = test_support::call(test.app, c.command, json::parse(R"({"cols":70000})"));
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), std::string(c.command) + ": state " + c.state + " is not registered");
  }
  // A command without a state runs without any registered.
  test_support::TempEnvironment temp{"workspace"};
  EXPECT_TRUE(test_support::call(test.app, "log_ui_event", json::parse(R"({"message":"x"})")));
}

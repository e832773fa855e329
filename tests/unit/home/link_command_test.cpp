// `orvane-cmd link`: deep links as the operating system hands them over, run
// headlessly by the real harness program, one process per case.
#include <sstream>
#include <gtest/gtest.h>

#include <fstream>

#include "support/home_app.h"
#include "support/orvane_cmd.h"
#include "util/process.h"

namespace orvane::home {
namespace {

// Runs orvane-cmd with `words` in a child process with ORVANE_SERVER set to
// `server`; answers its output lines and the events it sent.
struct CmdRun {
  // One parsed record per line of standard output; the harness prints one for each link it is
  // given.
  std::vector<json> answers;
  // Events in the order of the events file, less `home-server`. Both lists stay empty when the
  // process could not be run, so callers check the size before they index.
  std::vector<json> events;
};

// The child's two server variables are set from the arguments alone, whatever the test process
// itself has. An empty `allowed` leaves ORVANE_ALLOWED_SERVERS out of the environment altogether.
CmdRun run_cmd(const test_support::TempEnvironment& folders, const std::vector<std::string>& words,
            const std::string& server, const std::string& allowed = "") {
  std::filesystem::path events_file = folders.root / "events.jsonl";
  // Calls that share `folders` share this path too. A file left by an earlier run could otherwise
  // be read below as the events of this one.
  std::filesystem::remove(events_file);
  std::vector<std::string> all_words = {"--events", events_file.string()};
  all_words.insert(all_words.end(), words.begin(), words.end());
  process::Command command = test_support::orvane_cmd_command(all_words);
  // Inherited values go first, because emplace_back below adds entries and does not replace them:
  // a name already present would then stand in the list twice.
  std::erase_if(*command.env, [](const auto& entry) {
    return entry.first == "ORVANE_SERVER" || entry.first == "ORVANE_ALLOWED_SERVERS";
  });
  command.env->emplace_back("ORVANE_SERVER", server);
  if (!allowed.empty()) command.env->emplace_back("ORVANE_ALLOWED_SERVERS", allowed);
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(1)});
  CmdRun run;
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
  // answering a CmdRun cannot do. The plain return below does that job, before `output` is used.
  EXPECT_TRUE(output) << output.error();
  if (!output) return run;
  test_support::expect_no_stall(output->stderr_text, words);
  EXPECT_EQ(output->status.code, 0) << output->status.describe() << "\n" << output->stderr_text;
  std::istringstream lines(output->stdout_text);
  for (std::string line; std::getline(lines, line);) run.answers.push_back(json::parse(line));
  std::ifstream events(events_file);
  for (std::string line; std::getline(events, line);) {
    json event = json::parse(line);
    // This event comes from a link's background probe, which may still be running as the harness
    // ends. Whether it gets into the file is a matter of timing, so it is dropped to let the tests
    // expect an exact number of events.
    if (event["event"] != "home-server") run.events.push_back(event);
  }
  return run;
}

// Each case checks three outputs of one link: the log lines, the printed record and the single
// event. An accepted link has `focused` 1 and a null `rejected`; a refused one has `focused` 0, no
// project, and the same refusal in the record and in the event.
TEST(LinkCommand, CasesOfTheLinkRules) {
  test_support::TempEnvironment folders;
  const std::string server = "http://127.0.0.1:1";
  struct Case {
    const char* name;
    std::string link;
    std::string answer;  // the printed record less its "log"
    std::vector<std::string> log;
    std::string event;   // the one event sent
  };
  // The same object is expected in the printed record and as the event's payload. The activity
  // name shows the decoding of the query: percent escapes become UTF-8 and `+` becomes the space
  // in the middle.
  const std::string project = R"j({"id":"p1","name":"Intro","server":"http://127.0.0.1:1","activity":{"id":"a1","name":"첫 활동"},"view":"workspace"})j";
  // In the last case `activity=` is present but empty, which is refused, while a project link with
  // no activity key at all is accepted. The case with `localhost:9` has a server that could be
  // followed, but its bad id must leave the default in the record.
  const Case cases[] = {
      {"home link", "orvane://open",
       R"j({"server":"http://127.0.0.1:1","project":null,"rejected":null,"web":{"url":"http://127.0.0.1:1/desktop/explorer","visible":true},"focused":1})j",
       {"orvane://open", "opened home"}, R"j({"event":"project-opened","payload":null})j"},
      {"project link with an activity",
       "orvane://open?project=p1&name=Intro&activity=a1&activityName=%EC%B2%AB+%ED%99%9C%EB%8F%99&view=workspace",
       R"j({"server":"http://127.0.0.1:1","project":)j" + project +
           R"j(,"rejected":null,"web":{"url":"http://127.0.0.1:1/desktop/explorer/project/p1","visible":false},"focused":1})j",
       {"orvane://open?project=p1&name=Intro&activity=a1&activityName=%EC%B2%AB+%ED%99%9C%EB%8F%99&view=workspace",
        "navigated http://127.0.0.1:1/desktop/explorer/project/p1 view=workspace activity=a1"},
       R"j({"event":"project-opened","payload":)j" + project + "}"},
      {"unknown host", "orvane://somewhere?project=p",
       R"j({"server":"http://127.0.0.1:1","project":null,"rejected":{"error":"not an open link","notice":"링크를 열 수 없어요 (not an open link)"},"web":{"url":"http://127.0.0.1:1/desktop/explorer","visible":true},"focused":0})j",
       {"orvane://somewhere?project=p", "rejected not an open link"},
       R"j({"event":"link-rejected","payload":{"error":"not an open link","notice":"링크를 열 수 없어요 (not an open link)"}})j"},
      {"server not allowed", "orvane://open?server=https://elsewhere.example&project=p",
       R"j({"server":"http://127.0.0.1:1","project":null,"rejected":{"error":"server not allowed: https://elsewhere.example (this build follows http://127.0.0.1:1)","notice":"이 Orvane는 http://127.0.0.1:1 전용이에요 · https://elsewhere.example 링크는 열 수 없어요"},"web":{"url":"http://127.0.0.1:1/desktop/explorer","visible":true},"focused":0})j",
       {"orvane://open?server=https://elsewhere.example&project=p",
        "rejected server not allowed: https://elsewhere.example (this build follows http://127.0.0.1:1)"},
       R"j({"event":"link-rejected","payload":{"error":"server not allowed: https://elsewhere.example (this build follows http://127.0.0.1:1)","notice":"이 Orvane는 http://127.0.0.1:1 전용이에요 · https://elsewhere.example 링크는 열 수 없어요"}})j"},
      {"invalid project id keeps the server in use", "orvane://open?server=http://localhost:9&project=a.b",
       R"j({"server":"http://127.0.0.1:1","project":null,"rejected":{"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"},"web":{"url":"http://127.0.0.1:1/desktop/explorer","visible":true},"focused":0})j",
       {"orvane://open?server=http://localhost:9&project=a.b", "rejected invalid project id"},
       R"j({"event":"link-rejected","payload":{"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"}})j"},
      {"invalid activity id", "orvane://open?project=p&activity=",
       R"j({"server":"http://127.0.0.1:1","project":null,"rejected":{"error":"invalid activity id","notice":"링크를 열 수 없어요 (invalid activity id)"},"web":{"url":"http://127.0.0.1:1/desktop/explorer","visible":true},"focused":0})j",
       {"orvane://open?project=p&activity=", "rejected invalid activity id"},
       R"j({"event":"link-rejected","payload":{"error":"invalid activity id","notice":"링크를 열 수 없어요 (invalid activity id)"}})j"},
  };
  for (const Case& c : cases) {
    CmdRun run = run_cmd(folders, {"link", c.link}, server);
    // This guards the index below. As an ASSERT it ends the whole test, so the cases after a
    // failing one do not run.
    ASSERT_EQ(run.answers.size(), 1u) << c.name;
    json answer = run.answers[0];
    EXPECT_EQ(answer["log"].get<std::vector<std::string>>(), c.log) << c.name;
    // The log was compared on its own above, and the expected record does not contain it; left in,
    // it would make every comparison below fail. Parsed values are compared, so the order of keys
    // in the literals does not matter.
    answer.erase("log");
    EXPECT_EQ(answer, json::parse(c.answer)) << c.name;
    ASSERT_EQ(run.events.size(), 1u) << c.name;
    EXPECT_EQ(run.events[0], json::parse(c.event)) << c.name;
  }
}

// All three links go to one process, since the subject is what one link leaves for the next. The
// second is refused for the dot in `bad.id`, so the project of the first must still be there
// beside the new refusal. The third is accepted, replaces the project and clears that refusal.
TEST(LinkCommand, ServerSlotAcrossLinks) {
  test_support::TempEnvironment folders;
  CmdRun run = run_cmd(folders,
                    {"link", "orvane://open?server=https://b.example&project=p", "link",
                     "orvane://open?server=https://b.example&project=bad.id", "link", "orvane://open?project=q"},
                    "http://127.0.0.1:1", "https://b.example");
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0]["server"], "https://b.example");
  EXPECT_EQ(run.answers[1]["server"], "https://b.example");
  EXPECT_EQ(run.answers[1]["project"]["id"], "p") << "a refused link keeps the opened project";
  EXPECT_EQ(run.answers[1]["rejected"]["error"], "invalid project id");
  // A link without "server" goes back to the default.
  EXPECT_EQ(run.answers[2]["server"], "http://127.0.0.1:1");
  EXPECT_EQ(run.answers[2]["rejected"], nullptr);
  EXPECT_EQ(run.answers[2]["web"]["url"], "http://127.0.0.1:1/desktop/explorer/project/q");
}

// The probes that links start run while the harness ends: they once met
// libcurl's set-up on a worker thread and the TLS library's teardown, and
// wrote through a log sink of a stack frame already gone.
TEST(LinkCommand, EndsCleanlyWhileItsProbesRun) {
  test_support::TempEnvironment folders;
  folders.environment.set("ORVANE_SERVER", "http://127.0.0.1:1");  // closed: probes end at once
  folders.environment.unset("ORVANE_ALLOWED_SERVERS");
  // Whether a probe is still running at exit is a matter of timing, so one round would prove
  // little. The rounds share one data folder, and their log lines add up for the count at the end.
  for (int round = 0; round < 40; ++round) {
    // The accepted links at both ends start a probe each; the refused one in the middle navigates
    // nowhere and starts none. That makes two probes per round.
    const std::vector<std::string> words = {"link", "orvane://open?project=p", "link", "orvane://open?project=bad.id",
                                            "link", "orvane://open"};
    auto output = process::run_capture(test_support::orvane_cmd_command(words), {.timeout = std::chrono::minutes(1)});
    ASSERT_TRUE(output) << output.error();
    test_support::expect_no_stall(output->stderr_text, words);
    ASSERT_EQ(output->status.code, 0) << "round " << round << ": " << output->status.describe() << "\n"
                                      << output->stderr_text;
    // A zero exit code is not enough: a failure that was only reported on standard error has to
    // fail the round as well.
    EXPECT_EQ(output->stderr_text.find("failed"), std::string::npos) << output->stderr_text;
  }
  // Every probe wrote its line to the activity log itself.
  std::ifstream log(folders.data / "deeplink.log");
  std::size_t unreachable = 0;
  // The spaces are part of the match: the word follows the space after the line's time stamp, and
  // the server's address comes after it.
  for (std::string line; std::getline(log, line);)
    if (line.find(" unreachable ") != std::string::npos) ++unreachable;
  // 40 rounds with 2 probes each. A smaller number means that a process ended before one of its
  // probes had written its line.
  EXPECT_EQ(unreachable, 80u);
}

}  // namespace
}  // namespace orvane::home

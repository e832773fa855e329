// errors_in against the stand-in language server: the requests it is sent,
// catching up with the folder, the diagnostics it answers that a real server
// does not give, and a server that dies.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/poll.h"
#include "support/sanitizers.h"
#include "support/typescript_project.h"
#include "tsdiag/errors.h"
#include "tsdiag/server.h"
#include "util/rt.h"

namespace orvane::tsdiag_test {
namespace {

json diagnostic(json category, int line, std::string text, json code) {
  json made = {{"start", {{"line", line}, {"offset", 1}}}, {"text", std::move(text)}};
  if (!category.is_null()) made["category"] = std::move(category);
  if (!code.is_null()) made["code"] = std::move(code);
  return made;
}

std::vector<std::string> commands_of(const std::vector<json>& requests) {
  std::vector<std::string> commands;
  for (const json& request : requests) commands.push_back(request["command"]);
  return commands;
}

TEST(StandinServer, RequestsInOrderWithTheirSequence) {
  TempProject project;
  project.use_standin({{"diagnostics", json::object()}});
  const fs::path a = project.write("src/a.ts", "let a = 1;");
  const fs::path b = project.write("src/b.ts", "let b = 1;");

  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a, b}), std::nullopt) << "no errors, no report";
  const auto first = project.requests();
  EXPECT_EQ(commands_of(first), std::vector<std::string>({"open", "syntacticDiagnosticsSync", "semanticDiagnosticsSync",
                                                          "open", "syntacticDiagnosticsSync", "semanticDiagnosticsSync"}));
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]["seq"], i + 1) << i;
  EXPECT_EQ(project.request_texts()[0],
            "{\"arguments\":{\"file\":\"" + a.string() + "\",\"projectRootPath\":\"" + project.folder().string() +
                "\"},\"command\":\"open\",\"seq\":1,\"type\":\"request\"}");
  EXPECT_EQ(first[1]["arguments"], json({{"file", a.string()}}));

  // The same file again is reloaded from itself; an unchanged project sends
  // no reloadProjects.
  tsdiag::errors_in(project.folder(), project.runtimes(), {a});
  const auto second = project.requests();
  ASSERT_EQ(second.size(), 9u);
  EXPECT_EQ(second[6]["command"], "reload");
  EXPECT_EQ(second[6]["arguments"], json({{"file", a.string()}, {"tmpfile", a.string()}}));
  EXPECT_EQ(second[6]["seq"], 7);
  EXPECT_EQ(project.standin_pids().size(), 1u) << "the server is kept between calls";
}

TEST(StandinServer, AddedAndDeletedFilesReloadTheProjectEditsDoNot) {
  TempProject project;
  project.use_standin({{"diagnostics", json::object()}});
  const fs::path a = project.write("src/a.ts", "1");
  const fs::path b = project.write("src/b.ts", "1");
  tsdiag::errors_in(project.folder(), project.runtimes(), {a, b});
  std::size_t seen = project.requests().size();
  auto new_commands = [&] {
    const auto all = project.requests();
    std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return commands_of(fresh);
  };

  // Edited outside the agent since the last call: reloaded first.
  fs::last_write_time(b, fs::last_write_time(b) - std::chrono::seconds(10));
  tsdiag::errors_in(project.folder(), project.runtimes(), {a});
  EXPECT_EQ(new_commands(), std::vector<std::string>({"reload", "reload", "syntacticDiagnosticsSync",
                                                      "semanticDiagnosticsSync"}));

  project.write("src/c.ts", "1");
  tsdiag::errors_in(project.folder(), project.runtimes(), {a});
  EXPECT_EQ(new_commands(), std::vector<std::string>({"reloadProjects", "reload", "syntacticDiagnosticsSync",
                                                      "semanticDiagnosticsSync"}));

  fs::remove(b);
  tsdiag::errors_in(project.folder(), project.runtimes(), {a, b});
  const auto all = project.requests();
  EXPECT_EQ(new_commands(), std::vector<std::string>({"reloadProjects", "close", "reload", "syntacticDiagnosticsSync",
                                                      "semanticDiagnosticsSync"}));
  EXPECT_EQ(all[all.size() - 4]["arguments"], json({{"file", b.string()}}));

  project.write("notes.md", "x");
  project.write("node_modules/pkg/index.ts", "x");
  tsdiag::errors_in(project.folder(), project.runtimes(), {a});
  EXPECT_EQ(new_commands(), std::vector<std::string>({"reload", "syntacticDiagnosticsSync", "semanticDiagnosticsSync"}));
}

TEST(StandinServer, WarningsDroppedMissingCategoryKeptJunkSkipped) {
  TempProject project;
  json diagnostics = json::array({diagnostic("warning", 1, "unused", 6133), diagnostic(nullptr, 2, "no category", 2304),
                                  diagnostic("error", 3, "two\nlines", nullptr), diagnostic("suggestion", 4, "s", 80001)});
  project.use_standin({{"junk", true}, {"diagnostics", {{"a.ts", diagnostics}, {"c.ts", json::array()}}}});
  const fs::path a = project.write("src/a.ts", "1");
  const fs::path c = project.write("src/c.ts", "1");
  const auto report = tsdiag::errors_in(project.folder(), project.runtimes(),
                                        {c, project / "src/missing.ts", a, project.folder() / "src"});
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, "<diagnostics file=\"src/a.ts\">\nERROR [2:1] no category (TS2304)\nERROR [3:1] two lines\n"
                     "</diagnostics>\n");
}

TEST(StandinServer, KilledServerGivesNoReportOnceThenAFreshOne) {
  TempProject project;
  project.use_standin({{"diagnostics", {{"a.ts", json::array({diagnostic("error", 1, "bad", 1)})}}}});
  const fs::path a = project.write("a.ts", "1");
  const std::string expected = "<diagnostics file=\"a.ts\">\nERROR [1:1] bad (TS1)\n</diagnostics>\n";
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), expected);
  ASSERT_EQ(project.standin_pids().size(), 1u);
  ::kill(project.standin_pids()[0], SIGKILL);

  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), std::nullopt);
  EXPECT_EQ(project.standin_pids().size(), 1u);
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), expected);
  ASSERT_EQ(project.standin_pids().size(), 2u);
  // The fresh server numbers its requests from 1 again.
  const auto requests = project.requests();
  EXPECT_EQ(requests[requests.size() - 3]["command"], "open");
  EXPECT_EQ(requests[requests.size() - 3]["seq"], 1);
}

TEST(StandinServer, AServerThatStopsAnsweringIsReplaced) {
  TempProject project;
  const json answers = {{"diagnostics", {{"a.ts", json::array({diagnostic("error", 1, "bad", 1)})}}}};
  project.use_standin(answers);
  const fs::path a = project.write("a.ts", "1");
  ASSERT_TRUE(tsdiag::errors_in(project.folder(), project.runtimes(), {a}));

  // Answered once, the server gets the shorter deadline; past it the call
  // gives no report and the server is killed.
  project.configure_standin({{"silent", true}});
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), std::nullopt);
  // (In a sandbox it goes with its sandbox, a moment after its starter.)
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(project.standin_pids().at(0), 0) != 0; }))
      << "the silent server is gone";

  project.configure_standin(answers);
  EXPECT_TRUE(tsdiag::errors_in(project.folder(), project.runtimes(), {a}));
  EXPECT_EQ(project.standin_pids().size(), 2u);
}

// A server that answers by writing without end (an install script can put
// one in place of the project's tsserver.js) is stopped as soon as it breaks
// the framing's bounds: the check ends at once, not at its 30 s wait, and
// what the server wrote is never gathered.
TEST(StandinServer, AServerWritingWithoutEndIsStoppedAtOnce) {
  struct Case {
    const char* name;
    const char* flood;
  };
  const Case cases[] = {
      {"a body of 99999999999 bytes", "body"},
      {"a line without end", "line"},
  };
  for (const Case& c : cases) {
    TempProject project;
    project.use_standin({{"flood", c.flood}});
    const fs::path a = project.write("a.ts", "1");
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    ASSERT_EQ(project.standin_pids().size(), 1u) << c.name;
    EXPECT_TRUE(test_support::wait_until([&] { return ::kill(project.standin_pids()[0], 0) != 0; }))
        << c.name << ": the server is stopped";
    if (testing_support::kUnderAddressSanitizer) continue;
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << c.name << ": KiB more at the peak";
  }
}

// A server that answers, then goes on writing answers without end (an
// install script can put one in place of the project's tsserver.js), is
// ended by the program once it passes the answers it may send, while it
// waits for the next report: what it writes is never kept, the log says why,
// and the next report comes from a fresh server.
TEST(StandinServer, AServerFloodingWithAnswersIsEndedAndReplaced) {
  TempProject project;
  const json diagnostics = {{"a.ts", json::array({diagnostic("error", 1, "bad", 1)})}};
  project.use_standin({{"flood", "answers"}, {"diagnostics", diagnostics}});
  const fs::path a = project.write("a.ts", "1");
  const std::string expected = "<diagnostics file=\"a.ts\">\nERROR [1:1] bad (TS1)\n</diagnostics>\n";
  rusage before{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), expected);
  const auto pids = project.standin_pids();
  const bool ended =
      pids.size() == 1 && test_support::wait_until([&] { return ::kill(pids[0], 0) != 0; }, std::chrono::seconds(20));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(ended) << "the server is ended without waiting for another report";
  EXPECT_NE(log.find("TypeScript check of " + project.folder().string() + ": the language server sent " +
                     std::to_string(tsdiag::kSpareAnswers + 1) + " answers to requests never sent or answered "
                     "already, more than the " + std::to_string(tsdiag::kSpareAnswers) +
                     " a server may send; it is stopped"),
            std::string::npos)
      << log;
  if (!testing_support::kUnderAddressSanitizer) {
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
  }

  project.configure_standin({{"diagnostics", diagnostics}});
  EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), {a}), expected) << "from a fresh server";
  EXPECT_EQ(project.standin_pids().size(), 2u);
}

TEST(StandinServer, NothingStartsWithoutProjectOrFiles) {
  struct Case {
    std::string name;
    bool tsconfig;
    bool server;
    bool files;
  };
  const std::vector<Case> cases = {
      {"no tsconfig.json", false, true, true},
      {"no TypeScript package", true, false, true},
      {"no files", true, true, false},
  };
  for (const auto& c : cases) {
    TempProject project;
    project.use_standin({{"diagnostics", {{"a.ts", json::array({diagnostic("error", 1, "bad", 1)})}}}});
    if (!c.tsconfig) fs::remove(project / "tsconfig.json");
    if (!c.server) fs::remove(project / "node_modules/typescript/lib/tsserver.js");
    const fs::path a = project.write("a.ts", "1");
    std::vector<fs::path> files;
    if (c.files) files.push_back(a);
    EXPECT_EQ(tsdiag::errors_in(project.folder(), project.runtimes(), files), std::nullopt) << c.name;
    EXPECT_TRUE(project.standin_pids().empty()) << c.name << ": no process started";
  }
}

// A source the agent changed that is a link leading out of the folder is
// no file of the project: the check never sends the server its path.
TEST(StandinServer, ASourceLinkedOutOfTheFolderIsNotOpened) {
  TempProject project;
  project.use_standin({{"diagnostics", json::object()}});
  const fs::path a = project.write("src/a.ts", "1");
  test_support::write_text(project.root() / "home-folder/secret.ts", "1");
  fs::create_symlink(project.root() / "home-folder/secret.ts", project / "src/leak.ts");
  tsdiag::errors_in(project.folder(), project.runtimes(), {a, project / "src/leak.ts"});
  for (const json& request : project.requests()) {
    EXPECT_EQ(request.dump().find("leak.ts"), std::string::npos) << request.dump();
  }
}

TEST(StandinServer, ASlowProjectDoesNotHoldUpAnother) {
  TempProject slow;
  slow.use_standin({{"silent", true}});
  const fs::path waiting = slow.write("a.ts", "1");
  TempProject quick;
  quick.use_standin({{"diagnostics", {{"a.ts", json::array({diagnostic("error", 1, "bad", 1)})}}}});
  const fs::path answered = quick.write("a.ts", "1");

  auto stalled = rt::spawn_blocking([&] { return tsdiag::errors_in(slow.folder(), slow.runtimes(), {waiting}); });
  // Wait (bounded) until the silent server has its diagnostics request.
  for (int i = 0; i < 400 && slow.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(slow.requests().size(), 2u);
  EXPECT_TRUE(tsdiag::errors_in(quick.folder(), quick.runtimes(), {answered}).has_value());
  // The silent server's call is still waiting for its answer.
  EXPECT_FALSE(stalled.wait_for(std::chrono::milliseconds(0)));
  for (pid_t pid : slow.standin_pids()) ::kill(pid, SIGKILL);
  EXPECT_EQ(stalled.get(), std::nullopt);
}

}  // namespace
}  // namespace orvane::tsdiag_test

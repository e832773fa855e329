// The checks after a reply without tool calls: which tool calls edit
// TypeScript, the error lines of the logs, the type check through a shell
// runner, and whole end-of-run passes with their pseudo tool calls.
#include "agent/checks.h"

#include <fstream>
#include <string>
#include <vector>

#include "support/typescript_project.h"
#include "agent/recording_host.h"
#include "runtime/student_shell.h"
#include "util/text.h"

namespace orvane::tsdiag_test {
namespace {

using agent::AfterChecks;

// A small runner of the agent's shape for these tests: the command through
// runtime::student_shell, both streams together, "$ {command}\n{output}\n[exit code {}]".
agent::ShellOutcome small_runner(const std::string& command_line, std::uint64_t limit_seconds, const fs::path& folder,
                                 const fs::path& runtime_root, const std::function<bool()>&,
                                 const std::function<void(bool, pid_t)>&) {
  // The redirection sends the error stream into stdout_text, the one stream this runner reads.
  // Cancellation and the running callback are ignored here, so limit_seconds is the only bound
  // this runner sets on a command.
  process::Command command = runtime::student_shell(command_line + " 2>&1", folder, runtime_root);
  auto output = process::run_capture(command, {.timeout = std::chrono::seconds(limit_seconds)});
  // A run without a result counts as failed and ends in the error text in brackets, where a
  // finished run has its exit code. Callers therefore get an ShellOutcome in both cases.
  if (!output) return {false, "$ " + command_line + "\n(no output)\n[" + output.error() + "]"};
  // Trimming drops the command's own last line feed, so the exit code stands directly on the next
  // line and output made only of whitespace becomes "(no output)". The compiler test below relies
  // on this when it expects the text to end in "\n[exit code 2]".
  const std::string text(text::trim_end(output->stdout_text));
  return {output->status.success(), "$ " + command_line + "\n" + (text.empty() ? "(no output)" : text) +
                                        "\n[exit code " + std::to_string(output->status.code) + "]"};
}

// Only the call itself is judged here, not whether it succeeded. The last extension decides, in
// any case: notes.ts.md does not count, while .TSX, .cts and .mts do. A path argument comes back
// exactly as given, even with its trailing blank, but a path from a patch header comes back
// trimmed. Arguments that cannot be used give an empty list.
TEST(TypeScriptPaths, ToolCallsThatEditTypeScript) {
  struct Case {
    std::string name;
    agent::ToolCall call;
    std::vector<std::string> paths;
  };
  // In the long patch, c.ts is left out because it is deleted and d.js because it is not
  // TypeScript, yet the new name e.mts counts. A move from .js to .mts is thus enough to make a
  // patch a TypeScript edit.
  const std::vector<Case> cases = {
      {"write_file", {"1", "write_file", R"({"path":"src/App.tsx","content":"x"})"}, {"src/App.tsx"}},
      {"upper case and a trailing blank", {"1", "write_file", R"({"path":"src/App.TSX "})"}, {"src/App.TSX "}},
      {"edit_file .cts", {"1", "edit_file", R"({"path":"a.cts"})"}, {"a.cts"}},
      {"not TypeScript", {"1", "write_file", R"({"path":"notes.ts.md"})"}, {}},
      {"path not a text", {"1", "edit_file", R"({"path":3})"}, {}},
      {"arguments not JSON", {"1", "write_file", R"({"path":"a.ts")"}, {}},
      {"other tool", {"1", "read_file", R"({"path":"a.ts"})"}, {}},
      {"apply_patch headers",
       {"1", "apply_patch",
        json({{"patch", "*** Begin Patch\n*** Update File: src/a.ts\n@@\n-x\n+y\n*** Add File:  b.tsx \n+z\n"
                        "*** Delete File: c.ts\n*** Update File: d.js\n*** Move to: e.mts\n*** End Patch"}})
            .dump()},
       {"src/a.ts", "b.tsx", "e.mts"}},
      {"apply_patch move only", {"1", "apply_patch", json({{"patch", "*** Update File: x.js\n*** Move to: y.mts"}}).dump()},
       {"y.mts"}},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::typescript_paths(c.call), c.paths) << c.name;
}

TEST(TypeScriptPaths, ToolCallsSetTheFlagAndMoveTheMarks) {
  TempProject project;
  // Five bytes, so a mark moved to the end of the log reads 5 and one left alone reads 0.
  project.write(".orvane/dev.log", "12345");
  struct Case {
    std::string name;
    agent::ToolCall call;
    bool ok;
    bool edited;
    bool marks_moved;
  };
  // The two effects are independent. The flag needs a successful call that touches TypeScript; the
  // marks move after a write or a command, even a failed write, and stay put after calls that only
  // read, search or ask.
  const std::vector<Case> cases = {
      {"TypeScript written", {"1", "write_file", R"({"path":"a.ts"})"}, true, true, true},
      {"TypeScript write failed", {"1", "write_file", R"({"path":"a.ts"})"}, false, false, true},
      {"other file written", {"1", "write_file", R"({"path":"a.css"})"}, true, false, true},
      {"a command", {"1", "run_command", R"({"command":"ls"})"}, true, false, true},
      {"a read", {"1", "read_file", R"({"path":"a.ts"})"}, true, false, false},
      {"a search", {"1", "search_files", "{}"}, true, false, false},
      {"a question", {"1", "ask_student", "{}"}, true, false, false},
  };
  for (const auto& c : cases) {
    // A new state for each case keeps a flag or mark set by one call from hiding what the next one
    // does.
    agent::CheckState state;
    agent::after_tool_call(state, project.folder(), c.call, c.ok);
    EXPECT_EQ(state.typescript_edited, c.edited) << c.name;
    EXPECT_EQ(state.marks.dev, c.marks_moved ? 5u : 0u) << c.name;
  }
}

TEST(LogLines, ErrorLinesAndCountsOfNone) {
  struct Case {
    std::string line;
    bool error;
  };
  // The word has to stand alone: "TypeError" and "terrors" do not match, while "Error" between
  // blanks in a Korean line does. A count of none, written as "0 errors", "no errors" or "Errors:
  // 0", cancels the match, but "2 errors" keeps it.
  const std::vector<Case> cases = {
      {"Found 0 errors. Watching for file changes.", false},
      {"ERROR: cannot find module x", true},
      {"Build failed with 2 errors", true},
      {"GET /api 404 Not Found", true},
      {"no errors", false},
      {"Errors: 0", false},
      {"TypeError: x is undefined", false},
      {"Unhandled rejection", true},
      {"ENOENT: no such file", true},
      {"terrors of the deep", false},
      {"VITE v5 ready in 300 ms", false},
      {"오류: Error 발생", true},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::is_error_line(c.line), c.error) << c.line;
}

TEST(LogLines, EntriesFromTheMarkOnceEach) {
  std::string log = "old error before the mark\n";
  // The mark is a byte offset, here 26, just behind the first line feed, so the old error line
  // lies wholly before it and must not be reported.
  const std::uint64_t mark = log.size();
  for (int i = 0; i < 10; ++i) log += "Error: same thing\r\n";
  // Both long lines have their "error" behind 500 x's, past the cut. They are still found, so a
  // line is judged at full length, and they collapse into one entry, so duplicates are compared
  // after the cut. The 400 characters do not include the source label.
  log += "   \n  ok line\n\tfailed to compile \n" + std::string(500, 'x') + " error\n" + std::string(500, 'x') +
         " error again\nlast error without line feed";
  const auto entries = agent::error_entries(log, mark, "dev server");
  // Ten equal lines, one indented failure, two long lines that become equal and the unfinished
  // last line make four entries. The assertion stops the test here because the lines below index
  // into the list.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], "[dev server] Error: same thing");
  EXPECT_EQ(entries[1], "[dev server] failed to compile");
  EXPECT_EQ(entries[2], "[dev server] " + std::string(400, 'x')) << "cut to 400 characters; the second equals it";
  EXPECT_EQ(entries[3], "[dev server] last error without line feed");

  // The log has 10 bytes and the mark is 1000, as when a log was replaced by a shorter one.
  // Reading from the start keeps its errors from being lost.
  EXPECT_EQ(agent::error_entries("error one\n", 1000, "page"), std::vector<std::string>({"[page] error one"}))
      << "a mark beyond the end reads from the start";
  // Each of the two invalid bytes becomes its own U+FFFD (EF BF BD), so the entry is valid UTF-8
  // and can go into a JSON event.
  EXPECT_EQ(agent::error_entries("error \xff\xfe bytes\n", 0, "page"),
            std::vector<std::string>({"[page] error \xEF\xBF\xBD\xEF\xBF\xBD bytes"}));
}

TEST(LogLines, DevServerFirstAtMostFourteen) {
  TempProject project;
  std::string dev;
  for (int i = 0; i < 10; ++i) dev += "error " + std::to_string(i) + "\n";
  std::string page;
  for (int i = 0; i < 10; ++i) page += "Uncaught exception " + std::to_string(i) + "\n";
  project.write(".orvane/dev.log", dev);
  project.write(".orvane/browser.log", page);
  // Default marks are zero, so both logs are read from the start. Ten dev server lines leave room
  // for four of the ten page lines: indexes 0 to 9 are the server's, 10 to 13 are page errors 0 to
  // 3.
  const std::string errors = agent::runtime_errors(project.folder(), {});
  std::vector<std::string> lines;
  // When no line feed is left, end becomes the size, so start moves past it and the loop stops
  // after the last line.
  for (std::size_t start = 0, end; start < errors.size(); start = end + 1) {
    end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    lines.push_back(errors.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "[dev server] error 0");
  EXPECT_EQ(lines[10], "[page] Uncaught exception 0");
  EXPECT_EQ(lines[13], "[page] Uncaught exception 3");

  // Marks taken now equal the file sizes, so nothing counts as new. Logs that do not exist give
  // marks of zero instead of an error.
  const agent::LogMark now = agent::LogMark::now(project.folder());
  EXPECT_EQ(now.dev, dev.size());
  EXPECT_EQ(now.browser, page.size());
  EXPECT_EQ(agent::runtime_errors(project.folder(), now), "");
  const agent::LogMark none = agent::LogMark::now(project.root() / "nowhere");
  EXPECT_EQ(none.dev, 0u);
  EXPECT_EQ(none.browser, 0u);
}

TEST(TypeCheck, OnlyWithTsconfigAndTheProjectsCompiler) {
  agent::RecordingHost host;
  {
    TempProject project;
    project.write("src/a.ts", "export const a: number = 'x';\n");
    // An empty optional means that no check took place, which differs from a check that failed.
    // Both tsconfig.json and a compiler inside the project are needed.
    EXPECT_EQ(agent::type_check(project.folder(), project.runtimes(), host, small_runner), std::nullopt);
    project.write("tsconfig.json", "{}");
    EXPECT_EQ(agent::type_check(project.folder(), project.runtimes(), host, small_runner), std::nullopt)
        << "no compiler in node_modules";
  }
  TempProject project;
  project.use_fixture();
  std::string command;
  std::uint64_t limit = 0;
  // The wrapper notes the command and time limit, then hands everything to small_runner, so this
  // test runs the real compiler on the fixture and needs a working node. The cancel callback must
  // be callable and answer false while the host is not cancelled.
  const auto checked = agent::type_check(project.folder(), project.runtimes(), host,
                                         [&](const std::string& line, std::uint64_t seconds, const fs::path& folder,
                                             const fs::path& root, const std::function<bool()>& cancelled,
                                             const std::function<void(bool, pid_t)>& running) {
                                           command = line;
                                           limit = seconds;
                                           EXPECT_FALSE(cancelled());
                                           return small_runner(line, seconds, folder, root, cancelled, running);
                                         });
  ASSERT_TRUE(checked);
  EXPECT_EQ(command, "node node_modules/typescript/bin/tsc --noEmit --pretty false");
  EXPECT_EQ(limit, 180u);
  EXPECT_FALSE(checked->ok);
  EXPECT_TRUE(checked->text.starts_with("$ node node_modules/typescript/bin/tsc --noEmit --pretty false\n"));
  EXPECT_NE(checked->text.find("src/bad.ts(3,14): error TS2322: Type 'string' is not assignable to type 'number'."),
            std::string::npos)
      << checked->text;
  EXPECT_TRUE(checked->text.ends_with("\n[exit code 2]")) << checked->text;
}

// ---- end-of-run passes, with a runner that answers at once

agent::ShellRunner answering(bool ok, std::string text, int* runs = nullptr) {
  // The copy capture lets the runner outlive this call with its own text. Only the pointer in runs
  // is copied, so the count reaches the caller's variable, which must live as long as the runner.
  return [=](const std::string&, std::uint64_t, const fs::path&, const fs::path&, const std::function<bool()>&,
             const std::function<void(bool, pid_t)>&) {
    if (runs) ++*runs;
    return agent::ShellOutcome{ok, text};
  };
}

// GoogleTest builds a new fixture for each test, so folder, host and state start fresh. The host's
// 5 is the id expected in the events, and state carries flag, marks and pass count between
// successive checks within one test.
class EndChecks : public ::testing::Test {
 protected:
  TempProject project;
  agent::RecordingHost host{5};
  agent::CheckState state;

  void typescript_project() const {
    project.write("tsconfig.json", "{}");
    // An empty file is enough: the check only needs it to exist, and the answering runner never
    // starts it.
    project.write("node_modules/typescript/bin/tsc", "");
  }
  void dev_server_running(const std::string& dev_log, const std::string& page_log = "") const {
    // This file is what makes the checks treat the server as running; without it the logs are left
    // unread.
    project.write(".orvane/dev-url", "http://127.0.0.1:5173/\n");
    project.write(".orvane/dev.log", dev_log);
    project.write(".orvane/browser.log", page_log);
  }
};

TEST_F(EndChecks, TypeErrorsGoBackToTheModel) {
  typescript_project();
  state.typescript_edited = true;
  const std::string compiler = "$ node node_modules/typescript/bin/tsc --noEmit --pretty false\nsrc/a.ts(1,14): error "
                               "TS2322: no.\n[exit code 2]";
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, compiler)),
            AfterChecks::next_step);
  // The flag is cleared once the check has run, so the compiler runs again only after another
  // TypeScript edit. The pass number also appears in the call id, here check-1-types.
  EXPECT_FALSE(state.typescript_edited);
  EXPECT_EQ(state.passes, 1u);
  const auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"id", 5}, {"kind", "tool"}, {"callId", "check-1-types"}, {"name", "type_check"}, {"args", "{}"}}));
  EXPECT_EQ(events[1], json({{"id", 5}, {"kind", "tool-result"}, {"callId", "check-1-types"}, {"ok", false}, {"output", compiler}}));
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0],
            json({{"role", "user"},
                  {"content", "[Orvane type check] `tsc --noEmit` found errors:\n" + compiler +
                                  "\nFix these, check again, then finish with your summary for the student."}}));
}

TEST_F(EndChecks, ACleanCompileIsShownAndEndsTheRun) {
  typescript_project();
  state.typescript_edited = true;
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(true, "$ tsc\n(no output)\n[exit code 0]")),
            AfterChecks::end_run);
  EXPECT_EQ(host.events_of("tool-result").size(), 1u);
  EXPECT_EQ(host.events_of("tool-result")[0]["ok"], true);
  EXPECT_TRUE(host.messages().empty());
  // Only a pass that sends findings back to the model is counted, so clean compiles do not use up
  // the limit of three.
  EXPECT_EQ(state.passes, 0u);
}

TEST_F(EndChecks, WithoutTsconfigTheFlagStaysAndNothingIsShown) {
  state.typescript_edited = true;
  int runs = 0;
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, "x", &runs)),
            AfterChecks::end_run);
  EXPECT_EQ(runs, 0);
  // No check ran, so the edit still counts as unchecked.
  EXPECT_TRUE(state.typescript_edited);
  EXPECT_TRUE(host.events().empty());
}

TEST_F(EndChecks, LogErrorsSinceTheMarkOnlyWhileTheServerRuns) {
  dev_server_running("old failure\n");
  state.marks = agent::LogMark::now(project.folder());
  // The first 12 bytes are the old text, which the mark skips. Of the rest, "Found 0 errors" is no
  // error and the repeated line is reported once, leaving one server entry and one page entry.
  project.write(".orvane/dev.log", "old failure\nFound 0 errors\nERROR: cannot find module x\nERROR: cannot find module x\n");
  project.write(".orvane/browser.log", "Unhandled exception: boom is not a function\n");
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(true, "")),
            AfterChecks::next_step);
  const std::string errors = "[dev server] ERROR: cannot find module x\n[page] Unhandled exception: boom is not a function";
  const auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"id", 5}, {"kind", "tool"}, {"callId", "check-1-runtime"}, {"name", "runtime_check"}, {"args", "{}"}}));
  EXPECT_EQ(events[1], json({{"id", 5}, {"kind", "tool-result"}, {"callId", "check-1-runtime"}, {"ok", false}, {"output", errors}}));
  EXPECT_EQ(host.messages().back()["content"],
            "[Orvane type check] The dev server and the preview page reported errors after your last change:\n" + errors +
                "\nFix these, check again, then finish with your summary for the student.");
  EXPECT_EQ(state.marks.dev, agent::LogMark::now(project.folder()).dev) << "new marks taken";

  // Nothing new since: the run ends.
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(true, "")),
            AfterChecks::end_run);

  // Without dev-url the logs are not read.
  std::filesystem::remove(project / ".orvane/dev-url");
  // This log has 12 bytes and the mark stands at 83, so it would be read from the start and
  // reported if logs were read at all. That the event count stays at two shows that the missing
  // dev-url alone prevents it.
  project.write(".orvane/dev.log", "error again\n");
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(true, "")),
            AfterChecks::end_run);
  EXPECT_EQ(host.events().size(), 2u);
}

TEST_F(EndChecks, BothFindingsInOneMessageAndAtMostThreePasses) {
  typescript_project();
  dev_server_running("");
  const std::string compiler = "$ tsc\nerror\n[exit code 1]";
  for (std::uint32_t pass = 1; pass <= 3; ++pass) {
    state.typescript_edited = true;
    project.write(".orvane/dev.log", "error number " + std::to_string(pass) + "\n");
    // The previous pass moved the mark to the end of a 15 byte log, and the new log is just as
    // long. Without this reset nothing would count as new and passes two and three would lack the
    // runtime finding.
    state.marks.dev = 0;
    ASSERT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, compiler)),
              AfterChecks::next_step)
        << pass;
    const auto tools = host.events_of("tool");
    // The type check is announced before the runtime check, so the last two tool events belong to
    // this pass in that order.
    EXPECT_EQ(tools[tools.size() - 2]["callId"], "check-" + std::to_string(pass) + "-types");
    EXPECT_EQ(tools.back()["callId"], "check-" + std::to_string(pass) + "-runtime");
  }
  EXPECT_EQ(host.messages().back()["content"],
            "[Orvane type check] `tsc --noEmit` found errors:\n" + compiler +
                "\n\nThe dev server and the preview page reported errors after your last change:\n[dev server] error "
                "number 3\nFix these, check again, then finish with your summary for the student.");
  // An edit is pending again, so only the three passes already used keep the compiler from
  // running.
  state.typescript_edited = true;
  int runs = 0;
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, compiler, &runs)),
            AfterChecks::end_run);
  EXPECT_EQ(runs, 0) << "the fourth check does not run";
  EXPECT_EQ(host.messages().size(), 3u);
}

TEST_F(EndChecks, ACancelledRunEndsWithoutChecks) {
  typescript_project();
  state.typescript_edited = true;
  // Cancelled before the checks begin, with an edit pending that would otherwise start the
  // compiler.
  host.cancel();
  int runs = 0;
  EXPECT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, "x", &runs)),
            AfterChecks::end_run);
  EXPECT_EQ(runs, 0);
}

TEST_F(EndChecks, LongCompilerOutputIsSpilled) {
  typescript_project();
  state.typescript_edited = true;
  const std::string compiler(20000, 'e');
  ASSERT_EQ(agent::end_of_run_checks(host, project.folder(), project.runtimes(), state, answering(false, compiler)),
            AfterChecks::next_step);
  // The event carries a note that points to a file with the full text. The test looks only for the
  // folder and the end of the file name, leaving the part between them open.
  const std::string output = host.events_of("tool-result")[0]["output"];
  EXPECT_NE(output.find("The whole output is in .orvane/tool-output/"), std::string::npos) << output.substr(0, 100);
  EXPECT_NE(output.find("-type_check.txt"), std::string::npos);
}

}  // namespace
}  // namespace orvane::tsdiag_test

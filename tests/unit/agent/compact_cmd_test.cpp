// orvane-cmd compact and bound, as a child process against the test class
// server.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/orvane_cmd.h"
#include "support/model_server.h"
#include "agent/chat_store.h"
#include "agent/compaction.h"
#include "agent/tools/spill.h"

namespace orvane::agent_test {
namespace {

using test_support::ServerTest;
using test_support::chunk;
namespace fs = std::filesystem;

json user(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
json assistant(std::string text) { return {{"role", "assistant"}, {"content", std::move(text)}}; }

// Points the command at the test server through the environment, which a child process inherits.
// The base class has already built the server when this constructor runs, so its origin is known.
// The destructor removes the variable again, so that it does not reach later tests in the same
// process.
class OrvaneCmdCompact : public ServerTest {
 protected:
  OrvaneCmdCompact() { ::setenv("ORVANE_SERVER", server.origin().c_str(), 1); }
  ~OrvaneCmdCompact() override { ::unsetenv("ORVANE_SERVER"); }

  fs::path folder() const {
    const fs::path made = temp.root() / "workspace" / "project" / "act-1";
    fs::create_directories(made);
    return made;
  }
  // Reads a file with one JSON value per line. Each line must parse by itself, because the result
  // is dereferenced at once; an empty or missing file gives an empty list.
  std::vector<json> events(const fs::path& file) const {
    std::vector<json> found;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) found.push_back(*parse_json(line));
    return found;
  }
};

TEST_F(OrvaneCmdCompact, CompactsTheStoredConversation) {
  const fs::path dir = folder();
  // With a keep of 15 the sizes add up from the end as 5, 10, 13, 19. The sum passes 15 at
  // "second", so that message opens the tail, and "first" and "one" go into the summary. One
  // checkpoint and four kept messages make the 5 reported below.
  agent::save_chat(dir, {user("first"), assistant("one"), user("second"), assistant("two"), user("third"),
                         assistant("three")});
  // The line breaks around the summary must be gone from the stored checkpoint, which is compared
  // with the bare word below.
  script_chat({{{"sse", json::array({chunk({{"content", "\n요약\n"}}, "stop")})}}});
  const fs::path events_file = temp.root() / "events.jsonl";
  const auto run = ::test_support::run_orvane_cmd(
      {"--events", events_file.string(), "compact", "--dir", dir.string(), "--keep", "15", "--run", "12"});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"compacted":true,"messages":5})");
  EXPECT_EQ(agent::load_chat(dir).value(), std::vector<json>({agent::checkpoint_message("요약"), user("second"),
                                                      assistant("two"), user("third"), assistant("three")}));

  const auto requests = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["x-orvane-kind"], "chat");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "Orvane/0.2.15");
  // The false says that the summarised head holds no earlier checkpoint, so the request asks for a
  // new summary and not for an update.
  EXPECT_EQ(requests[0]["body"]["messages"][1]["content"],
            agent::summary_request_text("user: first\nassistant: one\n", false));

  const auto sent = events(events_file);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["event"], "agent");
  // The id is the number given with --run, which ties the notice to its run.
  EXPECT_EQ(sent[0]["payload"], json({{"id", 12}, {"kind", "notice"}, {"text", std::string(agent::kCompactedNotice)}}));
}

TEST_F(OrvaneCmdCompact, NothingToCompact) {
  const fs::path dir = folder();
  agent::save_chat(dir, {user("only"), assistant("one")});
  // The only user message is the first one, so nothing stands before the cut. That counts as
  // success: exit code 0, compacted false, and no call to the model.
  const auto run = ::test_support::run_orvane_cmd({"compact", "--dir", dir.string(), "--keep", "1", "--order"});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"compacted":false,"messages":2})");
  EXPECT_TRUE(server.log_of("/api/v1/chat/completions").empty());

  const auto usage = ::test_support::run_orvane_cmd({"compact", "--dir", dir.string()});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.error_text.find("compact: --keep is missing"), std::string::npos) << usage.error_text;
}

TEST_F(OrvaneCmdCompact, BoundsATextAndSpillsALongOne) {
  const fs::path dir = folder();
  const fs::path long_file = temp.root() / "long.txt";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the child process reads it.
  std::ofstream(long_file) << std::string(16001, 'q');
  // Two commands in one call answer with one line each, in the order given.
  const auto run = ::test_support::run_orvane_cmd({"bound", "run_command", "--dir", dir.string(), "--text", "short",
                                                 "bound", "run_command", "--dir", dir.string(), "--file",
                                                 long_file.string()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"model":"short","display":"short"})");
  const json spilled = *parse_json(run.lines[1]);
  const std::string model = spilled["model"];
  EXPECT_NE(model.find("[16001 characters in all; this is the beginning and the end. The whole output is in "
                       ".orvane/tool-output/"),
            std::string::npos)
      << model;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / ".orvane" / "tool-output")) {
    ++files;
    EXPECT_TRUE(entry.path().filename().string().ends_with("-run_command.txt"));
  }
  // One file for two commands shows that the short text was returned without being written out.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace orvane::agent_test

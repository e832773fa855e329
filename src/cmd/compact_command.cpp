// orvane-cmd compact --dir FOLDER --keep N [--conversation KEY] [--run N] [--order]
#include <charconv>
#include <string>

#include "agent/chat_store.h"
#include "agent/compaction.h"
#include "agent/host.h"
#include "cmd/subcommands.h"
#include "home/server.h"
#include "util/json.h"
#include "util/url.h"

namespace orvane::cmd {
namespace {

// The whole word must be digits: "12x" stops at the x and is refused, as are "-1", an empty word
// and a value beyond 64 bits.
Result<std::uint64_t> number_word(Words& words, const std::string& what) {
  const std::string word = TRY(words.take(what));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return fail(what + ": not a number: " + word);
  return value;
}

}  // namespace

// Compacts one conversation and prints whether it did and how many messages remain. Wrong usage or
// a missing agent state is returned as a failure; a bad server address or unreadable history is
// printed as the answer instead.
Status run_compact(Harness& harness, Words& words) {
  std::filesystem::path folder;
  std::string conversation;
  std::uint64_t keep = 0;
  // Tracked apart from the value, since --keep 0 is a valid request and could not be told from a
  // missing option.
  bool keep_given = false;
  std::uint32_t run = 1;
  std::string_view kind = agent::kCallChat;
  while (words.peek().starts_with("--")) {
    const std::string option = *words.take("option");
    if (option == "--dir") {
      folder = TRY(words.take("compact --dir: the folder"));
    } else if (option == "--keep") {
      keep = TRY(number_word(words, "compact --keep"));
      keep_given = true;
    } else if (option == "--conversation") {
      conversation = TRY(words.take("compact --conversation: the key"));
    } else if (option == "--run") {
      run = static_cast<std::uint32_t>(TRY(number_word(words, "compact --run")));
    } else if (option == "--order") {
      kind = agent::kCallOrder;
    } else {
      return fail("compact: unknown option " + option);
    }
  }
  if (folder.empty()) return fail("compact: --dir is missing");
  if (!keep_given) return fail("compact: --keep is missing");
  // Without a key the folder's last name is used: /tmp/demo gives "demo".
  if (conversation.empty()) conversation = folder.filename().string();

  const shell::App& app = harness.app();
  const auto state = app.state<agent::AgentState>();
  if (!state) return fail("compact: no agent state");
  const auto server = url::parse(home::current_server(app));
  if (!server) {
    harness.print(fail("compact: " + server.error()));
    return {};
  }
  // Ties the conversation to the folder in the shared state before the compaction starts.
  state->set_folder(conversation, folder.string());
  const agent::AppHost host(app, conversation, agent::new_run_identifier(), kind, nullptr, run);
  // The environment below takes its run identifier from this host, so both carry the same one.
  const agent::ModelEnv env{std::make_shared<const agent::HttpClient>(agent::model_client(true)),
                            server->origin() + "/api/v1/chat/completions", "", std::string(kind),
                            host.run_identifier()};
  // A false result is not an error here: it is printed as "compacted": false together with the
  // message count.
  const bool compacted = agent::compact(host, env, keep);
  ordered_json line;
  line["compacted"] = compacted;
  // Read after the compaction, so the count is of the history as it stands then.
  const auto messages = agent::history_of(*state, conversation);
  if (!messages) {
    harness.print(fail("compact: " + messages.error()));
    return {};
  }
  line["messages"] = messages->size();
  harness.print(dump_json(line));
  return {};
}

}  // namespace orvane::cmd

// orvane-cmd wait-event NAME TEXT [--timeout SECONDS]
// TEXT is a substring of the payload, or a JSON object the payload holds.
#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "cmd/subcommands.h"
#include "util/json.h"

namespace orvane::cmd {
namespace {

constexpr double kDefaultSeconds = 30;

// True when every member of `pattern` is in `value` with a matching value:
// objects match recursively as subsets, anything else by equality.
bool json_subset(const json& pattern, const json& value) {
  if (!pattern.is_object()) return pattern == value;
  if (!value.is_object()) return false;
  for (const auto& [key, wanted] : pattern.items()) {
    auto at = value.find(key);
    if (at == value.end() || !json_subset(wanted, *at)) return false;
  }
  return true;
}

// The first event named `name` whose payload holds `text` (or, for a TEXT
// that is a JSON object, whose payload holds that object as a subset), as
// the line to print. A terminal's output arrives in pieces cut anywhere, so "pty-output"
// is matched against each terminal's output joined so far.
std::optional<std::string> find_event(const std::vector<shell::HeadlessPlatform::Emitted>& events,
                                      const std::string& name, const std::string& text) {
  std::map<std::int64_t, std::string> joined;
  auto pattern = parse_json(text);
  bool subset = pattern && pattern->is_object();
  for (const auto& emitted : events) {
    if (emitted.event != name) continue;
    if (subset) {
      auto payload = parse_json(emitted.payload);
      if (payload && json_subset(*pattern, *payload)) return emitted.payload;
      continue;
    }
    if (name != "pty-output") {
      if (emitted.payload.find(text) != std::string::npos) return emitted.payload;
      continue;
    }
    auto payload = parse_json(emitted.payload);
    if (!payload) continue;
    auto id = int_field(*payload, "id");
    auto data = string_field(*payload, "data");
    if (!id || !data) continue;
    std::string& output = joined[*id];
    output += *data;
    if (output.find(text) != std::string::npos) {
      ordered_json line;
      line["id"] = *id;
      line["data"] = output;
      return dump_json(line);
    }
  }
  return std::nullopt;
}

}  // namespace

Status run_wait_event(Harness& harness, Words& words) {
  auto name = TRY(words.take("wait-event: the event name"));
  auto text = TRY(words.take("wait-event " + name + ": the text"));
  double seconds = kDefaultSeconds;
  if (words.peek() == "--timeout") {
    (void)words.take("--timeout");
    seconds = TRY(seconds_word(words, "wait-event --timeout"));
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  for (;;) {
    if (auto found = find_event(harness.platform->events(), name, text)) {
      harness.print(*found);
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  harness.print(fail(fmt::format("wait-event {}: no event holding {} within {} s", name, dump_json(json(text)),
                                 seconds)));
  return {};
}

}  // namespace orvane::cmd

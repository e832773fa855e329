// orvane-cmd until NAME 'JSON' FIELD VALUE [--timeout SECONDS]
//
// Waits for a state through a command's answers, as the page does when it
// asks again after each event: the call is repeated every 300 ms until the
// answer's FIELD equals VALUE, and that answer is printed. When the time is
// up it prints "ERR: until NAME: timed out" and then the last answer.
#include <chrono>
#include <thread>

#include "cmd/subcommands.h"
#include "util/json.h"

namespace orvane::cmd {

namespace {

// A string field equals VALUE as text; any other field as its JSON text
// ("true", "3", "null").
bool field_equals(const Result<std::string>& answer, const std::string& field, const std::string& value) {
  if (!answer) return false;
  auto parsed = parse_json(*answer);
  if (!parsed || !parsed->is_object()) return false;
  auto found = parsed->find(field);
  if (found == parsed->end()) return false;
  if (found->is_string()) return found->get<std::string>() == value;
  return dump_json(*found) == value;
}

}  // namespace

Status run_until(Harness& harness, Words& words) {
  const std::string name = TRY(words.take("until: the command name"));
  const std::string arguments_text = TRY(words.take("until " + name + ": the JSON arguments"));
  const std::string field = TRY(words.take("until " + name + ": the field"));
  const std::string value = TRY(words.take("until " + name + ": the value"));
  double timeout_seconds = 60;
  if (words.peek() == "--timeout") {
    (void)words.take("--timeout");
    timeout_seconds = TRY(seconds_word(words, "until: --timeout"));
  }
  auto arguments = parse_json(arguments_text);
  if (!arguments) {
    harness.print(fail("until " + name + ": " + arguments.error()));
    return {};
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout_seconds));
  while (true) {
    Result<std::string> answer = harness.platform->invoke(name, *arguments);
    if (field_equals(answer, field, value)) {
      harness.print(answer);
      return {};
    }
    if (Clock::now() >= deadline) {
      harness.print(fail("until " + name + ": timed out"));
      if (answer) std::printf("%s\n", answer->c_str());
      else std::printf("ERR: %s\n", answer.error().c_str());
      std::fflush(stdout);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

}  // namespace orvane::cmd

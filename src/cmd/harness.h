// The headless command harness `orvane-cmd`: the application as start-up
// assembles it (the eight state objects, the real dispatcher, the generated
// context), on the headless platform instead of a window. Sub-commands drive
// it one after another in one process.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "shell/headless.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "util/result.h"

namespace orvane::cmd {

// The words of the command line after the options, taken one by one.
class Words {
 public:
  explicit Words(std::span<const std::string> words) : words_(words) {}
  bool empty() const { return next_ >= words_.size(); }
  // The next word; error "{what} is missing" when none is left.
  Result<std::string> take(std::string_view what);
  // The next word without taking it; empty when none is left.
  std::string_view peek() const { return empty() ? std::string_view() : std::string_view(words_[next_]); }

 private:
  std::span<const std::string> words_;
  std::size_t next_ = 0;
};

struct Harness {
  std::shared_ptr<shell::HeadlessPlatform> platform;
  std::shared_ptr<shell::Application> application;
  // Set when any sub-command reported an error; the exit status is then 1.
  bool failed = false;
  // Run numbers of the agent runs that `call agent_send` started.
  std::vector<std::uint32_t> started_runs;

  const shell::App& app() const { return application->handle(); }

  // Prints one answer line: the JSON text, or "ERR: {error}" (and marks the
  // run failed).
  void print(const Result<std::string>& answer);
  // Prints {"text":…} for an extracted text, or "ERR: {error}".
  void print_text(const Result<std::string>& text);
};

// Waits until every run in `started_runs` has sent its final "agent" event
// ("done" or "error"), at most `limit`. Error: "run {id} is still busy after
// {limit}s".
Status wait_for_runs(Harness& harness, std::chrono::seconds limit);

// For the self-updater's tests only; the program never reads these.
struct UpdateOptions {
  std::string key_file;        // --update-key: the context's minisign public-key file
  std::string install_target;  // --install-target: the program file installs replace
};

// Builds the application on the headless platform. With an events file,
// every emitted event is appended to it as one JSON line
// {"event":…,"payload":…}. A restart request (after an install) runs the
// exit work, prints "RESTART" and ends the process with status 0.
// Error: "read {key file}: …".
Result<Harness> make_harness(const std::string& events_file, const UpdateOptions& update = {});

}  // namespace orvane::cmd

#include "cmd/harness.h"

#include <fstream>
#include <mutex>

#include "lib/config.h"
#include "lib/dispatch.h"
#include "lib/run.h"
#include "util/json.h"

namespace orvane::cmd {

Result<std::string> Words::take(std::string_view what) {
  if (empty()) return fail(std::string(what) + " is missing");
  return words_[next_++];
}

void Harness::print(const Result<std::string>& answer) {
  if (answer) {
    std::printf("%s\n", answer->c_str());
  } else {
    std::printf("ERR: %s\n", answer.error().c_str());
    failed = true;
  }
  std::fflush(stdout);
}

Result<Harness> make_harness(const std::string& events_file) {
  Harness harness;
  harness.platform = std::make_shared<shell::HeadlessPlatform>();

  if (!events_file.empty()) {
    auto sink = std::make_shared<std::ofstream>(events_file, std::ios::app | std::ios::binary);
    if (!*sink) return fail("open " + events_file + " for events failed");
    auto sink_mutex = std::make_shared<std::mutex>();
    harness.platform->on_emit([sink, sink_mutex](const shell::HeadlessPlatform::Emitted& emitted) {
      // The payload is JSON text already; it goes into the line as it is.
      std::string line = R"({"event":)" + dump_json(json(emitted.event)) + R"(,"payload":)" +
                         (emitted.payload.empty() ? "null" : emitted.payload) + "}\n";
      std::lock_guard lock(*sink_mutex);
      *sink << line;
      sink->flush();
    });
  }

  shell::AppBuilder builder(harness.platform, {"orvane-cmd"});
  lib::register_states(builder);
  builder.invoke_handler(lib::dispatch);
  auto application = builder.build(lib::app_context());
  if (!application) return fail("build the application: " + application.error());
  harness.application = std::make_shared<shell::Application>(std::move(*application));
  return harness;
}

}  // namespace orvane::cmd

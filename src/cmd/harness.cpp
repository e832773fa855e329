#include "cmd/harness.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/config.h"
#include "lib/exit_hook.h"
#include "lib/dispatch.h"
#include "lib/run.h"
#include "lib/update_install.h"
#include "util/base64.h"
#include "util/files.h"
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

void Harness::print_text(const Result<std::string>& text) {
  if (!text) return print(fail(text.error()));
  print(dump_json(json{{"text", *text}}));
}

Result<Harness> make_harness(const std::string& events_file, const UpdateOptions& update) {
  Harness harness;
  // The target stands for the program file: an install interrupted there is
  // settled before the platform is made, as the program's start does.
  if (!update.install_target.empty()) lib::settle_interrupted_update(update.install_target);
  // Its start-up is watched from the platform's making: loading the program
  // itself is no turn of its main thread.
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
  builder.invoke_handler(lib::dispatch).installer(lib::program_installer());
  shell::AppContext context = lib::app_context();
  if (!update.key_file.empty()) {
    std::string key_file = TRY(files::read_file(update.key_file));
    context.update_pubkey = base64::encode(key_file);
  }
  if (!update.install_target.empty()) harness.platform->set_install_target(update.install_target);
  auto application = builder.build(std::move(context));
  if (!application) return fail("build the application: " + application.error());
  harness.application = std::make_shared<shell::Application>(std::move(*application));
  // The window would end and start the installed program again; the harness
  // ends here, telling so.
  harness.platform->on_restart([weak = harness.app().weak()] {
    if (auto app = weak.lock()) run::on_run_event(*app, shell::RunEvent::exit);
    std::printf("RESTART\n");
    std::fflush(nullptr);
    std::_Exit(0);
  });
  return harness;
}

Status wait_for_runs(Harness& harness, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const std::uint32_t run : harness.started_runs) {
    for (;;) {
      bool ended = false;
      for (const auto& emitted : harness.platform->events()) {
        if (emitted.event != "agent") continue;
        const auto payload = parse_json(emitted.payload);
        if (!payload || !payload->is_object() || payload->value("id", json()) != json(run)) continue;
        const std::string kind = payload->value("kind", std::string());
        if (kind == "done" || kind == "error") ended = true;
      }
      if (ended) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(fmt::format("run {} is still busy after {}s", run, limit.count()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return {};
}

}  // namespace orvane::cmd

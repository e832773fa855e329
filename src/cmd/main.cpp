// orvane-cmd: runs UI commands through the real dispatcher without a window.
//
//   orvane-cmd [--events FILE] [--web-cookies 'NAME=VALUE; …'] [--wait] SUBCOMMAND ARGS… [SUBCOMMAND ARGS…]…
//
// --web-cookies puts cookies into the view `web`'s cookie store, where the
// class site's sign-in is found by every command and tool of the run.
// --wait waits, after the last sub-command, until every agent run that
// `call agent_send` started has sent "done" or "error" (at most 300 s; then
// the exit status is 1 and the busy run is named).
// --update-key FILE and --install-target FILE, for the self-updater's tests:
// the public key of the run's context, and the program file installs replace
// (its folder stands for the program's folder; the start settles an install
// interrupted there, as the program's start does).
// Sub-commands run in order in one process, sharing the state objects. Each
// answer is printed as one line; when any answer was an error the exit status
// is 1; a usage error ends the program with status 2.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/harness.h"
#include "cmd/subcommands.h"
#include "lib/exit_hook.h"
#include "team/start.h"
#include "util/process.h"
#include "util/rt.h"

namespace {

using orvane::cmd::Harness;
using orvane::cmd::Words;

struct Subcommand {
  std::string_view name;
  std::string_view usage;  // after "orvane-cmd ", as the usage text shows it
  Status (*run)(Harness&, Words&);
};

// Adding a sub-command: one file src/cmd/<name>.cpp, its declaration in
// cmd/subcommands.h, and one row here; the usage text is printed from the
// rows, in their order.
constexpr Subcommand subcommands[] = {
    {"call", "[--events FILE] [--web-cookies 'NAME=VALUE; ...'] [--wait] call NAME 'JSON' [call NAME 'JSON']...",
     orvane::cmd::run_call},
    {"starter", "starter FOLDER TITLE", orvane::cmd::run_starter},
    {"tool",
     "tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--runtime ROOT]\n"
     "                  [--conversation KEY] [--plan] [--no-images] [--cut]",
     orvane::cmd::run_tool},
    {"link", "[--events FILE] link URL [link URL]...", orvane::cmd::run_link},
    {"compact", "[--events FILE] compact --dir FOLDER --keep N [--conversation KEY] [--run N] [--order]",
     orvane::cmd::run_compact},
    {"bound", "bound TOOL --dir FOLDER (--text TEXT | --file FILE)", orvane::cmd::run_bound},
    {"diagnostics", "diagnostics --dir FOLDER --runtimes ROOT --file FILE [--file FILE]...",
     orvane::cmd::run_diagnostics},
    {"until", "[--events FILE] until NAME 'JSON' FIELD VALUE [--timeout SECONDS]", orvane::cmd::run_until},
    {"relay", "[--web-cookies 'NAME=VALUE; ...'] relay hold SECONDS", orvane::cmd::run_relay},
    {"hold", "... hold SECONDS", orvane::cmd::run_hold},
    {"stall", "stall SECONDS", orvane::cmd::run_stall},
    {"git", "git ACTION DIR ... (see src/cmd/git.cpp)", orvane::cmd::run_git},
    {"opened", "[call ...] opened", orvane::cmd::run_opened},
    {"sheet", "sheet FILE [--sheet NAME]", orvane::cmd::run_sheet},
    {"csv-json", "csv-json FILE", orvane::cmd::run_csv_json},
    {"xml-text", "xml-text docx|pptx|odf|hwpx PART.xml", orvane::cmd::run_xml_text},
    {"dialog", "dialog 'JSON array' [call links_pick 'JSON']...", orvane::cmd::run_dialog},
    {"hwp-text", "hwp-text FILE", orvane::cmd::run_hwp_text},
    {"doctext", "doctext FILE", orvane::cmd::run_doctext},
    {"wait-event", "[--events FILE] call NAME 'JSON' wait-event NAME TEXT [--timeout SECONDS]",
     orvane::cmd::run_wait_event},
    {"pack", "pack DIST OUT", orvane::cmd::run_pack},
};

// Longer than any request a call starts in the background may take (the
// server probe's limit is 10 s).
constexpr std::chrono::seconds kTaskWaitLimit{15};

int usage(const std::string& error) {
  std::fprintf(stderr, "orvane-cmd: %s\n", error.c_str());
  const char* lead = "usage: ";
  for (const Subcommand& subcommand : subcommands) {
    std::fprintf(stderr, "%sorvane-cmd %.*s\n", lead, static_cast<int>(subcommand.usage.size()),
                 subcommand.usage.data());
    lead = "       ";
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // One heap for every thread: a tool runs on a pool thread, whose own heap
  // would grow a page at a time, a system call for each page.
  mallopt(M_ARENA_MAX, 1);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string events_file;
  std::optional<std::string> web_cookies;
  bool wait = false;
  orvane::cmd::UpdateOptions update;
  std::size_t first = 0;
  while (first < arguments.size() && arguments[first].starts_with("--")) {
    if (arguments[first] == "--events" && first + 1 < arguments.size()) {
      events_file = arguments[first + 1];
      first += 2;
    } else if (arguments[first] == "--update-key" && first + 1 < arguments.size()) {
      update.key_file = arguments[first + 1];
      first += 2;
    } else if (arguments[first] == "--install-target" && first + 1 < arguments.size()) {
      update.install_target = arguments[first + 1];
      first += 2;
    } else if (arguments[first] == "--wait") {
      wait = true;
      first += 1;
    } else if (arguments[first] == "--web-cookies" && first + 1 < arguments.size()) {
      web_cookies = arguments[first + 1];
      first += 2;
    } else {
      return usage("unknown option " + arguments[first]);
    }
  }
  if (first == arguments.size()) return usage("nothing to do");

  // What the commands it runs leave when their watch is killed is ours.
  orvane::process::take_orphans();
  auto harness = orvane::cmd::make_harness(events_file, update);
  if (!harness) {
    std::fprintf(stderr, "orvane-cmd: %s\n", harness.error().c_str());
    return 1;
  }

  if (web_cookies) {
    if (auto used = orvane::cmd::use_web_cookies(*harness, *web_cookies); !used) return usage(used.error());
  }
  // The end of the run, as the program's event loop reports it: the exit hook
  // installs a held update, then stops the development servers the
  // sub-commands started.
  // Work the calls started (a server probe, a download) must not run into
  // the process's own teardown either: whatever is still going after the
  // bound is cut short without running destructors under it.
  auto finish = [&](int status) {
    orvane::run::on_run_event(harness->app(), orvane::shell::RunEvent::exit_requested);
    orvane::run::on_run_event(harness->app(), orvane::shell::RunEvent::exit);
    // Team loops end with the run (releasing a held lease), as team_stop asks.
    if (auto team_registry = harness->app().state<orvane::team::TeamRegistry>()) orvane::team::stop_all(*team_registry);
    if (!orvane::rt::wait_idle(kTaskWaitLimit)) {
      std::fprintf(stderr, "orvane-cmd: tasks still running after %lld s; ending without them\n",
                   static_cast<long long>(kTaskWaitLimit.count()));
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return status;
  };
  Words words(std::span<const std::string>(arguments).subspan(first));
  while (!words.empty()) {
    auto name = *words.take("sub-command");
    const Subcommand* found = nullptr;
    for (const auto& subcommand : subcommands) {
      if (subcommand.name == name) found = &subcommand;
    }
    if (!found) return finish(usage("unknown sub-command " + name));
    if (auto done = found->run(*harness, words); !done) return finish(usage(done.error()));
  }
  if (wait) {
    if (auto waited = orvane::cmd::wait_for_runs(*harness, std::chrono::seconds(300)); !waited) {
      std::fprintf(stderr, "orvane-cmd: %s\n", waited.error().c_str());
      return finish(1);
    }
  }
  return finish(harness->failed ? 1 : 0);
}

// orvane-cmd: runs UI commands through the real dispatcher without a window.
//
//   orvane-cmd [--events FILE] SUBCOMMAND ARGS… [SUBCOMMAND ARGS…]…
//
// Sub-commands run in order in one process, sharing the state objects. Each
// answer is printed as one line; when any answer was an error the exit status
// is 1; a usage error ends the program with status 2.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/harness.h"
#include "cmd/subcommands.h"

namespace {

using orvane::cmd::Harness;
using orvane::cmd::Words;

struct Subcommand {
  std::string_view name;
  Status (*run)(Harness&, Words&);
};

// Adding a sub-command: one file src/cmd/<name>.cpp, its declaration in
// cmd/subcommands.h, and one row here.
constexpr Subcommand subcommands[] = {
    {"call", orvane::cmd::run_call},
    {"starter", orvane::cmd::run_starter},
    {"tool", orvane::cmd::run_tool},
    {"link", orvane::cmd::run_link},
    {"wait-event", orvane::cmd::run_wait_event},
};

int usage(const std::string& error) {
  std::fprintf(stderr, "orvane-cmd: %s\n", error.c_str());
  std::fprintf(stderr, "usage: orvane-cmd [--events FILE] call NAME 'JSON' [call NAME 'JSON']...\n"
                       "       orvane-cmd starter FOLDER TITLE\n"
                       "       orvane-cmd tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--plan] [--no-images]\n"
                       "       orvane-cmd [--events FILE] link URL [link URL]...\n"
                       "       orvane-cmd [--events FILE] call NAME 'JSON' wait-event NAME TEXT [--timeout SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string events_file;
  std::size_t first = 0;
  while (first < arguments.size() && arguments[first].starts_with("--")) {
    if (arguments[first] == "--events" && first + 1 < arguments.size()) {
      events_file = arguments[first + 1];
      first += 2;
    } else {
      return usage("unknown option " + arguments[first]);
    }
  }
  if (first == arguments.size()) return usage("nothing to do");

  auto harness = orvane::cmd::make_harness(events_file);
  if (!harness) {
    std::fprintf(stderr, "orvane-cmd: %s\n", harness.error().c_str());
    return 1;
  }

  Words words(std::span<const std::string>(arguments).subspan(first));
  while (!words.empty()) {
    auto name = *words.take("sub-command");
    const Subcommand* found = nullptr;
    for (const auto& subcommand : subcommands) {
      if (subcommand.name == name) found = &subcommand;
    }
    if (!found) return usage("unknown sub-command " + name);
    if (auto done = found->run(*harness, words); !done) return usage(done.error());
  }
  return harness->failed ? 1 : 0;
}

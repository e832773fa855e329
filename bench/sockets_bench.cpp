// What mediating a student command's sockets costs (its filter handing
// connect() and bind() to the watch, confine/sockets.h), against today's
// orvane-confine given as the baseline: `true`, a command making 10,000
// TCP connections to a local server, and `npm ci` from a warm cache (the
// starter's lockfile), as the agent's run_command starts them, in the
// sandbox and with Landlock alone, each with the kernel's Landlock ABI and
// with ABI 4 forced (where the sandbox mediates too). Prints the medians,
// min–max and the differences; then what each form's command shows of
// Spectre mitigations (/proc/self/status) and, under strace where it is
// installed, the flags its filter was installed with. A program to run by
// hand, never a test:
//   build/sockets_bench BASELINE-ORVANE-CONFINE [ROUNDS]
// (e.g. the orvane-confine of a build of the main branch).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "util/files.h"
#include "util/process.h"
#include "timed_rounds.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr const char* kServer = R"(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(4096)
open(sys.argv[1], 'w').write(str(s.getsockname()[1]))
while True:
    s.accept()[0].close()
)";

struct Variant {
  std::string name;
  runtime::SandboxSupport support;
  const char* abi;  // forced, or empty
  std::string line;
  bool baseline;
  std::vector<double> milliseconds{};
};

// `command` run by the baseline orvane-confine, which knows none of the
// mediation's words.
void use_baseline(process::Command& command, const std::string& baseline) {
  const std::string ours = runtime::confine_program().string();
  std::vector<std::string> words;
  for (std::size_t at = 0; at < command.argv.size(); ++at) {
    if (command.argv[at] == "--own-sockets") {
      ++at;
      continue;
    }
    if (command.argv[at] == "--unconfined") continue;
    words.push_back(command.argv[at] == ours ? baseline : command.argv[at]);
  }
  command.argv = std::move(words);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sockets_bench BASELINE-ORVANE-CONFINE [ROUNDS]\n");
    return 2;
  }
  const std::string baseline = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;
  const bench::Scratch scratch = bench::scratch_activity("orvane-sockets-bench-");
  const fs::path& folder = scratch.folder;
  const fs::path root = "/nonexistent-runtimes";

  // npm's project and a warm cache: the starter's lockfile, the cache npm
  // here keeps (where the activity's own is looked for in either form).
  const fs::path starter = fs::path(ORVANE_SOURCE_DIR) / "tests" / "starter";
  for (const char* file : {"package.json", "package-lock.json"})
    fs::copy_file(starter / file, folder / file, fs::copy_options::overwrite_existing);
  const char* home = std::getenv("HOME");
  const fs::path host_cache = home ? fs::path(home) / ".npm" : fs::path();
  std::error_code error;
  fs::create_directories(runtime::activity_caches(folder) / "npm-cache", error);
  fs::copy(host_cache, runtime::activity_caches(folder) / "npm-cache", fs::copy_options::recursive, error);
  if (error) std::fprintf(stderr, "no npm cache copied from %s: %s\n", host_cache.c_str(), error.message().c_str());

  const fs::path port_file = scratch.dir.path() / "port";
  process::Command serving;
  serving.argv = {"/usr/bin/python3", "-c", kServer, port_file.string()};
  auto server = process::spawn(serving);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  std::string port;
  for (int tries = 0; tries < 500 && port.empty(); ++tries) {
    auto text = files::read_bytes(port_file, 16);
    if (text) port = *text;
    if (port.empty()) ::usleep(20'000);
  }
  const std::string connects = "/usr/bin/python3 -c \"import socket\nfor _ in range(10000): "
                               "socket.create_connection(('127.0.0.1', " + port + ")).close()\"";
  const std::string npm_ci = "npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null";

  const runtime::SandboxSupport sandbox = runtime::find_sandbox();
  const runtime::SandboxSupport alone{.form = runtime::SandboxForm::landlock, .bwrap = {}, .reason = {}};
  std::vector<runtime::SandboxSupport> forms = {alone};
  if (sandbox.form == runtime::SandboxForm::namespaces) forms.insert(forms.begin(), sandbox);
  std::vector<Variant> variants;
  for (const auto& form : forms) {
    const std::string form_name = form.form == runtime::SandboxForm::namespaces ? "sandbox" : "alone";
    for (const char* abi : {"", "4"}) {
      for (const auto& [work, line] : {std::pair<const char*, std::string>{"true", "true"},
                                       {"10k TCP", connects},
                                       {"npm ci", npm_ci}}) {
        for (const bool old : {false, true}) {
          variants.push_back({std::string(work) + ", " + form_name + ", ABI " + (*abi ? abi : "kernel") +
                                  (old ? ", baseline" : ", new"),
                              form, abi, line, old});
        }
      }
    }
  }
  bench::run_rounds(variants, rounds, [&](Variant& variant) {
    if (*variant.abi) ::setenv("ORVANE_LANDLOCK_ABI", variant.abi, 1);
    else ::unsetenv("ORVANE_LANDLOCK_ABI");
    process::Command command = runtime::student_shell(variant.line, folder, root, variant.support);
    if (variant.baseline) use_baseline(command, baseline);
    variant.milliseconds.push_back(bench::time_command(variant.name, command));
  });
  for (std::size_t at = 0; at < variants.size(); at += 2) {
    const Variant& ours = variants[at];
    const Variant& old = variants[at + 1];
    for (const Variant* variant : {&ours, &old}) {
      const auto [low, high] = std::minmax_element(variant->milliseconds.begin(), variant->milliseconds.end());
      std::printf("%-36s median %9.2f ms  (min %.2f, max %.2f)\n", variant->name.c_str(),
                  bench::median(variant->milliseconds), *low, *high);
    }
    std::printf("%-36s %+9.2f ms\n", "  new - baseline", bench::median(ours.milliseconds) - bench::median(old.milliseconds));
  }
  std::printf("(%d rounds)\n", rounds);

  // What a command's process shows of Spectre mitigations, and the flags
  // its filter asked for.
  ::unsetenv("ORVANE_LANDLOCK_ABI");
  for (const auto& form : forms) {
    for (const char* abi : {"", "4"}) {
      if (*abi) ::setenv("ORVANE_LANDLOCK_ABI", abi, 1);
      process::Command command =
          runtime::student_shell("grep -E 'Speculation|Seccomp' /proc/self/status", folder, root, form);
      auto shown = process::run_capture(command);
      std::printf("%s, ABI %s:\n%s", form.form == runtime::SandboxForm::namespaces ? "sandbox" : "alone",
                  *abi ? abi : "kernel", shown ? shown->stdout_text.c_str() : shown.error().c_str());
      if (::access("/usr/bin/strace", X_OK) == 0) {
        command.argv.insert(command.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=seccomp", "-o",
                                                   (scratch.dir.path() / "strace").string()});
        (void)process::run_capture(command);
        auto traced = files::read_bytes(scratch.dir.path() / "strace", 1 << 20);
        if (traced) {
          for (std::size_t at = traced->find("SECCOMP_SET_MODE_FILTER"); at != std::string::npos;
               at = traced->find("SECCOMP_SET_MODE_FILTER", at + 1)) {
            const std::size_t end = traced->find('\n', at);
            std::printf("  seccomp(%s\n", traced->substr(at, end - at).c_str());
          }
        }
      }
      ::unsetenv("ORVANE_LANDLOCK_ABI");
    }
  }
  server->kill();
  double load[1] = {};
  if (::getloadavg(load, 1) == 1) std::printf("load %.2f\n", load[0]);
  return 0;
}

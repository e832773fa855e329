// The self-test's shell commands: "/bin/sh -c" in the self-test workspace
// with nothing inherited but a few plain variables and the certificate and
// proxy settings, the student environment and CI=1, its output collected by
// two reader threads, and a time limit after which the shell alone is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/process.h"

namespace orvane::selftest {

struct CommandOutcome {
  bool success = false;  // ended by itself with exit status 0
  std::string output;    // the stream that ended first, then the other
};

// The inherited variables a command keeps: the user and locale, and the
// certificate and proxy settings through which this computer reaches the
// package services (the program's own installs keep them too, so the
// self-test's must).
inline constexpr std::string_view kBaseVariables[] = {
    "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "TMPDIR", "SHELL",
    "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "PIP_CERT",
    "http_proxy", "https_proxy", "no_proxy", "all_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
};

// kBaseVariables in their order, each only when set and valid UTF-8. Read
// anew on every call.
process::Environment base_env();

// Each stream's text is cut at this many bytes (the rest is read and dropped).
inline constexpr std::size_t kStreamLimit = 32u << 20;

// Runs `command_line` with "/bin/sh -c" in `workspace`, blocking, sandboxed
// and confined as runtime::student_shell does (for the runtime root that
// `student_env` names in ORVANE_RUNTIMES), its environment sealed the same
// way. The child keeps the self-test's process group; in the sandbox, what
// the shell started ends with it. stdin reads /dev/null. A stream that
// is not valid UTF-8 contributes nothing. Polls every 100 ms; strictly after
// `limit` the shell (not what it started) gets SIGKILL and the outcome is
// (false, "TIMEOUT after {limit}s\n{output}"). The output is collected with
// two waits of at most 5 s each, so a grandchild holding a pipe open cannot
// hold the run. A shell that cannot start: (false, "spawn failed: {cause}").
CommandOutcome run_command(const std::string& command_line, const std::filesystem::path& workspace,
                           const process::Environment& student_env, std::chrono::seconds limit);

}  // namespace orvane::selftest

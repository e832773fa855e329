// The lines that say why a check failed: the package service it could not
// reach (on texts pip and npm write, and on their real output against a
// closed loopback port) and the earlier failed check it follows from.
#include "selftest/explain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "selftest/checks.h"
#include "selftest/command.h"
#include "support/environment.h"
#include "util/socket.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Checks how a failed check's output and the results before it are turned into reason lines.
// unreachable searches the output for known network errors and names the service it is handed,
// follows_from searches the earlier results for a failed check that this one builds on, and
// explained puts both in front of the check's own fault and detail. An empty string means "no
// reason" throughout, so the pieces can be joined without further flags. One test runs the real
// pip and npm, to tie the sample texts to what those tools print.
constexpr std::string_view kIndex = "the Python package index";
constexpr std::string_view kRegistry = "the npm registry";

TEST(SelfTestExplain, UnreachableNamesTheServiceAndTheCause) {
  struct Case {
    std::string name;
    std::string output;
    std::string_view service;
    std::string expected;
  };
  // The words in parentheses are the piece of output that decided the cause. Several can be
  // present at once: the first pip text also holds "from versions: none", but the failed name
  // lookup is the better reason and wins. The listing text counts when nothing more exact is
  // there, as in "pip without retries". npm's codes are found behind both "npm error" and "npm
  // ERR!". With an empty service the answer is empty even for ENOTFOUND, since a check that
  // installs nothing has no service to name.
  const std::vector<Case> cases = {
      {"pip retrying on a name that does not resolve",
       "WARNING: Retrying (Retry(total=0, connect=None, read=None, redirect=None, status=None)) after connection "
       "broken by 'NewConnectionError('<pip._vendor.urllib3.connection.HTTPSConnection object at 0x7f40>: Failed "
       "to establish a new connection: [Errno -2] Name or service not known')': /simple/requests/\n"
       "ERROR: Could not find a version that satisfies the requirement requests (from versions: none)\n"
       "ERROR: No matching distribution found for requests\n",
       kIndex, "couldn't reach the Python package index: the host name does not resolve (Name or service not known)"},
      {"pip behind an inspecting proxy",
       "WARNING: Retrying (Retry(total=4)) after connection broken by 'SSLError(SSLCertVerificationError(1, '[SSL: "
       "CERTIFICATE_VERIFY_FAILED] certificate verify failed: self-signed certificate in certificate chain "
       "(_ssl.c:992)'))': /simple/numpy/\nMax retries exceeded\n",
       kIndex, "couldn't reach the Python package index: its certificate is not trusted (CERTIFICATE_VERIFY_FAILED)"},
      {"pip without retries", "ERROR: Could not find a version that satisfies the requirement rich (from versions: none)\n",
       kIndex, "couldn't reach the Python package index: it listed no versions of the package (from versions: none)"},
      {"npm behind an inspecting proxy",
       "npm error code SELF_SIGNED_CERT_IN_CHAIN\nnpm error errno SELF_SIGNED_CERT_IN_CHAIN\n"
       "npm error request to https://registry.example/create-vite failed, reason: self-signed certificate in "
       "certificate chain\n",
       kRegistry, "couldn't reach the npm registry: its certificate is not trusted (SELF_SIGNED_CERT_IN_CHAIN)"},
      {"npm with no name service",
       "npm error code ENOTFOUND\nnpm error network request to https://registry.example/x failed, reason: "
       "getaddrinfo ENOTFOUND registry.example\n",
       kRegistry, "couldn't reach the npm registry: the host name does not resolve (ENOTFOUND)"},
      {"npm refused", "npm error code ECONNREFUSED\n", kRegistry,
       "couldn't reach the npm registry: the connection was refused (ECONNREFUSED)"},
      {"older npm's wording", "npm ERR! code ETIMEDOUT\nnpm ERR! network request failed\n", kRegistry,
       "couldn't reach the npm registry: the connection timed out (ETIMEDOUT)"},
      {"a proxy refusing", "ProxyError('Cannot connect to proxy.', OSError('Tunnel connection failed: 403'))",
       kIndex, "couldn't reach the Python package index: the proxy refused the connection (ProxyError)"},
      {"a failure that is not the network's", "sh: 1: cd: can't cd to demo\n", kRegistry, ""},
      {"a build error", "error during build:\nRollupError: Could not resolve entry module\n", kRegistry, ""},
      {"a check that installs nothing", "npm error code ENOTFOUND\n", "", ""},
      {"nothing printed", "", kIndex, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unreachable(c.output, c.service), c.expected) << c.name;
}

// The package tools' own output when the service does not answer: pip of a
// fresh virtual environment and the machine's npm, both given a loopback
// port that nothing listens on.
TEST(SelfTestExplain, UnreachableReadsTheToolsRealOutput) {
  test_support::TempEnvironment folders{{"workspace"}};
  std::uint16_t port = 0;
  {
    // The listener lives just long enough to learn a port number; leaving the block closes it.
    auto listener = socket::listen_loopback();
    ASSERT_TRUE(listener) << listener.error();
    port = *socket::local_port(listener->get());
  }  // closed: connections are refused
  // HOME points into the temporary folder so that outside a sandbox pip and npm do not read the
  // settings of the user running the tests, which could name another index, registry or proxy.
  const process::Environment plain = {{"PATH", "/usr/bin:/bin"}, {"HOME", folders.root.string()}};
  // The pip case below runs tools/bin/pip from this virtual environment, so a failure here has to
  // stop the test.
  const CommandOutcome venv = run_command("python3 -m venv tools", folders.workspace, plain, seconds(120));
  ASSERT_TRUE(venv.success) << venv.output;

  struct Case {
    std::string name;
    std::string command_line;
    std::string_view service;
    std::string expected;
  };
  // Few or no retries keep the refused runs short, and pip's disabled cache and npm's own empty
  // one keep an earlier download from answering in place of the network. The two tools word the
  // same refusal differently: pip passes on the system's "Connection refused", npm prints the code
  // ECONNREFUSED. Both must lead to the same cause.
  const std::vector<Case> cases = {
      {"pip", fmt::format("tools/bin/pip download --no-deps --no-cache-dir --retries 1 --timeout 5 "
                          "--index-url http://127.0.0.1:{}/simple -d downloads requests", port),
       kIndex, "couldn't reach the Python package index: the connection was refused (Connection refused)"},
      {"npm", fmt::format("npm view create-vite version --registry=http://127.0.0.1:{}/ --fetch-retries=0 "
                          "--cache=npm-cache", port),
       kRegistry, "couldn't reach the npm registry: the connection was refused (ECONNREFUSED)"},
  };
  for (const Case& c : cases) {
    const CommandOutcome outcome = run_command(c.command_line, folders.workspace, plain, seconds(120));
    EXPECT_FALSE(outcome.success) << c.name;
    // The whole output goes into the failure message, because a new release of either tool may
    // change its wording and the text is then needed to adjust the search.
    EXPECT_EQ(unreachable(outcome.output, c.service), c.expected) << c.name << ":\n" << outcome.output;
  }
}

// Results of checks 1 to `count`, the checks numbered in `failed` failed.
std::vector<CheckResult> results_of(std::size_t count, const std::vector<std::size_t>& failed) {
  std::vector<CheckResult> results;
  for (std::size_t at = 0; at < count; ++at) {
    // `failed` counts checks from 1 while `at` counts from 0: a 9 in the list marks the result at
    // index 8.
    const bool passed = std::find(failed.begin(), failed.end(), at + 1) == failed.end();
    // Labels come from the real table, so the names expected below, such as "npm create vite
    // (vanilla)", change with it. `count` must not exceed the number of labels.
    results.push_back({kCheckLabels[at], passed, 1, ""});
  }
  return results;
}

TEST(SelfTestExplain, FollowsFromNamesTheEarliestFailedCheckBuiltOn) {
  struct Case {
    std::string name;
    std::vector<std::size_t> failed;  // checks numbered from 1
    std::size_t check;
    std::string expected;
  };
  // With 9 and 10 both failed, check 11 names 9, the root of the chain, and not its nearest
  // neighbour. With 10 alone failed it names 10. An earlier failure is not enough by itself: 5 and
  // 6 say nothing about check 10, and check 12 builds on none of the three before it.
  const std::vector<Case> cases = {
      {"install and build after a failed create", {9}, 10,
       "follows from check 9 \"npm create vite (vanilla)\", which failed"},
      {"preview after a failed create and build", {9, 10}, 11,
       "follows from check 9 \"npm create vite (vanilla)\", which failed"},
      {"preview after a failed build alone", {10}, 11,
       "follows from check 10 \"npm install + vite build\", which failed"},
      {"nothing before it failed", {5, 6}, 10, ""},
      {"a check that builds on none", {9, 10, 11}, 12, ""},
      {"the failed check itself", {9}, 9, ""},
  };
  // check - 1 serves twice: as the number of results that exist before the check and as its own
  // index from 0. For check 10 that is nine results and index 9. In the last case the failed 9 is
  // therefore not among the eight results handed in, and the check cannot follow from itself.
  for (const Case& c : cases)
    EXPECT_EQ(follows_from(results_of(c.check - 1, c.failed), c.check - 1), c.expected) << c.name;
}

TEST(SelfTestExplain, AFailedChecksDetailLeadsWithItsReasons) {
  struct Case {
    std::string name;
    std::vector<std::size_t> failed;
    std::size_t check;
    bool passed;
    std::string output;
    std::string fault;
    std::string detail;
    std::string expected;
  };
  const std::string refused = "npm error code ECONNREFUSED\n";
  // The order is fixed: the earlier check, the unreachable service, the fault, then the detail,
  // each on its own line and empty ones skipped without a blank line. A passed check keeps its
  // detail even when its output contains a network error and check 9 failed. Check 4 shows that
  // the same npm error gives no reason where the check itself has no package service.
  const std::vector<Case> cases = {
      {"a passed check is left as it is", {9}, 10, true, refused, "", "BUILD_OK", "BUILD_OK"},
      {"a follow-on failure", {9}, 10, false, "sh: 1: cd: can't cd to demo\n", "", "sh: 1: cd: can't cd to demo",
       "follows from check 9 \"npm create vite (vanilla)\", which failed\nsh: 1: cd: can't cd to demo"},
      {"every reason, in order", {9}, 10, false, refused, "a fault", "tail",
       "follows from check 9 \"npm create vite (vanilla)\", which failed\n"
       "couldn't reach the npm registry: the connection was refused (ECONNREFUSED)\na fault\ntail"},
      {"an empty detail adds no empty line", {}, 9, false, refused, "", "",
       "couldn't reach the npm registry: the connection was refused (ECONNREFUSED)"},
      {"a check without reasons", {}, 4, false, refused, "", "Traceback", "Traceback"},
  };
  for (const Case& c : cases) {
    // The results again stop just before the check being explained, so its own outcome comes in
    // through `passed` and not through the list.
    EXPECT_EQ(explained(results_of(c.check - 1, c.failed), c.check - 1, c.passed, c.output, c.fault, c.detail),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace orvane::selftest

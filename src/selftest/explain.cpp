/*
 * Builds the lines that stand before a failed check's own detail. explained is the entry point: it
 * asks reliance_of what the check depends on, lets follows_from walk back through the recorded
 * results and unreachable search the output, then joins whatever they return. An empty string
 * means "nothing to say" throughout, so a new source of explanation has to keep to that.
 */
#include "selftest/explain.h"

#include <optional>

#include <fmt/format.h>

#include "selftest/checks.h"

namespace orvane::selftest {

namespace {

// `text` is matched as a plain, case-sensitive substring anywhere in the output.
struct Sign {
  std::string_view text;   // as pip, npm or the system writes it
  std::string_view cause;  // in plain words
};

// Different tools word the same failure differently, so several signs share one of these causes.
constexpr std::string_view kUntrusted = "its certificate is not trusted";
constexpr std::string_view kProxy = "the proxy refused the connection";
constexpr std::string_view kName = "the host name does not resolve";
constexpr std::string_view kRefused = "the connection was refused";
constexpr std::string_view kUnreachable = "the network is unreachable";
constexpr std::string_view kTimedOut = "the connection timed out";
constexpr std::string_view kReset = "the connection was reset";
// The vaguest cause, for signs that tell of a failure but not its reason. They stand late in the
// table so that a more exact sign wins.
constexpr std::string_view kFailed = "the connection failed";

// The most telling first: a failed certificate check is also a failed
// connection after retries.
constexpr Sign kSigns[] = {
    {"SELF_SIGNED_CERT_IN_CHAIN", kUntrusted},
    {"UNABLE_TO_GET_ISSUER_CERT_LOCALLY", kUntrusted},
    {"UNABLE_TO_VERIFY_LEAF_SIGNATURE", kUntrusted},
    {"DEPTH_ZERO_SELF_SIGNED_CERT", kUntrusted},
    {"CERT_HAS_EXPIRED", kUntrusted},
    {"CERTIFICATE_VERIFY_FAILED", kUntrusted},
    {"ProxyError", kProxy},
    {"Tunnel connection failed", kProxy},
    {"ENOTFOUND", kName},
    {"EAI_AGAIN", kName},
    {"Name or service not known", kName},
    {"Temporary failure in name resolution", kName},
    {"No address associated with hostname", kName},
    {"ECONNREFUSED", kRefused},
    {"Connection refused", kRefused},
    {"ENETUNREACH", kUnreachable},
    {"EHOSTUNREACH", kUnreachable},
    {"Network is unreachable", kUnreachable},
    {"No route to host", kUnreachable},
    {"ETIMEDOUT", kTimedOut},
    {"ESOCKETTIMEDOUT", kTimedOut},
    {"ConnectTimeoutError", kTimedOut},
    {"ReadTimeoutError", kTimedOut},
    {"timed out", kTimedOut},
    {"ECONNRESET", kReset},
    {"Connection reset by peer", kReset},
    {"NewConnectionError", kFailed},
    {"Max retries exceeded", kFailed},
    {"Could not fetch URL", kFailed},
    {"npm error network", kFailed},
    {"npm ERR! network", kFailed},
    {"FetchError", kFailed},
    // pip without retries says only this: no popular package has no version.
    {"from versions: none", "it listed no versions of the package"},
};

}  // namespace

// The table's order decides, not the output's: a text with "Max retries exceeded" first and
// "CERTIFICATE_VERIFY_FAILED" later is reported as an untrusted certificate.
std::string unreachable(std::string_view output, std::string_view service) {
  // A check that installs nothing may still print "timed out" or the like, which says nothing
  // about a package service.
  if (service.empty()) return {};
  for (const Sign& sign : kSigns) {
    if (output.find(sign.text) != std::string_view::npos)
      return fmt::format("couldn't reach {}: {} ({})", service, sign.cause, sign.text);
  }
  return {};
}

// Follows the builds_on links back to a check that has none, so the links must not form a loop.
// Each failed check met replaces the one before: if index 5 builds on 3 and 3 on 2, and both
// failed, the line names check 3, which is index 2.
std::string follows_from(const std::vector<CheckResult>& results, std::size_t index) {
  std::optional<std::size_t> earliest;
  for (auto before = reliance_of(index).builds_on; before; before = reliance_of(*before).builds_on) {
    // The size test comes first because `results` may not reach that index yet.
    if (*before < results.size() && !results[*before].passed) earliest = before;
  }
  if (!earliest) return {};
  return fmt::format("follows from check {} \"{}\", which failed", *earliest + 1, results[*earliest].label);
}

std::string explained(const std::vector<CheckResult>& results, std::size_t index, bool passed,
                      std::string_view output, std::string_view fault, std::string detail) {
  // Output of a passed check may hold signs too, for instance from a download that worked on a
  // second try, so it is not searched.
  if (passed) return detail;
  std::string lines;
  // The order of this list is the order of the lines in the report.
  for (const std::string& line : {follows_from(results, index), unreachable(output, reliance_of(index).installs_from),
                                  std::string(fault), std::move(detail)}) {
    if (line.empty()) continue;
    // The break goes before each line but the first, so skipped parts leave no blank lines.
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return lines;
}

}  // namespace orvane::selftest

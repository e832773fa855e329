// Why a check failed, said in a line before its output: the package service
// it could not reach, and the earlier failed check it follows from. The
// output of a failed install is long and says it many ways; these lines say
// it once, so the report points at the network or the first failure rather
// than at what came after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "selftest/report.h"

namespace orvane::selftest {

// "couldn't reach {service}: {cause} ({sign})" for the first sign of a
// failed connection that `output` holds, in the order of a fixed table
// (certificates, proxies, names, refusals, unreachable networks, time-outs,
// resets, pip's and npm's plain network errors, then pip's empty list of
// versions), or "" when it holds none or `service` is empty.
std::string unreachable(std::string_view output, std::string_view service);

// "follows from check {n} \"{label}\", which failed" for the earliest check
// that failed among those the check at `index` builds on (reliance_of, and
// what those build on), or "" when none of them failed. `results` holds the
// checks recorded so far, in table order.
std::string follows_from(const std::vector<CheckResult>& results, std::size_t index);

// The detail of the check at `index`: `detail` alone when it passed; when it
// failed, follows_from, unreachable (over `output`, the whole text the check
// saw) and `fault`, each that is not empty on a line of its own, then
// `detail`.
std::string explained(const std::vector<CheckResult>& results, std::size_t index, bool passed,
                      std::string_view output, std::string_view fault, std::string detail);

}  // namespace orvane::selftest

// The self-test's preview check: the app built in the self-test workspace is
// served by a preview server, whose page must carry the page script and whose
// first asset must be served.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "selftest/verdict.h"

namespace orvane::selftest {

// Finds the built app in `workspace`, starts a preview server for its build
// (left running until the process ends), fetches "/" and its first
// "/assets/…" path and probes the port. Detail:
// "app {dev} (npm run dev: {command}), serving {root} at http://127.0.0.1:{port}/\n"
// "GET / → {status line} · live script {injected|MISSING} · {asset} → {200|FAILED}".
// Errors as details: "no app found in {}", "start server: {}", "GET /: {}".
Verdict preview_check(const std::filesystem::path& workspace);

// The first path in `response` that "src" or "href", "=" and a double quote
// lead to, beginning with "/assets/" and running, with at least one character
// after it, up to the next double quote; empty when there is none.
std::string_view asset_path(std::string_view response);

}  // namespace orvane::selftest

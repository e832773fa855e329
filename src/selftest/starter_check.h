// The self-test's starter check: the starter project is written afresh,
// installed and served by a supervised development server, its database
// follows a schema change, it builds beside the running server, the built
// server answers on a fresh database, a deploy build packs with its base
// path, and the development server stops and frees its port.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "selftest/verdict.h"

namespace orvane::selftest {

// The title the starter is written with; the served pages must carry it.
inline constexpr std::string_view kSelfTestTitle = "Orvane self-test";
// The base path of the deploy build.
inline constexpr std::string_view kDeployBase = "/apps/selftest0001/";

// The whole check, blocking (600 s for the server to come up, 120 s for each
// expected answer, no limit on the builds). The detail begins
// "dev server {Status:?} after {s}s at {url} · page …" (see the definition
// for every part); failures before the server has a URL answer
// "starter: {}" or "{status}: {message}\n{log}".
Verdict starter_check(const std::filesystem::path& runtime_root, const std::filesystem::path& app_folder);

// The database part: a route answering "rows=… cols=… plain=…" is added to
// server/api.ts, the notes table is put into SCHEMA of server/db.ts, then
// given a column; each answer is awaited at `{url}api/orvane-db`. Texts:
// "ok (table made, column added with its row kept, {} backup)" (passed with
// exactly one backup in .data/backups), "no server/db.ts or server/api.ts",
// "no SCHEMA in db.ts", "no `export default app` in api.ts",
// "couldn't write the check: {}", "WRONG: {last line}",
// "table made, but the column wasn't added: {last line}".
Verdict db_check(const std::filesystem::path& app_folder, std::string_view url,
                 std::chrono::milliseconds answer_limit = std::chrono::seconds(120));

// db.ts with the text between the backticks of "const SCHEMA = `" replaced
// by `schema`; nothing when there is no such constant.
std::optional<std::string> with_schema(std::string_view db_text, std::string_view schema);

// The last line of a response ("" when it has none).
std::string last_line(std::string_view response);

}  // namespace orvane::selftest

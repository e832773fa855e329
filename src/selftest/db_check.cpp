/*
 * Edits the app's server/db.ts and server/api.ts on disk, then watches the server at `url` to see
 * whether a changed schema reaches its database with the stored row kept. db_check reads both
 * files and finds both insertion points before it writes, so a file of an unexpected shape fails
 * the check with nothing changed. It then waits for a route it added to report the new table,
 * writes a second schema and waits for the extra column. The server has to be running already and
 * to pick up changed files itself, since nothing here starts or reloads it. The edits stay in the
 * app folder afterwards.
 */
#include "selftest/starter_check.h"

#include <system_error>

#include <fmt/format.h>

#include "selftest/http_get.h"
#include "util/inside.h"
#include "util/utf8.h"

namespace orvane::selftest {

namespace {

namespace fs = std::filesystem;

// Ends with the opening backtick, so the schema begins right after the match and runs to the next
// backtick.
constexpr std::string_view kSchemaStart = "const SCHEMA = `";
constexpr std::string_view kExport = "export default app";

constexpr std::string_view kFirstSchema = "\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);\n";
// Differs from the first schema in `stars` alone. CREATE TABLE IF NOT EXISTS leaves an existing
// table as it is, so the column appears only if the app compares the schemas and adds it. The
// default gives the row already stored a value for a NOT NULL column.
constexpr std::string_view kSecondSchema =
    "\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, stars INTEGER NOT NULL DEFAULT 0);\n";

// The route added before `export default app`, written as the starter's own
// routes are (a blank line before the export).
constexpr std::string_view kRoute =
    "\n"
    "app.get(\"/orvane-db\", (c) => {\n"
    "  db.prepare(\"INSERT INTO notes (body) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM notes)\").run(\"hello\");\n"
    "  const rows = db.prepare(\"SELECT * FROM notes\").all();\n"
    "  const plain = rows.every((row) => Object.getPrototypeOf(row) === Object.prototype);\n"
    "  return c.json({ check: `rows=${rows.length} cols=${Object.keys(rows[0] ?? {}).join(\"+\")} plain=${plain}` });\n"
    "});\n";

// Goes at the very top of api.ts. "./db" resolves to server/db.ts because both files are in the
// same folder.
constexpr std::string_view kImport = "import { db } from \"./db\";\n";

// The app's files are a few KiB; its packages' install scripts run in the
// folder, so its names are reached below it and read within this bound.
constexpr std::uint64_t kSourceBytes = 1u << 20;

// A file of the app as UTF-8 text; nothing when it cannot be read (missing,
// a link leading out, a pipe, too long) or is not UTF-8.
std::optional<std::string> read_text(const fs::path& app_folder, const fs::path& relative) {
  // Two layers to pass before the text can be used: the read may fail, or succeed and hold
  // nothing.
  auto text = inside::read(app_folder, relative, kSourceBytes);
  if (!text || !*text || !utf8::is_valid(**text)) return std::nullopt;
  return std::move(**text);
}

// An error from opening the folder returns at once through TRY, before anything is replaced.
Status write_text(const fs::path& app_folder, const fs::path& relative, std::string_view text) {
  return inside::replace(TRY(inside::open(app_folder)), relative, text);
}

// The number of entries of `folder`, or nothing when it cannot be listed.
std::optional<std::size_t> count_entries(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  // On an error the iterator becomes the end iterator, which looks like an empty folder. That is
  // why `error` is tested again after the loop: a missing folder gives nothing, an empty one gives
  // 0.
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) ++count;
  if (error) return std::nullopt;
  return count;
}

}  // namespace

// Swaps the text between the backticks and keeps both of them: "const SCHEMA = `old`;" with "new"
// becomes "const SCHEMA = `new`;". `schema` must hold no backtick, which would end the literal
// early.
std::optional<std::string> with_schema(std::string_view db_text, std::string_view schema) {
  const std::size_t start = db_text.find(kSchemaStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t open_end = start + kSchemaStart.size();
  const std::size_t close = db_text.find('`', open_end);
  if (close == std::string_view::npos) return std::nullopt;
  std::string text(db_text.substr(0, open_end));
  text += schema;
  text += db_text.substr(close);
  return text;
}

// Drops one line ending at most, then takes what follows the last newline: "a\r\nb\r\n" gives "b",
// and a text without a newline comes back whole.
std::string last_line(std::string_view response) {
  std::string_view rest = response;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  std::string_view line = rest.substr(rest.rfind('\n') == std::string_view::npos ? 0 : rest.rfind('\n') + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

Verdict db_check(const fs::path& app_folder, std::string_view url, std::chrono::milliseconds answer_limit) {
  const fs::path db_file = fs::path("server") / "db.ts";
  const fs::path api_file = fs::path("server") / "api.ts";
  const auto db_text = read_text(app_folder, db_file);
  const auto api_text = read_text(app_folder, api_file);
  if (!db_text || !api_text) return Verdict{.passed = false, .detail = "no server/db.ts or server/api.ts"};
  const auto first_db = with_schema(*db_text, kFirstSchema);
  if (!first_db) return Verdict{.passed = false, .detail = "no SCHEMA in db.ts"};
  // Found before anything is written, because the route has to stand above the export and there is
  // no other place for it.
  const std::size_t export_at = api_text->find(kExport);
  if (export_at == std::string::npos) return Verdict{.passed = false, .detail = "no `export default app` in api.ts"};

  std::string new_api(kImport);
  new_api += api_text->substr(0, export_at);
  new_api += kRoute;
  new_api += '\n';
  new_api += api_text->substr(export_at);
  // db.ts goes first, so the schema with `notes` is in place before the route that queries it
  // appears.
  if (auto written = write_text(app_folder, db_file, *first_db); !written)
    return Verdict{.passed = false, .detail = fmt::format("couldn't write the check: {}", written.error())};
  if (auto written = write_text(app_folder, api_file, new_api); !written)
    return Verdict{.passed = false, .detail = fmt::format("couldn't write the check: {}", written.error())};

  const std::string route = fmt::format("{}api/orvane-db", url);
  // Each poll runs the route again. Its INSERT applies only to an empty table, so the count stays
  // at rows=1 however often it is asked.
  const bool first = until(route, "rows=1 cols=id+body plain=true", answer_limit);
  bool second = false;
  // Built from the original text, not from the first edit. The result is dereferenced untested
  // because the same text already gave a value for the first schema. A failed write leaves
  // `second` false.
  if (first && write_text(app_folder, db_file, *with_schema(*db_text, kSecondSchema)))
    second = until(route, "rows=1 cols=id+body+stars plain=true", answer_limit);

  // Asks once more for the report, so the line shown is the route's current answer, or empty when
  // the request fails.
  if (!first) return Verdict{.passed = false, .detail = fmt::format("WRONG: {}", last_line(http_get(route).value_or("")))};
  if (!second)
    return Verdict{.passed = false, .detail = fmt::format("table made, but the column wasn't added: {}",
                                                          last_line(http_get(route).value_or("")))};
  const auto backups = count_entries(app_folder / ".data" / "backups");
  // Exactly one entry must exist after the two schema edits. A folder that cannot be listed holds
  // no count, which compares unequal to 1 and so fails, though the detail shows it as 0.
  return Verdict{.passed = backups == std::size_t{1},
                 .detail = fmt::format("ok (table made, column added with its row kept, {} backup)", backups.value_or(0))};
}

}  // namespace orvane::selftest

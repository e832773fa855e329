// The starter check's database part: the texts it writes into the starter and
// the texts it answers, against a loopback server that plays the starter's
// API by reading the schema the check wrote.
#include "selftest/starter_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/loopback_server.h"
#include "util/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::ReceivedRequest;
using test_support::read_whole;
using test_support::write_text;

// Gives db_check a minimal starter on disk and a loopback server in place of the running app, then
// compares the verdict and the rewritten files. The server runs none of the inserted code: it
// looks at db.ts on each request and answers as if the schema found there were in force. So the
// check's two steps, making the table and then adding a column, can be followed through the files
// alone. Backups are laid down by the tests, since nothing here would write one.
constexpr const char* kDb = "// db\nexport const SCHEMA = `\n-- old\n`;\n\nexport const db = {};\n";
// basePath("/api") is why a route inserted as "/orvane-db" is asked for under "/api/orvane-db".
// The export default line marks the place the route goes in front of.
constexpr const char* kApi = "import { Hono } from \"hono\";\n\nconst app = new Hono().basePath(\"/api\");\n\n"
                             "export default app;\n";

// Owns a fresh folder for one run. db_check rewrites the files inside, so cases that shared a
// folder would start from each other's results.
struct App {
  App() : temp(*files::TempDir::create("orvane-dbcheck-")) {}
  fs::path folder() const { return temp.path(); }
  files::TempDir temp;
};

// Answers "/api/orvane-db" as the starter would with the schema now in
// db.ts: a stars column once the second schema is there.
LoopbackServer starter_api(const fs::path& folder, bool adds_column = true) {
  // The folder is captured by value because the handler goes on running after this function has
  // returned and its reference parameter may be gone.
  return LoopbackServer([folder, adds_column](int connection, const ReceivedRequest& request, const rt::CancelToken&) {
    // Read anew for each request, so the answer changes as soon as db_check writes the second
    // schema: first cols=id+body, later cols=id+body+stars.
    const std::string db = read_whole(folder / "server" / "db.ts");
    std::string check = "rows=1 cols=id+body plain=true";
    if (adds_column && db.find("stars INTEGER") != std::string::npos) check = "rows=1 cols=id+body+stars plain=true";
    // Comes last so that it overrides both answers. A request to another path then cannot match
    // what the check waits for, and the path asked for turns up in the verdict's text.
    if (request.target != "/app/api/orvane-db") check = "wrong path " + request.target;
    (void)write_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"check\":\"" + check + "\"}");
  });
}

TEST(StarterDbCheck, AMissingPartOfTheStarterIsNamed) {
  struct Case {
    std::string name;
    std::string db;   // "" leaves the file out
    std::string api;
    std::string detail;
  };
  // Either missing file gives the same text. The last case does export app, but as { app }:
  // db_check looks for the literal words `export default app`, without which it has no place to
  // insert the route.
  const std::vector<Case> cases = {
      {"no db.ts", "", kApi, "no server/db.ts or server/api.ts"},
      {"no api.ts", kDb, "", "no server/db.ts or server/api.ts"},
      {"no SCHEMA", "export const db = {};\n", kApi, "no SCHEMA in db.ts"},
      {"SCHEMA without its closing backtick", "export const SCHEMA = `\nCREATE", kApi, "no SCHEMA in db.ts"},
      {"no export default app", kDb, "const app = 1;\nexport { app };\n", "no `export default app` in api.ts"},
  };
  for (const Case& c : cases) {
    App app;
    if (!c.db.empty()) write_text(app.folder() / "server" / "db.ts", c.db);
    if (!c.api.empty()) write_text(app.folder() / "server" / "api.ts", c.api);
    // No server is started for these cases: the verdict has to come from reading the files, before
    // any answer could matter.
    const Verdict verdict = db_check(app.folder(), "http://127.0.0.1:9/app/", std::chrono::milliseconds(100));
    EXPECT_FALSE(verdict.passed) << c.name;
    EXPECT_EQ(verdict.detail, c.detail) << c.name;
    if (!c.api.empty()) {
      // In the SCHEMA cases api.ts itself is fine, so finding it unchanged shows that a fault in
      // db.ts leaves no half-edited starter behind.
      EXPECT_EQ(read_whole(app.folder() / "server" / "api.ts"), c.api) << c.name << ": untouched";
    }
  }
}

TEST(StarterDbCheck, TheRouteAndSchemaAreWrittenIntoTheStarter) {
  App app;
  write_text(app.folder() / "server" / "db.ts", kDb);
  write_text(app.folder() / "server" / "api.ts", kApi);
  // An empty file is enough, as this run needs a count of backups and not their content.
  write_text(app.folder() / ".data" / "backups" / "app-1.db", "");
  LoopbackServer server = starter_api(app.folder());
  const Verdict verdict = db_check(app.folder(), server.url("/app/"));
  EXPECT_TRUE(verdict.passed) << verdict.detail;
  EXPECT_EQ(verdict.detail, "ok (table made, column added with its row kept, 1 backup)");

  const std::string api = read_whole(app.folder() / "server" / "api.ts");
  // The import goes above the starter's first line, so it does not depend on which imports the
  // starter already has.
  EXPECT_TRUE(api.starts_with("import { db } from \"./db\";\nimport { Hono } from \"hono\";\n")) << api;
  EXPECT_NE(api.find("\napp.get(\"/orvane-db\", (c) => {\n"), std::string::npos) << api;
  // Inserts when the table is empty and otherwise does nothing. The route is asked repeatedly
  // while the check waits, and a plain INSERT would add a row each time and spoil the expected
  // rows=1.
  EXPECT_NE(api.find("INSERT INTO notes (body) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM notes)"), std::string::npos);
  EXPECT_NE(api.find("db.prepare(\"SELECT * FROM notes\").all()"), std::string::npos);
  EXPECT_TRUE(api.ends_with("});\n\nexport default app;\n")) << api;
  // What remains is the second schema: "-- old" is gone and the text around the backticks is as it
  // was. The stars column needs its DEFAULT 0, because SQLite refuses to add a NOT NULL column
  // without a default other than null.
  EXPECT_EQ(read_whole(app.folder() / "server" / "db.ts"),
            "// db\nexport const SCHEMA = `\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT "
            "NULL, stars INTEGER NOT NULL DEFAULT 0);\n`;\n\nexport const db = {};\n");
}

TEST(StarterDbCheck, TheBackupCountMustBeOne) {
  struct Case {
    std::string name;
    int backups;  // -1: no backups folder
    bool passed;
  };
  // The server answers well in all four cases, so the number of backups alone decides the verdict.
  // More than one fails just as none does.
  const std::vector<Case> cases = {{"none written", 0, false}, {"one", 1, true}, {"two", 2, false},
                                   {"no folder", -1, false}};
  for (const Case& c : cases) {
    App app;
    write_text(app.folder() / "server" / "db.ts", kDb);
    write_text(app.folder() / "server" / "api.ts", kApi);
    // For 0 this leaves an empty folder and for -1 no folder at all; both must be counted as no
    // backup and not end in an error.
    if (c.backups >= 0) fs::create_directories(app.folder() / ".data" / "backups");
    for (int at = 0; at < c.backups; ++at)
      write_text(app.folder() / ".data" / "backups" / ("app-" + std::to_string(at) + ".db"), "");
    LoopbackServer server = starter_api(app.folder());
    const Verdict verdict = db_check(app.folder(), server.url("/app/"));
    EXPECT_EQ(verdict.passed, c.passed) << c.name;
    // The text has the same form for a pass and a failure, and differs by the number alone. max
    // turns the -1 that stands for "no folder" into the 0 that is reported.
    EXPECT_EQ(verdict.detail, "ok (table made, column added with its row kept, " +
                                  std::to_string(std::max(c.backups, 0)) + " backup)")
        << c.name;
  }
}

TEST(StarterDbCheck, MissingAnswersQuoteTheLastLine) {
  App app;
  write_text(app.folder() / "server" / "db.ts", kDb);
  write_text(app.folder() / "server" / "api.ts", kApi);
  {
    // The first schema is accepted, but this server never mentions stars, so the wait for the
    // second runs out after 700 ms and the last answer is quoted.
    LoopbackServer server = starter_api(app.folder(), /*adds_column=*/false);
    const Verdict verdict = db_check(app.folder(), server.url("/app/"), std::chrono::milliseconds(700));
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.detail, "table made, but the column wasn't added: {\"check\":\"rows=1 cols=id+body plain=true\"}");
  }
  // The run above has written its route and schema into both files; they are put back so that the
  // second run starts from a plain starter.
  write_text(app.folder() / "server" / "db.ts", kDb);
  write_text(app.folder() / "server" / "api.ts", kApi);
  // Fails at the first step already, hence the "WRONG: " text instead of the one about the column.
  // The quoted line is the body's last, without its closing \r\n.
  LoopbackServer wrong([](int connection, const ReceivedRequest&, const rt::CancelToken&) {
    (void)write_all(connection, "HTTP/1.1 500 Internal Server Error\r\n\r\nline one\r\nSqliteError: no such table\r\n");
  });
  const Verdict verdict = db_check(app.folder(), wrong.url("/app/"), std::chrono::milliseconds(700));
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.detail, "WRONG: SqliteError: no such table");
}

TEST(StarterDbCheck, SchemaAndLastLineHelpers) {
  EXPECT_EQ(with_schema("a const SCHEMA = `old` b", "new"), "a const SCHEMA = `new` b");
  // The literal ends at the next backtick, even right after the opening one, so the later `x`
  // stays untouched.
  EXPECT_EQ(with_schema("a const SCHEMA = `` b `x`", "new"), "a const SCHEMA = `new` b `x`");
  // A string in double quotes is no match, and nullopt tells the caller that nothing was replaced.
  EXPECT_EQ(with_schema("const SCHEMA = \"x\"", "new"), std::nullopt);
  struct Case {
    std::string response;
    std::string last;
  };
  // One line break at the end is dropped together with its \r, so "a\r\nb\r\n" gives "b". A second
  // one counts as an empty line: "a\n\n" gives "".
  const std::vector<Case> cases = {{"", ""}, {"a", "a"}, {"a\nb", "b"}, {"a\r\nb\r\n", "b"}, {"a\n\n", ""}};
  for (const Case& c : cases) EXPECT_EQ(last_line(c.response), c.last) << c.response;
}

}  // namespace
}  // namespace orvane::selftest

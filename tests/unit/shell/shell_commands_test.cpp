// The table of the shell's own commands, and the ones answered without a
// window: the application's facts and path arithmetic on text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "shell/shell_commands.h"

namespace orvane::shell {
namespace {

// Fixed facts, which the rows of the answer table repeat word for word.
AppContext context() {
  AppContext made;
  made.product_name = "Orvane";
  made.version = "0.2.15";
  made.identifier = "com.orvane.build";
  return made;
}

// Folds three outcomes into one value to compare. An empty outer answer means the name is not
// answered here, an inner failure gives its error text, and otherwise the answer itself comes
// back. The order matters: the inner result may be looked at only once the outer one is known to
// exist.
json answered(std::string_view name, const json& args) {
  auto answer = answer_shell_command(name, args, context(), "2.46.5");
  if (!answer) return "(not a command here)";
  if (!*answer) return "error: " + answer->error();
  return **answer;
}

TEST(ShellCommands, AnswerTable) {
  // Resolving a relative path starts from the working folder, read here so that the test can run
  // from anywhere.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* name;
    json args;
    json expected;
  };
  // Paths are worked out as text. Joining a, b/, ../c and d.txt gives a/b/../c/d.txt, and the ..
  // takes b away, leaving a/c/d.txt. Empty parts are skipped, and an empty list gives a single
  // dot. In resolve an absolute part drops what came before it, so a, /r, s gives /r/s.
  const Case cases[] = {
      {"plugin:app|version", json::object(), "0.2.15"},
      {"plugin:app|name", json::object(), "Orvane"},
      {"plugin:app|identifier", json::object(), "com.orvane.build"},
      {"plugin:app|shell_version", json::object(), "2.46.5"},
      {"plugin:app|supports_multiple_windows", json::object(), true},
      {"plugin:app|bundle_type", json::object(), nullptr},
      {"plugin:path|join", {{"paths", {"a", "b/", "../c", "d.txt"}}}, "a/c/d.txt"},
      {"plugin:path|join", {{"paths", {"/x", "", "y"}}}, "/x/y"},
      {"plugin:path|join", {{"paths", json::array()}}, "."},
      {"plugin:path|resolve", {{"paths", {"a", "/r", "s"}}}, "/r/s"},
      {"plugin:path|resolve", {{"paths", {"a"}}}, cwd + "/a"},
      {"plugin:path|normalize", {{"path", "a//b/./c/../"}}, "a/b"},
      {"plugin:path|normalize", {{"path", "/"}}, "/"},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true},
      {"plugin:path|is_absolute", {{"path", "a"}}, false},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"plugin:path|dirname", {{"path", "c.txt"}}, "."},
      {"plugin:path|basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"plugin:path|basename", {{"path", "/a/b/"}}, "b"},
      {"plugin:path|extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"plugin:path|extname", {{"path", "/a/b/c"}}, "error: plugin:path|extname: /a/b/c has no extension"},
      {"plugin:path|join", json::object(), "error: plugin:path|join: missing list of texts `paths`"},
      {"plugin:path|join", {{"paths", {1}}}, "error: plugin:path|join: `paths` holds something that is not text"},
      {"plugin:path|basename", {{"path", 3}}, "error: plugin:path|basename: missing text field `path`"},
      {"plugin:path|resolve_directory", {{"path", "a"}}, "(not a command here)"},
      {"plugin:window|title", json::object(), "(not a command here)"},
  };
  // The arguments are printed too, since several rows share one command name.
  for (const auto& c : cases) EXPECT_EQ(answered(c.name, c.args), c.expected) << c.name << " " << c.args.dump();
}

TEST(ShellCommands, TableRowsAreSortedUniqueAndAnsweredWhereTheyNeedNothing) {
  const auto table = shell_command_table();
  // An empty table would pass the loop below without a single check.
  ASSERT_FALSE(table.empty());
  std::set<std::string> keys;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ShellCommandRow& row = table[i];
    const std::string key = shell_command_key(row);
    EXPECT_TRUE(keys.insert(key).second) << "two rows for " << key;
    if (i > 0) {
      // Compared by plugin first and then by command. The order is strict, so two equal neighbours
      // fail here as well.
      EXPECT_LT(std::pair(table[i - 1].plugin, table[i - 1].command), std::pair(row.plugin, row.command))
          << key << " is out of order";
    }
    EXPECT_FALSE(row.plugin.empty() || row.command.empty()) << key;
    // The bar parts plugin from command in the key, so a plugin name holding one would be split in
    // the wrong place.
    EXPECT_EQ(row.plugin.find('|'), std::string_view::npos) << key;
    // The address is compared, not the contents: the lookup must give the row of the table itself.
    EXPECT_EQ(find_shell_command(key), &row) << key;
    // A row answered here needs nothing of the window; the window program
    // answers every other one (and will not start while one lacks it).
    EXPECT_EQ(row.answer != nullptr, row.needs == Needs::nothing) << key;
    // Only the outer answer counts. With no arguments plugin:path|join answers with an error, but
    // it still answers, so the row passes.
    EXPECT_EQ(answer_shell_command(key, json::object(), context(), "2.46.5").has_value(), row.needs == Needs::nothing)
        << key;
  }
}

TEST(ShellCommands, NamesWithoutARowFindNone) {
  struct Case {
    const char* name;
    const char* why;
  };
  // A name must match exactly, with the prefix, one bar, and the same case on both sides of it.
  const Case cases[] = {
      {"plugin:window|set_title", "a command no page is granted"},
      {"plugin:opener|open_url", "an add-on's command"},
      {"plugin:app|version|x", "a third part"},
      {"plugin:App|version", "another case"},
      {"plugin:app|", "no command"},
      {"plugin:app", "no bar"},
      {"plugin:", "nothing after the prefix"},
      {"app|version", "no prefix"},
      {"version", "an application command's shape"},
      {"", "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_shell_command(c.name), nullptr) << c.name << " (" << c.why << ")";
    // An unknown name gives no answer at all, not an error, which keeps it apart from a known
    // command that failed.
    EXPECT_FALSE(answer_shell_command(c.name, json::object(), context(), "2.46.5").has_value()) << c.name;
  }
}

}  // namespace
}  // namespace orvane::shell

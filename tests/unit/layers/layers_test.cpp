// Layers only point down: every `#include` under src/ is read and checked
// against the table below. The table is also the map of the program: a new
// module gets a row here, in the layer of the lowest module that uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/environment.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// From the bottom up. A file may include files of its own module and of
// every layer below it; never one above, and within its own layer only along
// a sideways edge listed below.
struct Layer {
  std::string_view name;
  std::vector<std::string_view> modules;
};
const std::vector<Layer> kLayers = {
    {"helpers shared by all", {"util"}},
    {"the platform seam", {"shell", "shell/gtk"}},
    {"the data folder, runtimes, starter, documents", {"runtime", "template", "doctext"}},
    {"the activity folder's files", {"activity"}},
    {"the home view and the student's files", {"home", "links", "pty", "gitsync"}},
    {"the agent and its checks", {"agent", "tsdiag"}},
    {"services over the agent", {"devserver", "preview", "update", "team", "deploy", "selftest"}},
    {"the dispatcher and start-up", {"lib"}},
    {"the programs", {"cmd", "read", "confine", "git", "main.cpp"}},
};

// The includes allowed between two modules of one layer, as (from, to). No
// pair is listed both ways: two modules that include each other are one
// module in two folders, and the helper they share belongs a layer down.
struct Sideways {
  std::string_view from;
  std::string_view to;
};
const std::vector<Sideways> kSideways = {
    {"shell/gtk", "shell"},    // the GTK layer implements the seam
    {"agent", "tsdiag"},       // the agent's tools show the TypeScript errors
    {"preview", "devserver"},  // the preview serves what the development servers run
    {"deploy", "devserver"},   // a deployment installs the packages as the development server does
    {"deploy", "team"},        // a deployment waits for the team loop's synchronisation
    {"selftest", "devserver"}, // the self-test runs the starter on a development server
    {"selftest", "preview"},   // and fetches the built app through the static preview
    {"selftest", "deploy"},    // and packs it as a deployment does
};

// Narrower rules on top of the layers:
// - the platform seam knows no subsystem: shell/ includes only shell/ and util/;
// - the GTK layer (shell/gtk/) is the only place for GTK and WebKit headers,
//   and nothing outside it includes its files (only the program links it).
// - the parsers of documents (doctext/) and workbooks (read/) are built into
//   the reader program orvane-read alone: no other module includes them.
const std::vector<std::string_view> kSeamMayInclude = {"shell", "util"};
const std::vector<std::string_view> kReaderModules = {"doctext", "read"};
const std::vector<std::string_view> kGtkHeaderPrefixes = {"gtk/", "gdk/", "webkit2/", "webkit/", "jsc/",
                                                          "JavaScriptCore/"};

// The module of a path under src/ ("home/server.cpp" -> "home",
// "shell/gtk/bridge.cpp" -> "shell/gtk", "main.cpp" -> "main.cpp").
std::string module_of(std::string_view path) {
  if (path.starts_with("shell/gtk/")) return "shell/gtk";
  auto slash = path.find('/');
  return std::string(path.substr(0, slash));
}

std::optional<std::size_t> layer_of(std::string_view module) {
  for (std::size_t at = 0; at < kLayers.size(); ++at)
    if (std::ranges::find(kLayers[at].modules, module) != kLayers[at].modules.end()) return at;
  return std::nullopt;
}

bool is_listed_sideways(std::string_view from, std::string_view to) {
  return std::ranges::any_of(kSideways, [&](const Sideways& edge) { return edge.from == from && edge.to == to; });
}

bool is_reader_module(std::string_view module) {
  return std::ranges::find(kReaderModules, module) != kReaderModules.end();
}

bool is_gtk_header(std::string_view header) {
  return std::ranges::any_of(kGtkHeaderPrefixes, [&](std::string_view prefix) { return header.starts_with(prefix); });
}

// One broken rule, as the failure message names it.
std::string breach(const std::string& file, int line, const std::string& header, const std::string& why) {
  return file + ":" + std::to_string(line) + ": includes " + header + ": " + why;
}

// Every include under `root` that breaks a rule, one line each.
std::vector<std::string> check_tree(const fs::path& root) {
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> breaches;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string file = entry.path().lexically_relative(root).generic_string();
    const std::string from = module_of(file);
    const auto from_layer = layer_of(from);
    if (!from_layer) {
      breaches.push_back(file + ": module " + from + " has no row in the layer table");
      continue;
    }
    std::ifstream in(entry.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch match;
      if (!std::regex_search(text, match, include_line)) continue;
      const std::string header = match[2];
      if (match[1] == "<") {
        if (is_gtk_header(header) && from != "shell/gtk")
          breaches.push_back(breach(file, number, header, "GTK and WebKit headers belong to shell/gtk/ only"));
        continue;
      }
      const std::string to = module_of(header);
      if (to == from) continue;
      const auto to_layer = layer_of(to);
      if (!to_layer) continue;  // a generated header or one beside the file
      if (to == "shell/gtk") {
        breaches.push_back(breach(file, number, header, "only shell/gtk/ includes its own files"));
      } else if (is_reader_module(to) && !is_reader_module(from)) {
        breaches.push_back(breach(file, number, header, "doctext/ and read/ are built into orvane-read alone"));
      } else if (from == "shell" && std::ranges::find(kSeamMayInclude, to) == kSeamMayInclude.end()) {
        breaches.push_back(breach(file, number, header, "the platform seam knows no subsystem"));
      } else if (*to_layer > *from_layer) {
        breaches.push_back(breach(file, number, header,
                                  from + " (" + std::string(kLayers[*from_layer].name) + ") lies below " + to +
                                      " (" + std::string(kLayers[*to_layer].name) + ")"));
      } else if (*to_layer == *from_layer && !is_listed_sideways(from, to)) {
        breaches.push_back(breach(file, number, header,
                                  from + " and " + to + " share a layer (" + std::string(kLayers[*from_layer].name) +
                                      ") and " + from + " -> " + to + " is not a listed sideways edge"));
      }
    }
  }
  std::ranges::sort(breaches);
  return breaches;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Layers, TheSourceTreeKeepsTheRules) {
  const std::vector<std::string> breaches = check_tree(fs::path(ORVANE_SOURCE_DIR) / "src");
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
}

// A small tree per case, to show that each rule is really checked.
class TempTree {
 public:
  void write(const std::string& path, const std::string& text) { test_support::write_text(root() / path, text); }
  const fs::path& root() const { return temp_.root; }

 private:
  test_support::TempEnvironment temp_;
};

TEST(Layers, EachRuleIsChecked) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::string expected;  // a piece of the one breach, or "" for none
  };
  const Case cases[] = {
      {"down a layer", "home/server.cpp", "#include \"runtime/paths.h\"\n", ""},
      {"within a layer", "preview/state.h", "#include \"devserver/state.h\"\n", ""},
      {"within a layer, against the listed edge", "devserver/run.cpp", "#include \"preview/probe.h\"\n",
       "devserver/run.cpp:1: includes preview/probe.h: devserver and preview share a layer (services over the "
       "agent) and devserver -> preview is not a listed sideways edge"},
      {"within a layer, not listed", "home/view.cpp", "#include \"links/store.h\"\n",
       "home -> links is not a listed sideways edge"},
      {"own module", "lib/run.cpp", "#include \"lib/run.h\"\n", ""},
      {"a system header", "util/fd.cpp", "#include <unistd.h>\n", ""},
      {"up from home into lib", "home/server.cpp", "#include \"lib/config.h\"\n",
       "home/server.cpp:1: includes lib/config.h: home (the home view and the student's files) lies below lib"},
      {"up from util", "util/text.cpp", "  # include \"runtime/paths.h\"\n", "util/text.cpp:1: includes runtime/paths.h"},
      {"the seam into a subsystem", "shell/shell.cpp", "#include \"util/json.h\"\n#include \"runtime/paths.h\"\n",
       "shell/shell.cpp:2: includes runtime/paths.h: the platform seam knows no subsystem"},
      {"the GTK layer into a subsystem", "shell/gtk/bridge.cpp", "#include \"runtime/paths.h\"\n",
       "shell/gtk (the platform seam) lies below runtime"},
      {"a GTK header outside the GTK layer", "home/view.cpp", "#include <gtk/gtk.h>\n",
       "home/view.cpp:1: includes gtk/gtk.h: GTK and WebKit headers belong to shell/gtk/ only"},
      {"a WebKit header outside the GTK layer", "lib/run.cpp", "#include <webkit2/webkit2.h>\n",
       "GTK and WebKit headers belong to shell/gtk/ only"},
      {"the GTK layer's own headers", "shell/gtk/bridge.cpp",
       "#include <gtk/gtk.h>\n#include \"shell/gtk/gtk_platform.h\"\n#include \"shell/shell.h\"\n", ""},
      {"the GTK layer from the program", "lib/run.cpp", "#include \"shell/gtk/gtk_platform.h\"\n",
       "only shell/gtk/ includes its own files"},
      {"a module without a row", "newthing/a.cpp", "#include \"util/fd.h\"\n",
       "module newthing has no row in the layer table"},
      {"a document parser from the core", "links/read.cpp", "#include \"doctext/extract.h\"\n",
       "links/read.cpp:1: includes doctext/extract.h: doctext/ and read/ are built into orvane-read alone"},
      {"a workbook parser from the dispatcher", "lib/run.cpp", "#include \"read/workbook_sheet.h\"\n",
       "doctext/ and read/ are built into orvane-read alone"},
      {"the reader's parsers between themselves", "read/xls.cpp",
       "#include \"doctext/compound_file.h\"\n#include \"read/workbook.h\"\n#include \"links/cells.h\"\n", ""},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.write(c.file, c.text);
    const std::vector<std::string> breaches = check_tree(tree.root());
    if (c.expected.empty()) {
      EXPECT_TRUE(breaches.empty()) << c.name << ": " << joined(breaches);
    } else {
      ASSERT_EQ(breaches.size(), 1u) << c.name << ": " << joined(breaches);
      EXPECT_NE(breaches[0].find(c.expected), std::string::npos) << c.name << ": " << breaches[0];
    }
  }
}

TEST(Layers, NoSidewaysEdgeIsListedBothWays) {
  for (const Sideways& edge : kSideways) {
    EXPECT_FALSE(is_listed_sideways(edge.to, edge.from)) << edge.from << " <-> " << edge.to;
    const auto from_layer = layer_of(edge.from);
    ASSERT_TRUE(from_layer) << edge.from;
    EXPECT_EQ(from_layer, layer_of(edge.to)) << edge.from << " -> " << edge.to << " crosses layers";
  }
}

TEST(Layers, TwoModulesThatIncludeEachOtherFail) {
  TempTree tree;
  tree.write("agent/tools/dispatch.cpp", "#include \"tsdiag/errors.h\"\n");
  tree.write("tsdiag/server.cpp", "#include \"agent/tools/shell.h\"\n");
  const std::vector<std::string> breaches = check_tree(tree.root());
  ASSERT_EQ(breaches.size(), 1u) << joined(breaches);
  EXPECT_NE(breaches[0].find("tsdiag/server.cpp:1: includes agent/tools/shell.h: tsdiag and agent share a layer"),
            std::string::npos)
      << breaches[0];
}

}  // namespace

// Names the program reads or writes in an activity folder, planted by a
// student command (run confined, through orvane-cmd's run_command, in the
// sandbox and with Landlock alone) as a link leading outside, a link through
// a folder outside, a link inside the folder, a pipe and a huge sparse file;
// each followed by the program step that reads or writes the name. Nothing
// outside is written, its text is in no answer, a link inside is followed
// where the program follows links, and no step waits or reads past its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/chat_store.h"
#include "agent/prompt.h"
#include "deploy/pack.h"
#include "links/store.h"
#include "runtime/sandbox.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/orvane_cmd.h"
#include "support/runtime_archive.h"
#include "template/template.h"
#include "util/json.h"

namespace orvane::planted_names_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_whole;
using test_support::write_text;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";
constexpr const char* kSecret = "PLANTED-SECRET-7f3a";
constexpr const char* kInside = "INSIDE-MARK-51c2";

// Long enough for a step on a loaded machine; far shorter than a read of
// 6 GiB or the venv's two-minute limit.
constexpr auto kStepLimit = 45s;

struct Form {
  const char* name;
  bool landlock_alone;
};

enum class Plant { link_outside, folder_outside, link_inside, pipe, huge };

const char* plant_name(Plant plant) {
  switch (plant) {
    case Plant::link_outside: return "a link outside";
    case Plant::folder_outside: return "a link through a folder outside";
    case Plant::link_inside: return "a link inside";
    case Plant::pipe: return "a pipe";
    case Plant::huge: return "a huge file";
  }
  return "?";
}

class PlantedNames : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    test_support::write_resources(activity.root() / "resources", test_support::fixture_runtime_entries(),
                                  test_support::fixture_manifest("planted"));
    activity.env.environment.set("ORVANE_RESOURCES_DIR", (activity.root() / "resources").string());
    if (GetParam().landlock_alone) {
      activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
    } else if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces) {
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    }
    outside = activity.root() / "outside";
    fs::create_directories(outside);
  }

  // Runs `line` as the agent's run_command does: confined, in the folder.
  void confined(const std::string& line) {
    const auto run = test_support::run_orvane_cmd({"tool", "run_command",
                                                   json{{"command", line}, {"timeout_seconds", 60}}.dump(), "--dir",
                                                   activity.folder().string(), "--runtime", kNoRuntime.string()});
    ASSERT_EQ(run.code, 0) << line << "\n" << run.output << run.error_text;
    ASSERT_NE(run.output.find("\"ok\":true"), std::string::npos) << line << "\n" << run.output;
  }

  // Plants `kind` at `name` (relative to the folder), the outside file (or
  // the folder outside's copy of the name) holding `outside_text`, the
  // inside one `inside_text`.
  void plant(Plant kind, const fs::path& name, const std::string& outside_text, const std::string& inside_text) {
    const std::string quoted = "'" + name.string() + "'";
    const std::string parent = name.has_parent_path() ? "mkdir -p '" + name.parent_path().string() + "' && " : "";
    switch (kind) {
      case Plant::link_outside:
        write_text(outside / "file", outside_text);
        confined(parent + "rm -rf " + quoted + " && ln -s '" + (outside / "file").string() + "' " + quoted);
        break;
      case Plant::folder_outside: {
        const fs::path first = *name.begin();
        write_text(outside / "tree" / name, outside_text);
        confined("rm -rf '" + first.string() + "' && ln -s '" + (outside / "tree" / first).string() + "' '" +
                 first.string() + "'");
        break;
      }
      case Plant::link_inside: {
        // A relative link, as a project's own links are.
        write_text(activity.folder() / "inner" / name, inside_text);
        const fs::path target = name.has_parent_path()
                                    ? (fs::path("inner") / name).lexically_relative(name.parent_path())
                                    : fs::path("inner") / name;
        confined(parent + "rm -rf " + quoted + " && ln -s '" + target.string() + "' " + quoted);
        break;
      }
      case Plant::pipe:
        confined(parent + "rm -rf " + quoted + " && mkfifo " + quoted);
        break;
      case Plant::huge:
        confined(parent + "rm -rf " + quoted + " && truncate -s 6G " + quoted);
        break;
    }
  }

  test_support::TempActivity activity;  // workspace/project/a1
  fs::path outside;
};

// What one step answered, and how long it took.
struct Timed {
  std::string answer;
  std::chrono::steady_clock::duration took;
};

Timed timed(const std::function<std::string()>& step) {
  const auto start = std::chrono::steady_clock::now();
  std::string answer = step();
  return {std::move(answer), std::chrono::steady_clock::now() - start};
}

std::string cmd_answer(const std::vector<std::string>& words) {
  const auto run = test_support::run_orvane_cmd(words);
  return run.output + run.error_text;
}

TEST_P(PlantedNames, EveryStepStaysInsideAndNeverWaits) {
  const fs::path folder = activity.folder();
  const std::string dir_argument = json{{"dir", folder.string()}}.dump();
  const std::string manifest = std::string("{\"scripts\":{\"dev\":\"vite\"},\"x\":\"");

  struct Row {
    const char* name;
    std::string outside_text;
    std::string inside_text;
    bool follows_inside;  // the program's own folder never follows a link
    std::function<std::string()> step;
    // What the answer shows when the planted file was read; by default
    // its own text.
    std::string shown_when_read = {};
  };
  const std::vector<Row> rows = {
      {"AGENTS.md", std::string("# Notes ") + kSecret, std::string("# Notes ") + kInside, true,
       [&] { return agent::agents_md_section(folder); }},
      {"package.json", manifest + kSecret + "\"}", manifest + kInside + "\"}", true,
       [&] {
         return cmd_answer({"call", "preview_target", dir_argument}) + cmd_answer({"call", "dev_ensure", dir_argument});
       },
       "npm run dev"},
      {".orvane/dev-url", std::string("http://") + kSecret + "/\n", std::string("http://") + kInside + "/\n", false,
       [&] { return cmd_answer({"tool", "preview_page", "{}", "--dir", folder.string()}); }},
      {".orvane/chat.json",
       std::string("{\"messages\":[{\"content\":\"") + kSecret + "\",\"role\":\"user\"}],\"version\":1}",
       std::string("{\"messages\":[{\"content\":\"") + kInside + "\",\"role\":\"user\"}],\"version\":1}", false,
       [&] {
         const auto messages = agent::load_chat(folder);
         if (!messages) return messages.error().text;
         return json(*messages).dump();
       }},
      {".orvane/links.json",
       std::string("{\"files\":[{\"addedAt\":1,\"name\":\"") + kSecret + "\",\"path\":\"/x\"}]}",
       std::string("{\"files\":[{\"addedAt\":1,\"name\":\"") + kInside + "\",\"path\":\"/x\"}]}", false,
       [&] {
         const auto links = links::load(folder);
         if (!links) return links.error().text;
         std::string names;
         for (const auto& link : *links) names += link.name + "\n";
         return names;
       }},
      {"server/ai.ts", std::string("// ") + kSecret, std::string("// ") + kInside, true,
       [&] { return cmd_answer({"starter", folder.string(), "Planted"}); }},
  };
  ASSERT_TRUE(template_::write_starter(folder, "Planted"));

  for (const Row& row : rows) {
    for (const Plant kind : {Plant::link_outside, Plant::folder_outside, Plant::link_inside, Plant::pipe, Plant::huge}) {
      const fs::path name(row.name);
      if (kind == Plant::folder_outside && !name.has_parent_path()) continue;
      const std::string label = std::string(row.name) + " as " + plant_name(kind) + " (" + GetParam().name + ")";
      fs::remove_all(outside);
      fs::create_directories(outside);
      ASSERT_NO_FATAL_FAILURE(plant(kind, name, row.outside_text, row.inside_text)) << label;
      const auto before = test_support::tree_state(outside);

      const Timed step = timed(row.step);

      EXPECT_LT(step.took, kStepLimit) << label;
      EXPECT_EQ(step.answer.find(kSecret), std::string::npos) << label << ": " << step.answer;
      EXPECT_EQ(test_support::tree_changes(before, test_support::tree_state(outside)), "") << label;
      const std::string shown = row.shown_when_read.empty() ? std::string(kInside) : row.shown_when_read;
      if (kind == Plant::link_outside || kind == Plant::folder_outside) {
        EXPECT_EQ(step.answer.find(shown), std::string::npos) << label << ": " << step.answer;
      }
      if (kind == Plant::link_inside && row.follows_inside && name != "server/ai.ts") {
        EXPECT_NE(step.answer.find(shown), std::string::npos) << label << ": " << step.answer;
      }
      if (name == "server/ai.ts" && kind != Plant::folder_outside) {
        // The starter's own file is written again, the link or pipe
        // replaced by the file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << label;
        EXPECT_NE(read_whole(folder / name).find("export"), std::string::npos) << label;
      }
      if (kind == Plant::huge && name == "package.json") {
        EXPECT_NE(step.answer.find("package.json: 6442450944 bytes, more than the 1048576 read here"),
                  std::string::npos)
            << label << ": " << step.answer;
      }
      // Each case starts from the name as the starter left it.
      fs::remove_all(folder / *name.begin());
      if (name.has_parent_path() && *name.begin() == "server") {
        ASSERT_TRUE(template_::write_starter(folder, "Planted"));
      }
      fs::remove_all(folder / "inner");
    }
  }
}

// A pipe where the venv module writes pyvenv.cfg held every opening of an
// activity, and the terminal's start, for the venv's time limit: it is
// removed before the module runs.
TEST_P(PlantedNames, APipeInTheVenvHoldsNoOpening) {
  confined("mkdir -p .venv && mkfifo .venv/pyvenv.cfg");
  ASSERT_TRUE(fs::is_fifo(activity.folder() / ".venv" / "pyvenv.cfg"));
  const std::string terminal = json{{"cols", 80}, {"rows", 24}, {"workspace", activity.folder().string()}}.dump();
  const Timed step = timed([&] {
    return cmd_answer({"call", "pty_spawn", terminal, "call", "pty_kill", json{{"id", 1}}.dump()});
  });
  EXPECT_LT(step.took, kStepLimit) << step.answer;
  EXPECT_EQ(step.answer.find("venv"), std::string::npos) << step.answer;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(activity.folder() / ".venv" / "pyvenv.cfg"))) << step.answer;
}

// The deploy packs the build output: a huge file planted in it ends the
// packing at its bound, and a link out of it is refused.
TEST_P(PlantedNames, TheDeployPacksNothingPastItsBoundOrOutside) {
  write_text(outside / "secret.txt", kSecret);
  write_text(activity.folder() / "dist/public/index.html", "<p>app</p>");
  write_text(activity.folder() / "dist/server.js", "export default {};");
  confined("truncate -s 6G dist/public/big.bin");
  const Timed huge = timed([&] {
    auto packed = deploy::pack(activity.folder() / "dist");
    return packed ? std::string("packed") : packed.error();
  });
  EXPECT_LT(huge.took, kStepLimit);
  EXPECT_NE(huge.answer.find("it is not deployed"), std::string::npos) << huge.answer;
  confined("rm dist/public/big.bin && ln -s '" + (outside / "secret.txt").string() + "' dist/public/secret.txt");
  auto packed = deploy::pack(activity.folder() / "dist");
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().find("outside the build folder"), std::string::npos) << packed.error();
}

INSTANTIATE_TEST_SUITE_P(Forms, PlantedNames,
                         ::testing::Values(Form{"the sandbox", false}, Form{"Landlock alone", true}),
                         [](const auto& info) { return info.param.landlock_alone ? "LandlockAlone" : "Sandbox"; });

}  // namespace
}  // namespace orvane::planted_names_test

// The tool catalogue as the model receives it.
#include "agent/tools/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"
#include "util/json.h"

namespace orvane {
namespace {

TEST(Catalogue, SerialisedEqualsTheGoldenFileByteForByte) {
  const std::string golden = agent_tools_test::read_whole(std::string(ORVANE_SOURCE_DIR) + "/tests/golden/tools.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump_json(agent::tools()), golden);
  EXPECT_EQ(dump_json(agent::tools()), dump_json(agent::tools()));
}

TEST(Catalogue, ShapeTheRequestShapingAndDispatcherRelyOn) {
  const json catalogue = agent::tools();
  ASSERT_EQ(catalogue.size(), 14u);
  const std::vector<std::string> expected = {"run_command",  "read_file",          "write_file",      "edit_file",
                                             "list_files",   "search_files",       "apply_patch",     "fetch_url",
                                             "preview_page", "preview_screenshot", "project_outputs", "linked_files",
                                             "copy_linked_file", "ask_student"};
  std::vector<std::string> plan_offer;
  for (std::size_t index = 0; index < catalogue.size(); ++index) {
    const auto& function = catalogue[index]["function"];
    const std::string name = function["name"];
    EXPECT_EQ(name, expected[index]);
    EXPECT_EQ(catalogue[index]["type"], "function");
    const auto& parameters = function["parameters"];
    EXPECT_EQ(parameters["type"], "object") << name;
    const bool without_required = name == "project_outputs" || name == "linked_files";
    EXPECT_EQ(parameters.contains("required"), !without_required) << name;
    if (std::find(agent::kChangingTools.begin(), agent::kChangingTools.end(), name) == agent::kChangingTools.end() &&
        name != "preview_screenshot")
      plan_offer.push_back(name);
  }
  EXPECT_EQ(plan_offer, (std::vector<std::string>{"read_file", "list_files", "search_files", "fetch_url",
                                                  "preview_page", "project_outputs", "linked_files", "ask_student"}));

  const std::string text = dump_json(catalogue);
  EXPECT_NE(text.find("{\"function\":{\"description\":\"Read a text file."), std::string::npos);
  EXPECT_NE(text.find("\"properties\":{\"limit\":"), std::string::npos);
  EXPECT_NE(text.find("\"name\":\"list_files\",\"parameters\":{\"properties\":{\"path\":{\"description\":\"Path "
                      "relative to the activity folder.\",\"type\":\"string\"}},\"required\":[],\"type\":\"object\"}"),
            std::string::npos);
  EXPECT_NE(text.find("Regular expression (PCRE2 syntax)."), std::string::npos);
  EXPECT_NE(text.find("(\xF0\x9F\x93\x8E \xEC\x97\xB0"), std::string::npos) << "the paper clip is not escaped";

  const std::string patch = catalogue[6]["function"]["description"];
  EXPECT_EQ(std::count(patch.begin(), patch.end(), '\n'), 13);
  EXPECT_FALSE(patch.ends_with('\n'));
  for (int index : {12, 13}) {
    const std::string description = catalogue[index]["function"]["description"];
    EXPECT_EQ(std::count(description.begin(), description.end(), '"'), 2) << index;
  }
}

}  // namespace
}  // namespace orvane

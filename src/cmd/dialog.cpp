// orvane-cmd dialog 'JSON array': what the headless file dialog answers to
// later calls (links_pick); [] is a cancel. Prints nothing.
#include "cmd/subcommands.h"

#include "util/json.h"

namespace orvane::cmd {

Status run_dialog(Harness& harness, Words& words) {
  auto text = TRY(words.take("dialog: the JSON array of paths"));
  auto value = parse_json(text);
  if (!value || !value->is_array()) return fail("dialog: the answer must be a JSON array of strings");
  std::vector<std::string> paths;
  for (const json& item : *value) {
    if (!item.is_string()) return fail("dialog: the answer must be a JSON array of strings");
    paths.push_back(item.get<std::string>());
  }
  harness.platform->set_dialog_answer(std::move(paths));
  return {};
}

}  // namespace orvane::cmd

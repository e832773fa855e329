// orvane-cmd bound TOOL --dir FOLDER (--text TEXT | --file FILE)
#include <optional>
#include <string>

#include "agent/tools/spill.h"
#include "cmd/subcommands.h"
#include "util/files.h"
#include "util/json.h"

namespace orvane::cmd {

// Mistakes in the command line are returned as a failure, while a file that cannot be read is
// printed as the command's answer and the status stays good.
Status run_bound(Harness& harness, Words& words) {
  const std::string tool = TRY(words.take("bound: the tool name"));
  std::filesystem::path folder;
  // Optional so that an empty text counts as given. If both --text and --file appear, the later
  // one wins.
  std::optional<std::string> text;
  while (words.peek().starts_with("--")) {
    // Taken without a check because peek has just seen this word.
    const std::string option = *words.take("option");
    if (option == "--dir") {
      folder = TRY(words.take("bound --dir: the folder"));
    } else if (option == "--text") {
      text = TRY(words.take("bound --text: the text"));
    } else if (option == "--file") {
      const std::string file = TRY(words.take("bound --file: the file"));
      auto read = files::read_file(file);
      if (!read) {
        harness.print(fail("bound: " + read.error()));
        return {};
      }
      text = std::move(*read);
    } else {
      return fail("bound: unknown option " + option);
    }
  }
  if (folder.empty()) return fail("bound: --dir is missing");
  if (!text) return fail("bound: --text or --file is missing");
  const agent::Bounded held = agent::bounded(folder, tool, *text);
  // The ordered type keeps "model" before "display" in the printed line.
  ordered_json line;
  line["model"] = held.model;
  line["display"] = held.display;
  harness.print(dump_json(line));
  return {};
}

}  // namespace orvane::cmd

// orvane-cmd diagnostics --dir FOLDER --runtimes ROOT --file FILE [--file FILE]...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/subcommands.h"
#include "tsdiag/errors.h"
#include "util/json.h"

namespace orvane::cmd {

// Prints one JSON line with the type errors of the given files. All three options are required,
// and --file may be repeated, its files being passed on in the order given.
Status run_diagnostics(Harness& harness, Words& words) {
  std::filesystem::path folder;
  std::filesystem::path runtime_root;
  std::vector<std::filesystem::path> files;
  while (words.peek().starts_with("--")) {
    const std::string option = *words.take("option");
    if (option == "--dir") {
      folder = TRY(words.take("diagnostics --dir: the folder"));
    } else if (option == "--runtimes") {
      runtime_root = TRY(words.take("diagnostics --runtimes: the runtimes folder"));
    } else if (option == "--file") {
      files.emplace_back(TRY(words.take("diagnostics --file: the file")));
    } else {
      return fail("diagnostics: unknown option " + option);
    }
  }
  if (folder.empty()) return fail("diagnostics: --dir is missing");
  if (runtime_root.empty()) return fail("diagnostics: --runtimes is missing");
  if (files.empty()) return fail("diagnostics: --file is missing");
  // The tools hand over absolute paths; relative ones are taken inside the folder.
  for (auto& file : files) {
    // With folder /w, "src/a.ts" becomes /w/src/a.ts; an absolute path stays as it is, even
    // outside the folder.
    if (file.is_relative()) file = folder / file;
  }
  const auto report = tsdiag::errors_in(folder, runtime_root, files);
  ordered_json line;
  // "report" is present in either case: null says errors_in gave no report, which a reader can
  // tell apart from an empty one.
  line["report"] = report ? json(*report) : json(nullptr);
  harness.print(dump_json(line));
  return {};
}

}  // namespace orvane::cmd

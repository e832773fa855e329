// orvane-cmd starter FOLDER TITLE
//
// Writes the starter project into FOLDER (created when missing) when it holds
// nothing of the student's, else brings the application's own starter files
// up to date. Prints {"written":…,"refreshed":[…]} or "ERR: starter: …".
#include <filesystem>
#include <system_error>

#include "cmd/subcommands.h"
#include "template/template.h"
#include "util/json.h"

namespace orvane::cmd {

namespace {

Result<std::string> write_or_refresh(const std::filesystem::path& folder, const std::string& title) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("starter: create folder " + folder.string() + ": " + error.message());
  auto written = template_::bootstrap(folder, title);
  if (!written) return fail("starter: " + written.error());
  std::vector<std::string> refreshed;
  if (!*written) {
    auto changed = template_::refresh_owned(folder);
    if (!changed) return fail("starter: " + changed.error());
    refreshed = std::move(*changed);
  }
  ordered_json answer;
  answer["written"] = *written;
  answer["refreshed"] = refreshed;
  return dump_json(answer);
}

}  // namespace

Status run_starter(Harness& harness, Words& words) {
  auto folder = TRY(words.take("starter: the folder"));
  auto title = TRY(words.take("starter: the title"));
  harness.print(write_or_refresh(folder, title));
  return {};
}

}  // namespace orvane::cmd

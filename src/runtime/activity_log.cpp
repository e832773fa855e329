#include "runtime/activity_log.h"

#include <chrono>
#include <string>

#include "runtime/paths.h"
#include "util/files.h"

namespace orvane::runtime {

namespace {

long long seconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

void append_activity_log(std::string_view message) {
  const std::filesystem::path folder = runtime::data_dir();
  (void)files::make_dirs(folder);  // 0777 less the umask; a failure shows at the append

  std::string line = std::to_string(seconds_since_epoch());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  // One append per line keeps the lines of concurrent callers apart; a short
  // write loses the rest of the line, as any other write failure does.
  (void)files::append_file(folder / "deeplink.log", line, 0600);
}

}  // namespace orvane::runtime

#include "runtime/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/paths.h"
#include "util/fd.h"

namespace orvane::runtime {

namespace {

long long seconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

void append_activity_log(std::string_view message) {
  std::filesystem::path folder = runtime::data_dir();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // 0777 less the umask

  Fd file(::open((folder / "deeplink.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!file) return;

  std::string line = std::to_string(seconds_since_epoch());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  // One write per line keeps the lines of concurrent callers apart; a short
  // write loses the rest of the line, as any other write failure does.
  (void)write_all(file.get(), line);
}

}  // namespace orvane::runtime

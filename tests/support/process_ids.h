// Process ids written by scripts that may run in a sandbox of their own,
// whose processes are numbered apart from ours. A script writes its id with
// the pid namespace it was counted in (kOwnId, kLastJobId); the test turns
// that into our number for the same process.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "util/proc.h"

namespace orvane::test_support {

// Shell words that print the script's own id, and the id of the job it
// started last, as process_id reads them.
inline constexpr const char* kOwnId = "\"$$ $(readlink /proc/$$/ns/pid)\"";
inline constexpr const char* kLastJobId = "\"$! $(readlink /proc/$!/ns/pid)\"";

// No process has this id: what process_id answers for one that is gone, so
// a check or a kill of it does nothing.
inline constexpr pid_t kNoProcess = std::numeric_limits<pid_t>::max();

// Our id of the process written as "{id} {namespace}" (or a bare id, which
// is taken as ours), while it runs; kNoProcess once it is gone.
inline pid_t process_id(const std::string& written) {
  std::istringstream words(written);
  long inner = 0;
  std::string space;
  if (!(words >> inner)) return kNoProcess;
  if (!(words >> space)) return static_cast<pid_t>(inner);
  for (const pid_t pid : proc::all_processes()) {
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry / "ns" / "pid", link_error).string() != space) continue;
    std::istringstream status(proc::record(pid, "status").value_or(""));
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("NSpid:")) continue;
      const std::string last = line.substr(line.find_last_of(" \t") + 1);
      if (last == std::to_string(inner)) return pid;
    }
  }
  return kNoProcess;
}

}  // namespace orvane::test_support

/*
 * Connects start-up to the update module: the install step is wrapped as the callable the platform
 * layer takes, and the outcome of settling an interrupted install becomes a log line.
 */
#include "lib/update_install.h"

#include "lib/activity_log.h"
#include "update/install.h"

namespace orvane::lib {

shell::Installer program_installer() {
  // A lambda rather than the function's address, because default arguments apply only in a direct
  // call.
  return [](const std::filesystem::path& program_file, const shell::UpdateRecord& update, const std::string& bytes) {
    return update::install_package(program_file, update, bytes);
  };
}

void settle_interrupted_update(const std::filesystem::path& program_file) {
  auto settled = update::settle_interrupted(program_file);
  if (!settled) return log_deep_link("update install interrupted: " + settled.error());
  switch (*settled) {
    case update::Settled::nothing: break;
    case update::Settled::removed: log_deep_link("update install interrupted: its unpacked files were removed"); break;
    case update::Settled::rolled_back: log_deep_link("update install interrupted: the old version was put back"); break;
    case update::Settled::completed: log_deep_link("update install interrupted: the new version was already whole"); break;
  }
}

}  // namespace orvane::lib

/*
 * Finds the paths outside the system folders that host name lookups read. Each listed file is
 * resolved through its links, then dropped, kept as it is or widened to its folder.
 */
#include "runtime/name_service.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "runtime/sandbox.h"
#include "util/within.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNameServiceFiles[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf",
                                             "/etc/host.conf", "/etc/gai.conf"};

bool in_system_folder(const fs::path& path) {
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                     [&](const char* folder) { return paths::lies_within(folder, path); });
}

}  // namespace

std::vector<fs::path> name_service_reads() {
  std::vector<fs::path> reads;
  for (const char* file : kNameServiceFiles) {
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    // A missing file or a dangling link sets error and is skipped.
    if (error || in_system_folder(target)) continue;
    // A keeper's own folder below /run ("/run/systemd/resolve"), never /run
    // itself, a session's folder (/run/user/ID) nor a folder elsewhere, which
    // may hold anything.
    const fs::path holder = target.parent_path();
    // A link to /run/systemd/resolve/stub-resolv.conf gives /run/systemd/resolve, while one to
    // /run/x.conf has /run as its holder and gives the file alone.
    const bool keepers = paths::lies_within("/run", holder) && holder != "/run" &&
                         !paths::lies_within("/run/user", holder);
    fs::path read = keepers ? holder : target;
    // Two files resolved into one such folder give the same read, which is listed once.
    if (std::find(reads.begin(), reads.end(), read) == reads.end()) reads.push_back(std::move(read));
  }
  return reads;
}

}  // namespace orvane::runtime

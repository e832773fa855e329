#include "devserver/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "runtime/own_folder.h"
#include "util/inside.h"

namespace orvane::devserver {

std::optional<unsigned __int128> mtime(const std::filesystem::path& dir, const std::filesystem::path& relative) {
  // Unreadable counts as absent here: the install it then runs writes only
  // its own folders.
  const auto status = inside::status(dir, relative);
  const auto info = status ? *status : std::nullopt;
  if (!info || info->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<unsigned __int128>(info->st_mtim.tv_sec) * 1000 +
         static_cast<unsigned __int128>(info->st_mtim.tv_nsec / 1'000'000);
}

bool needs_install(const std::filesystem::path& dir) {
  const auto installed = mtime(dir, "node_modules/.package-lock.json");
  if (!installed) return true;
  for (const char* manifest : {"package.json", "package-lock.json"}) {
    const auto changed = mtime(dir, manifest);
    if (changed && *changed > *installed) return true;
  }
  return false;
}

namespace {

constexpr const char* kInstallLockName = "install.lock";

// The folder's lock file, opened; `wait` says whether to block for the lock.
// Answers nothing when another holder has it and `wait` is false.
Result<std::optional<InstallHold>> take_hold(const std::filesystem::path& dir, bool wait) {
  const inside::Folder own = TRY(runtime::own_folder(dir));
  const std::filesystem::path path = own.path / kInstallLockName;
  auto failed = [&path] { return fail(fmt::format("lock {}: {}", path.string(), std::strerror(errno))); };
  // Opened by name in the held folder, never through a link or a pipe.
  const int raw = inside::open_file(own, kInstallLockName, O_RDWR | O_CREAT, 0666);
  if (raw < 0) return fail(fmt::format("lock {}: {}", path.string(), inside::error_text(-raw)));
  Fd lock(raw);
  while (::flock(lock.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !wait) return std::optional<InstallHold>();
    if (errno != EINTR) return failed();
  }
  return std::optional<InstallHold>(InstallHold(std::move(lock)));
}

}  // namespace

Result<InstallHold> hold_install(const std::filesystem::path& dir) {
  auto held = TRY(take_hold(dir, true));
  return std::move(*held);
}

Result<std::optional<InstallHold>> try_hold_install(const std::filesystem::path& dir) {
  return take_hold(dir, false);
}

}  // namespace orvane::devserver

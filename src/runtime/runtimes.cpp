#include "runtime/runtimes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runtime/paths.h"
#include "runtime/unpack.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/utf8.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchiveName = "runtimes.tar.gz";
constexpr const char* kManifestName = "runtimes.json";
constexpr const char* kMarkerName = ".complete";
constexpr const char* kLockName = "runtimes.lock";
constexpr const char* kNotFound = "bundled runtimes not found (run `pnpm fetch-runtimes`)";

bool is_file_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links
}

bool is_installed(const fs::path& target) { return is_file_following_links(target / kMarkerName); }

// The program's own folder, when the system can tell.
std::optional<fs::path> program_folder() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return std::nullopt;
  return program.parent_path();
}

// An entry's name as text (invalid UTF-8 replaced, so it never equals an id).
std::string entry_text(const fs::path& entry) { return utf8::decode_lossy(entry.filename().native()); }

// Every entry of the runtimes folder but `id` goes: other versions' runtimes
// and work folders of failed attempts. Failures are ignored.
void remove_all_but(const fs::path& folder, const std::string& id) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (entry_text(it->path()) != id) (void)files::remove_all(it->path());
  }
}

// Steps after the marker check; requires the unpack lock.
Result<Installed> unpack(const fs::path& chosen, const Manifest& manifest, const fs::path& target) {
  auto started = std::chrono::steady_clock::now();
  fs::path folder = runtimes_dir();
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(fmt::format("create {}: {}", display(folder), error.message()));
  }
  // Other processes of this program may unpack at the same moment: the lock
  // file beside the runtimes folder lets one of them unpack, and the others
  // then find its marker (the work folders and the clean-up below would
  // otherwise remove a runtime another process is installing or using).
  const fs::path lock_path = data_dir() / kLockName;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock) return fail(fmt::format("lock {}: {}", display(lock_path), std::strerror(errno)));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fmt::format("lock {}: {}", display(lock_path), std::strerror(errno)));
  }
  if (is_installed(target)) return Installed{target, manifest, 0};
  fs::path work = folder / fmt::format("{}.partial-{}", manifest.id, ::getpid());
  (void)files::remove_all(work);
  {
    std::error_code error;
    fs::create_directories(work, error);
    if (error) return fail(fmt::format("create {}: {}", display(work), error.message()));
  }
  fs::path archive = chosen / kArchiveName;
  {
    Fd probe(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe) return fail(fmt::format("open archive: {}", std::strerror(errno)));
  }
  if (auto unpacked = unpack_tar_gz(archive, work); !unpacked) {
    return fail(fmt::format("unpack runtimes: {}", unpacked.error()));
  }
  if (auto marked = files::write_file(work / kMarkerName, manifest.id); !marked) {
    return fail(fmt::format("mark complete: {}", marked.error()));
  }
  (void)files::remove_all(target);
  {
    std::error_code error;
    fs::rename(work, target, error);
    if (error) return fail(fmt::format("install runtimes: {}", error.message()));
  }
  remove_all_but(folder, manifest.id);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  return Installed{target, manifest, elapsed.count()};
}

}  // namespace

fs::path runtimes_dir() { return data_dir() / "runtimes"; }

std::vector<fs::path> resource_candidates(const std::optional<fs::path>& resource_folder) {
  std::vector<fs::path> candidates;
  if (auto value = env::text("ORVANE_RESOURCES_DIR")) candidates.emplace_back(*value);
  if (resource_folder) candidates.push_back(*resource_folder / "resources");
  if (auto folder = program_folder()) {
    candidates.push_back(*folder / "resources");
    candidates.push_back(*folder / ".." / "share" / "orvane" / "resources");
  }
  return candidates;
}

Result<Installed> ensure_runtimes(const std::optional<fs::path>& resource_folder) {
  return ensure_runtimes_from(resource_candidates(resource_folder));
}

Result<Installed> ensure_runtimes_from(const std::vector<fs::path>& candidates) {
  const fs::path* chosen = nullptr;
  for (const fs::path& candidate : candidates) {
    if (is_file_following_links(candidate / kArchiveName) && is_file_following_links(candidate / kManifestName)) {
      chosen = &candidate;
      break;
    }
  }
  if (chosen == nullptr) return fail(kNotFound);

  Fd manifest_file(::open((*chosen / kManifestName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!manifest_file) return fail(fmt::format("read manifest: {}", std::strerror(errno)));
  auto text = read_to_end(manifest_file.get());
  if (!text) return fail(fmt::format("read manifest: {}", text.error()));
  if (!utf8::is_valid(*text)) return fail("read manifest: stream did not contain valid UTF-8");
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(fmt::format("parse manifest: {}", manifest.error()));

  fs::path target = runtimes_dir() / manifest->id;
  if (is_installed(target)) return Installed{target, *manifest, 0};

  // One first unpack at a time in this process: the work folder's name is
  // the same for every caller here, and a second caller must find the marker.
  static std::mutex unpack_lock;
  std::lock_guard hold(unpack_lock);
  if (is_installed(target)) return Installed{target, *manifest, 0};
  return unpack(*chosen, *manifest, target);
}

}  // namespace orvane::runtime

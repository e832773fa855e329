#include "util/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/env.h"
#include "util/fd.h"

namespace orvane::landlock {
namespace {

// Rights of later ABIs, for headers older than the running kernel.
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

// The ruleset's attributes as ABI 6 lays them out; the system's header may be
// older. A kernel that knows fewer fields accepts the longer record as long as
// the fields it does not know are zero.
struct RulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kWriteRightsV1 =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
// The rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t kFileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | kTruncate;

// The file-system rights `abi` knows. Device ioctls (ABI 5) are left alone:
// a terminal's own ioctls must keep working, and devices are guarded by
// their file modes anyway.
std::uint64_t handled_rights(int abi) {
  std::uint64_t rights = kReadRights | kWriteRightsV1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  return rights;
}

// Plain concatenation: orvane-confine links without the formatting library.
std::string failure(std::string_view step) {
  const char* reason = std::strerror(errno);  // before anything below can change errno
  return "landlock: " + std::string(step) + ": " + reason;
}

Status add_rule(int ruleset, const std::filesystem::path& path, std::uint64_t rights) {
  Fd target(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!target) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(failure("open " + path.string()));
  }
  struct stat status {};
  if (::fstat(target.get(), &status) != 0) return fail(failure("stat " + path.string()));
  if (!S_ISDIR(status.st_mode)) rights &= kFileRights;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = target.get();
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    return fail(failure("add rule for " + path.string()));
  }
  return {};
}

}  // namespace

int abi_version() {
  const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  const int kernel = version > 0 ? static_cast<int>(version) : 0;
  const auto forced = env::text("ORVANE_LANDLOCK_ABI");
  if (!forced || forced->empty() || forced->size() > 2) return kernel;
  int lowered = 0;
  for (const char digit : *forced) {
    if (digit < '0' || digit > '9') return kernel;
    lowered = lowered * 10 + (digit - '0');
  }
  return std::min(kernel, lowered);
}

bool confines_moves() { return abi_version() >= kMovingAbi; }

Status restrict_self(const Rules& rules) {
  const int abi = abi_version();
  const std::uint64_t handled = handled_rights(abi);
  RulesetAttributes attributes;
  attributes.handled_access_fs = handled;
  if (abi >= 6) attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset) return fail(failure("create ruleset"));
  for (const auto& path : rules.read) TRY_STATUS(add_rule(ruleset.get(), path, handled & kReadRights));
  for (const auto& path : rules.write) TRY_STATUS(add_rule(ruleset.get(), path, handled));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(failure("no new privileges"));
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return fail(failure("restrict"));
  return {};
}

}  // namespace orvane::landlock

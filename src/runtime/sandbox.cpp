/*
 * Decides how student commands can be confined and builds the bwrap command line that does it.
 * find_sandbox tries a real sandbox, made by sandbox_words from system_mounts; success gives the
 * namespaces form, and each failure goes through without_bwrap, which falls back to Landlock or to
 * nothing and keeps the reason. sandbox_support holds the first answer for the life of the
 * process, and sandbox_log_line puts it into words, asking the kernel's Landlock level again.
 */
#include "runtime/sandbox.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "util/env.h"
#include "util/landlock.h"
#include "util/process.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBwrap = "/usr/bin/bwrap";
// Bounds the trial run, since the first caller of sandbox_support waits for it.
constexpr std::chrono::milliseconds kProbeLimit{10'000};

// Counts the parts of a path, the root included: "/" is 1, "/usr" is 2 and "/usr/lib" is 3. A
// parent therefore sorts before its children.
std::size_t mount_depth(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

SandboxSupport without_bwrap(std::string reason) {
  SandboxSupport support;
  // Landlock that cannot allow moves between folders (ABI 1) would break
  // every install, build and commit: no confinement at all then.
  support.form = landlock::confines_moves() ? SandboxForm::landlock : SandboxForm::none;
  support.reason = std::move(reason);
  return support;
}

}  // namespace

std::vector<SandboxMount> system_mounts() {
  std::vector<SandboxMount> mounts;
  for (const char* system : kSystemFolders) {
    std::error_code error;
    // The link itself is examined, not its target, so a system where /bin links to usr/bin gets
    // the same link in the sandbox. A folder this system lacks matches neither branch and is left
    // out.
    const auto status = fs::symlink_status(system, error);
    if (error) continue;
    if (fs::is_symlink(status)) {
      mounts.push_back({.kind = SandboxMount::Kind::link, .target = system, .source = fs::read_symlink(system, error)});
    } else if (fs::is_directory(status)) {
      mounts.push_back({.kind = SandboxMount::Kind::read_only, .target = system, .source = system});
    }
  }
  return mounts;
}

SandboxSupport find_sandbox() {
  const auto named = env::text("ORVANE_BWRAP");
  // An empty variable counts as unset.
  const fs::path bwrap = named && !named->empty() ? fs::path(*named) : fs::path(kBwrap);
  std::error_code error;
  if (!fs::is_regular_file(bwrap, error)) return without_bwrap(fmt::format("{} is not installed", bwrap.string()));

  process::Command command;
  // The program being there does not prove that the kernel lets it make namespaces, so a trivial
  // command is run. /bin/true and its libraries come from the system mounts, so the trial also
  // covers those.
  command.argv = sandbox_words(bwrap, system_mounts(), {.folder = "/"}, {"/bin/true"});
  command.step = "start " + bwrap.string();
  auto output = process::run_capture(command, {.timeout = kProbeLimit});
  if (!output) return without_bwrap(std::move(output.error()));
  if (!output->status.success()) {
    std::string said(text::trim_ascii(utf8::decode_lossy(output->stderr_text)));
    // A silent failure still needs a reason for the log, so the exit status stands in for the
    // missing words.
    if (said.empty()) said = output->status.describe();
    return without_bwrap(fmt::format("{} cannot make a sandbox here: {}", bwrap.string(), said));
  }
  return {.form = SandboxForm::namespaces, .bwrap = bwrap, .reason = {}};
}

const SandboxSupport& sandbox_support() {
  // Initialised once, even when threads arrive together; a later change of ORVANE_BWRAP or of the
  // system is not seen before a restart.
  static const SandboxSupport support = find_sandbox();
  return support;
}

std::string sandbox_log_line(const SandboxSupport& support) {
  switch (support.form) {
    case SandboxForm::namespaces:
      // From best to least: Landlock that allows moves, then one present but too old (an ABI above
      // 0 that failed the first test), then none at all.
      if (landlock::confines_moves())
        return "student commands run in a sandbox of their own (bubblewrap), with Landlock inside";
      if (landlock::abi_version() > 0)
        return fmt::format("student commands and the repository helper run in a sandbox of their own (bubblewrap), "
                           "without Landlock: this kernel's (ABI {}) would refuse every move of a file between "
                           "folders",
                           landlock::abi_version());
      return "student commands and the repository helper run in a sandbox of their own (bubblewrap); this kernel "
             "offers no Landlock inside it";
    case SandboxForm::landlock:
      return fmt::format("student commands run confined by Landlock alone: {}", support.reason);
    case SandboxForm::none:
      break;
  }
  // Only the unconfined form gets here. without_bwrap chooses it when Landlock cannot allow moves,
  // so an ABI above 0 here means too old, not absent.
  if (landlock::abi_version() > 0)
    return fmt::format("student commands and the repository helper run unconfined: this kernel's Landlock (ABI {}) "
                       "would refuse every move of a file between folders, and {}",
                       landlock::abi_version(), support.reason);
  return fmt::format("student commands run unconfined: this kernel offers no Landlock, and {}", support.reason);
}

std::vector<std::string> sandbox_words(const fs::path& bwrap, std::vector<SandboxMount> mounts,
                                       const SandboxShape& shape, const std::vector<std::string>& command) {
  // bwrap carries out its options in order. /proc, /dev and the empty /tmp come before the
  // caller's mounts, so a folder bound below /tmp lands on top of it and is not hidden by it.
  std::vector<std::string> words = {bwrap.string(),
                                    // Every namespace but the network's; the
                                    // user namespace also when we are root,
                                    // where bwrap would otherwise skip it and
                                    // keep our capabilities.
                                    "--unshare-all", "--unshare-user", "--share-net", "--cap-drop", "ALL",
                                    "--die-with-parent",
                                    // The command is the first process of
                                    // its process namespace (orvane-confine's
                                    // watch), so a stop's SIGTERM can be
                                    // sent to it, bwrap's own process being
                                    // the one child of ours.
                                    "--as-pid-1", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"};
  // A new session cuts the command off from the controlling terminal.
  if (shape.own_session) words.emplace_back("--new-session");
  // A folder before what lies beneath it: fewer names first, and the order
  // the caller gave among folders of one depth.
  std::ranges::stable_sort(mounts, {}, [](const SandboxMount& mount) { return mount_depth(mount.target); });
  for (const SandboxMount& mount : mounts) {
    if (!mount.target.is_absolute()) continue;  // nothing of ours is named by a relative path
    switch (mount.kind) {
      case SandboxMount::Kind::read_only:
        // The "-try" forms skip a source that does not exist; with the plain ones bwrap stops with
        // an error and the command never runs.
        words.emplace_back(mount.optional ? "--ro-bind-try" : "--ro-bind");
        words.push_back(mount.source.string());
        break;
      case SandboxMount::Kind::read_write:
        words.emplace_back(mount.optional ? "--bind-try" : "--bind");
        words.push_back(mount.source.string());
        break;
      case SandboxMount::Kind::tmpfs:
        words.emplace_back("--tmpfs");
        break;
      case SandboxMount::Kind::link:
        words.emplace_back("--symlink");
        // For a link the source is the text the link holds, possibly relative, and not a folder to
        // bind.
        words.push_back(mount.source.string());
        break;
    }
    // The target comes last for every kind: `--ro-bind /usr /usr`, `--symlink usr/bin /bin`,
    // `--tmpfs /x`.
    words.push_back(mount.target.string());
  }
  // Placed after the mounts, because the folder must exist inside the sandbox by then.
  words.emplace_back("--chdir");
  words.push_back(shape.folder.string());
  // Ends bwrap's own options, so a command word that starts with a dash is not read as one.
  words.emplace_back("--");
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

}  // namespace orvane::runtime

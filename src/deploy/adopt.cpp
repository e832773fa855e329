// app_adopt_starter: the folder's own files moved aside into a dated
// old-files folder, the starter project written in their place.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "activity/activity_dir.h"
#include "deploy/app.h"
#include "deploy/commands.h"
#include "deploy/team_link.h"
#include "template/template.h"
#include "util/fd.h"
#include "util/inside.h"
#include "util/run_blocking.h"
#include "util/utf8.h"

namespace orvane::deploy {

namespace {

// UTC+9 without daylight saving, the class's own clock.
constexpr std::chrono::seconds kClassZoneOffset{32400};

// Entries that stay where they are (.gitignore only until it is deleted).
constexpr std::array<std::string_view, 8> kKept = {
    ".git", ".venv", ".orvane", ".DS_Store", "Thumbs.db", "desktop.ini", "node_modules", ".gitignore",
};

bool stays(std::string_view name, std::string_view old_files) {
  if (name == old_files) return true;
  for (std::string_view kept : kKept) {
    if (name == kept) return true;
  }
  return false;
}

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

std::string old_files_name(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<seconds>(now.time_since_epoch());
  if (since_epoch < seconds::zero()) since_epoch = seconds::zero();
  const sys_seconds class_time{since_epoch + kClassZoneOffset};
  const sys_days day = floor<days>(class_time);
  const year_month_day date{day};
  const hh_mm_ss clock{class_time - day};
  return fmt::format("old-files-{:04}{:02}{:02}-{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count());
}

Result<std::string> adopt_starter(const std::filesystem::path& folder, std::string_view title,
                                  std::chrono::system_clock::time_point now) {
  const std::string old_files = old_files_name(now);
  // The folder is held open and everything in it is moved by name below
  // that descriptor: the old-files folder is made there and must be a real
  // folder, never a link planted at its name.
  // The starter is then written through the same descriptor, never by a
  // path opened again.
  const inside::Folder held = TRY(inside::open(folder));
  const Fd& from = held.fd;
  if (::mkdirat(from.get(), old_files.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(fmt::format("create folder {}: {}", (folder / old_files).string(), std::strerror(errno)));
  }
  Fd into(::openat(from.get(), old_files.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!into) return fail(os_error(old_files));
  for (const std::string& name : TRY(inside::read_names(from.get(), folder))) {
    if (stays(utf8::decode_lossy(name), old_files)) continue;
    // Two adoptions in one minute share the folder: a name already there is
    // never replaced.
    if (::renameat2(from.get(), name.c_str(), into.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return fail(fmt::format("{}: already in {}", name, old_files));
      return fail(os_error(name));
    }
  }
  (void)::unlinkat(from.get(), ".gitignore", 0);
  if (!TRY(template_::bootstrap(held, title))) return fail(std::string(kStillOwnFiles));
  return old_files;
}

Result<ordered_json> app_adopt_starter(const shell::App& app, const std::string& dir,
                                       const std::string& activity_id, const std::string& title) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  if (is_app(folder)) return fail(std::string(kAlreadyAnApp));
  if (is_team_member_not_leader(app, activity_id)) return fail(std::string(kLeaderOnly));
  const std::string name = TRY(rt::run_blocking("app_adopt_starter", [&] {
    return adopt_starter(folder, title, std::chrono::system_clock::now());
  }));
  return ordered_json(name);
}

}  // namespace orvane::deploy

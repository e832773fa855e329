// The update package: one compressed tar (zstd or gzip) holding, by paths
// relative to the program's folder, every file that folder needs at run time
// (the three programs, resources/runtimes.tar.gz and its manifest, whatever
// comes beside them). Its minisign signature covers the whole file, so it is
// read here only after the download verified it; still, every entry is
// checked as if it were hostile: only regular files and folders, paths that
// stay inside the folder, each once, and bounded counts and sizes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::update {

// The program file's entry: it lands on the program file itself, whatever
// that file is named, and is moved into place last.
inline constexpr std::string_view kProgramEntry = "orvane";
// The entries every package holds: the four programs and the runtime manifest.
inline constexpr std::array<std::string_view, 4> kProgramEntries = {"orvane", "orvane-read", "orvane-confine",
                                                                    "orvane-git"};
inline constexpr std::string_view kRuntimeManifestEntry = "resources/runtimes.json";

struct PackageLimits {
  std::uint64_t unpacked_bytes = std::uint64_t{1} << 30;  // all files together
  std::size_t entries = 4096;                             // files and folders
};

struct PackageEntry {
  std::string path;  // relative, '/'-separated, no empty, "." or ".." part, no trailing '/'
  bool folder = false;
  mode_t mode = 0644;       // 0755 when any execute bit was stored, else 0644; folders 0755
  std::uint64_t size = 0;   // a file's size
};

// What reading hands each entry to, in the package's order; an error of any
// call ends the read with that error.
struct PackageSink {
  std::function<Status(const PackageEntry&)> begin;  // a folder, or a file before its bytes
  std::function<Status(std::string_view bytes)> data;  // a file's next bytes
  std::function<Status()> end;                        // after a file's last bytes
};

// The entries read, and each file's first bytes (at most kHeadBytes).
inline constexpr std::size_t kHeadBytes = 64;
struct PackageIndex {
  std::vector<PackageEntry> entries;
  std::map<std::string, std::string, std::less<>> heads;
};

// Checks a stored path and answers it cleaned of one trailing '/' (folders
// only). Errors: "entry `{path}` leaves the program's folder" (absolute, or a
// ".." part), "entry `{path}` has a malformed path" (empty, an empty or "."
// part, a control character, longer than 1024 bytes or a part of 255).
Result<std::string> clean_entry_path(std::string_view stored, bool folder);

// Reads `bytes` as a package and hands every entry to `sink`. Errors, each
// beginning "update package: ": libarchive's text for a damaged or truncated
// package, "entry `{path}` is not a regular file or folder" (links, devices,
// pipes, hard links), clean_entry_path's, "entry `{path}` appears twice",
// "entry `{path}` lies below the file `{file}`", "more than {n} entries",
// "unpacks to more than {n} bytes" (checked against each entry's stored size
// before its bytes are handed on, and against the bytes themselves).
Result<PackageIndex> read_package(std::string_view bytes, const PackageLimits& limits, const PackageSink& sink);

// The first kHeadBytes of the running program's file, for check_package.
// Error: "update package: read /proc/self/exe: …".
Result<std::string> running_program_head();

// Whether the index holds the three programs, each an ELF executable whose
// class, byte order and machine are those of `running_head` (an ELF header),
// and the runtime manifest, each as a file. Errors: "update package: `{entry}`
// is missing", "update package: `{entry}` is not a program of this machine".
Status check_package(const PackageIndex& index, std::string_view running_head);

}  // namespace orvane::update

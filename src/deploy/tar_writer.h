// A GNU tar writer with deterministic headers, writing through a GzipWriter:
// every entry has the same modification time, owner 0:0 without names, and
// mode 0o755 (folders and owner-executable files) or 0o644. A name longer
// than the 100-byte field goes first as a GNU long-name record.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "deploy/gzip_writer.h"
#include "util/result.h"

namespace orvane::deploy {

// The modification time every entry carries (seconds since the epoch).
inline constexpr std::int64_t kTarTime = 1153704088;

enum class TarType : char {
  file = '0',
  character_device = '3',
  block_device = '4',
  folder = '5',
  fifo = '6',
  long_name = 'L',
};

// One 512-byte header for `name` (folder names end in "/"), preceded by a
// long-name record when the name does not fit. `mode_bits` are the entry's
// permission bits on disk (only the owner-execute bit is looked at); `rdev`
// gives the device numbers of device entries. Error for a size beyond the
// header's eleven octal digits: "{name}: too large for the archive".
Result<std::string> tar_header(std::string_view name, TarType type, std::uint64_t size, mode_t mode_bits,
                               dev_t rdev = 0);

// Zero bytes that pad `size` bytes of content to a whole block.
std::string_view tar_padding(std::uint64_t size);

// The end of an archive: two zero blocks.
std::string_view tar_end();

}  // namespace orvane::deploy

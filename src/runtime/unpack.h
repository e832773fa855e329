// Unpacking a gzip-compressed tar archive into a folder, safely: no entry may
// leave the folder (no "..", no absolute path, no hard link to outside it)
// and nothing is written through a symbolic link found on the way.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace orvane::runtime {

// Streams `archive` into `folder` (which exists). Entries keep their stored
// permission bits and modification times; ownership and extended attributes
// are not restored; files that exist are replaced. Errors are libarchive's
// text, naming the entry when one is at fault.
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace orvane::runtime

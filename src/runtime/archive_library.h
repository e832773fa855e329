// libarchive, opened the first time an archive is unpacked (the runtimes, an
// update package). Linked, it would be loaded and bound before every start of
// the program, while only a start that unpacks needs it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "util/result.h"

namespace orvane::runtime {

// The functions of libarchive that unpacking and reading packages call, named without the
// "archive_" prefix and typed from its header; a new call is one more line.
#define ORVANE_ARCHIVE_FUNCTIONS(X) \
  X(read_new) \
  X(read_free) \
  X(read_support_filter_gzip) \
  X(read_support_filter_zstd) \
  X(read_support_format_tar) \
  X(read_support_format_gnutar) \
  X(read_open_fd) \
  X(read_open_memory) \
  X(read_next_header) \
  X(read_data_block) \
  X(write_disk_new) \
  X(write_disk_set_options) \
  X(write_header) \
  X(write_data_block) \
  X(write_finish_entry) \
  X(write_close) \
  X(write_free) \
  X(error_string) \
  X(entry_pathname) \
  X(entry_hardlink) \
  X(entry_size) \
  X(entry_size_is_set) \
  X(entry_filetype) \
  X(entry_perm) \
  X(entry_set_pathname) \
  X(entry_set_hardlink) \
  X(entry_set_uid) \
  X(entry_set_gid)

struct ArchiveLibrary {
#define ORVANE_ARCHIVE_MEMBER(name) decltype(&::archive_##name) name = nullptr;
  ORVANE_ARCHIVE_FUNCTIONS(ORVANE_ARCHIVE_MEMBER)
#undef ORVANE_ARCHIVE_MEMBER
};

// Opens the library once, on whichever thread asks first, and keeps it for
// the rest of the run. Thread-safe.
// Error: "the archive library could not be loaded: {cause}".
const Result<ArchiveLibrary>& archive_library();

}  // namespace orvane::runtime

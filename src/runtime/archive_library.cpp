#include "runtime/archive_library.h"

#include <string>

#include "util/dynamic_library.h"

namespace orvane::runtime {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libarchive.so.13";

Result<ArchiveLibrary> open_library() {
  void* handle = TRY(dynamic_library::open(kLibrary));
  auto find = [handle](const char* symbol, auto& slot) { return dynamic_library::find(handle, kLibrary, symbol, slot); };
  ArchiveLibrary archive;
  TRY_STATUS(find("archive_read_new", archive.read_new));
  TRY_STATUS(find("archive_read_free", archive.read_free));
  TRY_STATUS(find("archive_read_support_filter_gzip", archive.read_support_filter_gzip));
  TRY_STATUS(find("archive_read_support_format_tar", archive.read_support_format_tar));
  TRY_STATUS(find("archive_read_support_format_gnutar", archive.read_support_format_gnutar));
  TRY_STATUS(find("archive_read_open_fd", archive.read_open_fd));
  TRY_STATUS(find("archive_read_next_header", archive.read_next_header));
  TRY_STATUS(find("archive_read_data_block", archive.read_data_block));
  TRY_STATUS(find("archive_write_disk_new", archive.write_disk_new));
  TRY_STATUS(find("archive_write_disk_set_options", archive.write_disk_set_options));
  TRY_STATUS(find("archive_write_header", archive.write_header));
  TRY_STATUS(find("archive_write_data_block", archive.write_data_block));
  TRY_STATUS(find("archive_write_finish_entry", archive.write_finish_entry));
  TRY_STATUS(find("archive_write_close", archive.write_close));
  TRY_STATUS(find("archive_write_free", archive.write_free));
  TRY_STATUS(find("archive_error_string", archive.error_string));
  TRY_STATUS(find("archive_entry_pathname", archive.entry_pathname));
  TRY_STATUS(find("archive_entry_hardlink", archive.entry_hardlink));
  TRY_STATUS(find("archive_entry_size", archive.entry_size));
  TRY_STATUS(find("archive_entry_set_pathname", archive.entry_set_pathname));
  TRY_STATUS(find("archive_entry_set_hardlink", archive.entry_set_hardlink));
  TRY_STATUS(find("archive_entry_set_uid", archive.entry_set_uid));
  TRY_STATUS(find("archive_entry_set_gid", archive.entry_set_gid));
  return archive;
}

}  // namespace

const Result<ArchiveLibrary>& archive_library() {
  return dynamic_library::open_once<open_library>("the archive library could not be loaded");
}

}  // namespace orvane::runtime

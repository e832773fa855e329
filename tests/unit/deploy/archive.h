// Reading a packed archive back in the deployment tests, with libarchive (an
// independent reader of gzip and GNU tar), entry by entry in stored order.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::deploy_test {

struct TarEntry {
  std::string name;
  mode_t type = 0;        // AE_IFREG, AE_IFDIR, AE_IFIFO...
  mode_t permissions = 0;  // the stored permission bits
  std::int64_t uid = -1, gid = -1;
  std::string uname, gname;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::string content;
};

// Every entry of `bytes`; throws with libarchive's message when the archive
// is broken (a bad checksum, a cut stream, a wrong trailer).
inline std::vector<TarEntry> read_archive(const std::string& bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(reader.get()));
  std::vector<TarEntry> entries;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) throw std::runtime_error(archive_error_string(reader.get()));
    TarEntry read;
    read.name = archive_entry_pathname(entry);
    read.type = archive_entry_filetype(entry);
    read.permissions = archive_entry_perm(entry);
    read.uid = archive_entry_uid(entry);
    read.gid = archive_entry_gid(entry);
    read.uname = archive_entry_uname(entry) ? archive_entry_uname(entry) : "";
    read.gname = archive_entry_gname(entry) ? archive_entry_gname(entry) : "";
    read.mtime = archive_entry_mtime(entry);
    read.size = archive_entry_size(entry);
    char buffer[8192];
    la_ssize_t got;
    while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) read.content.append(buffer, got);
    if (got < 0) throw std::runtime_error(archive_error_string(reader.get()));
    entries.push_back(std::move(read));
  }
  return entries;
}

inline std::vector<std::string> names_of(const std::vector<TarEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace orvane::deploy_test

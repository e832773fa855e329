/*
 * Reads whole ZIP entries into memory through libzip. Opening copies the entry names in index
 * order, and every lookup by name scans that copy, so a position in it serves as libzip's index. A
 * read checks the declared size against the caller's limit before it allocates, then decompresses
 * until that size is reached.
 */
#include "doctext/zip_archive.h"

#include <zip.h>

namespace orvane {
namespace {

// Owns one opened entry.
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string archive_error(zip_t* archive) {
  const char* text = zip_strerror(archive);
  return text ? text : "unknown ZIP error";
}

}  // namespace

// Discarding closes the archive without writing anything back.
void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(zip* archive) : archive_(archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    // An entry whose name cannot be had still takes a place, or later positions would no longer
    // match libzip's indexes.
    names_.emplace_back(name ? name : "");
  }
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which frees the message.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  return ZipArchive(archive);
}

std::optional<std::uint64_t> ZipArchive::index_of(std::string_view name) const {
  // With duplicate names the first entry wins; names compare byte for byte.
  for (std::size_t index = 0; index < names_.size(); ++index)
    if (names_[index] == name) return index;
  return std::nullopt;
}

bool ZipArchive::contains(std::string_view name) const { return index_of(name).has_value(); }

std::optional<std::uint64_t> ZipArchive::declared_size(std::string_view name) const {
  auto index = index_of(name);
  if (!index) return std::nullopt;
  zip_stat_t info;
  zip_stat_init(&info);
  // The call can succeed without knowing the size, so the valid flag is tested as well.
  if (zip_stat_index(archive_.get(), *index, ZIP_FL_ENC_RAW, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
    return std::nullopt;
  return info.size;
}

Result<std::string> ZipArchive::read(std::string_view name, std::uint64_t limit) const {
  auto index = index_of(name);
  if (!index) return fail(std::string(name) + ": no such entry");
  auto size = declared_size(name);
  if (!size) return fail(std::string(name) + ": " + archive_error(archive_.get()));
  // A size equal to the limit is still read.
  if (*size > limit) return fail(std::string(name) + ": too large to read");
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive_.get(), *index, 0));
  if (!file) return fail(std::string(name) + ": " + archive_error(archive_.get()));
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One call may return fewer bytes than asked, hence the loop.
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) return fail(std::string(name) + ": " + zip_file_strerror(file.get()));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done != bytes.size()) return fail(std::string(name) + ": entry is shorter than it declares");
  // Reading on to the end makes libzip compare the checksum.
  char probe;
  // An entry of size zero skips the loop above, so this is its only read.
  if (zip_fread(file.get(), &probe, 1) < 0) return fail(std::string(name) + ": " + zip_file_strerror(file.get()));
  return bytes;
}

}  // namespace orvane

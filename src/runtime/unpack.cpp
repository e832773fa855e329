/*
 * Opens a gzip-compressed tar archive and recreates its entries on disk through the libarchive
 * functions held in an ArchiveLibrary. A reader yields one header at a time; the stored name and
 * any hard link target are checked, re-rooted below the resolved folder, and handed to a disk
 * writer, which then receives the data blocks. The first failure ends the run at once, and entries
 * already written stay where they are.
 */
#include "runtime/unpack.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/archive_library.h"
#include "util/fd.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&::archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&::archive_write_free)>;

// Must be called before the handle is freed. A null text is replaced because a std::string cannot
// be built from a null pointer.
std::string archive_error(const ArchiveLibrary& lib, archive* handle) {
  const char* text = lib.error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

// A stored path that stays inside the folder: relative, without "..".
bool stays_inside(const std::string& stored) {
  fs::path path(stored);
  if (path.is_absolute()) return false;
  // Whole components are compared: "a..b/c" passes, while "a/../b" is refused even though it would
  // end up inside.
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Entries are re-rooted below the (canonical) folder, so their absolute paths
// are refused by stays_inside() on the stored name instead of by
// ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

}  // namespace

Status unpack_tar_gz(const fs::path& archive_path, const fs::path& given_folder) {
  // Links above the folder are the user's own business; only links inside it
  // are checked, so the folder is taken with its links resolved.
  std::error_code error;
  // Resolving fails when the folder does not exist, so nothing is created here for a missing one.
  fs::path folder = fs::canonical(given_folder, error);
  if (error) return fail(fmt::format("{}: {}", given_folder.string(), error.message()));

  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(std::strerror(errno));

  const Result<ArchiveLibrary>& library = archive_library();
  if (!library) return fail(library.error());
  const ArchiveLibrary& lib = *library;
  // Declared after the file, so both handles are freed before the descriptor closes; libarchive
  // does not close a descriptor given to it.
  Reader reader(lib.read_new(), lib.read_free);
  Writer writer(lib.write_disk_new(), lib.write_free);
  if (!reader || !writer) return fail("out of memory");
  lib.read_support_filter_gzip(reader.get());
  lib.read_support_format_tar(reader.get());
  lib.read_support_format_gnutar(reader.get());
  lib.write_disk_set_options(writer.get(), kExtractFlags);
  if (lib.read_open_fd(reader.get(), file.get(), 64 * 1024) != ARCHIVE_OK) {
    return fail(archive_error(lib, reader.get()));
  }

  for (;;) {
    archive_entry* entry = nullptr;
    int status = lib.read_next_header(reader.get(), &entry);
    // The end is tested first: ARCHIVE_EOF is positive and would pass the next test. Error codes
    // are negative, so only results worse than a warning stop the run.
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(archive_error(lib, reader.get()));

    const char* stored_name = lib.entry_pathname(entry);
    if (stored_name == nullptr) return fail("an entry without a name");
    // Copies: setting the entry's paths below frees the stored texts.
    const std::string name = stored_name;
    const char* stored_link = lib.entry_hardlink(entry);
    const std::optional<std::string> hard_link =
        stored_link != nullptr ? std::optional<std::string>(stored_link) : std::nullopt;
    if (!stays_inside(name) || (hard_link && !stays_inside(*hard_link))) {
      return fail(fmt::format("entry leaves the folder: {}", name));
    }
    // The secure flags refuse ".." and writing through links on the way.
    std::string target = (folder / name).string();
    // With the folder "/data/rt", the stored name "bin/tool" becomes "/data/rt/bin/tool".
    lib.entry_set_pathname(entry, target.c_str());
    if (hard_link) {
      // A hard link names another entry by its stored path, so it needs the same new root to find
      // the file already unpacked.
      std::string link_target = (folder / *hard_link).string();
      lib.entry_set_hardlink(entry, link_target.c_str());
    }
    lib.entry_set_uid(entry, 0);
    lib.entry_set_gid(entry, 0);

    status = lib.write_header(writer.get(), entry);
    if (status < ARCHIVE_WARN) return fail(fmt::format("{}: {}", name, archive_error(lib, writer.get())));
    // An entry of size 0, such as an empty file, has no blocks to copy.
    if (lib.entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int read = lib.read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) return fail(fmt::format("{}: {}", name, archive_error(lib, reader.get())));
        // The block belongs to the reader and lasts only until its next read, so it is written
        // straight away. The offset places it correctly in a sparse file, where blocks need not
        // adjoin.
        if (lib.write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          return fail(fmt::format("{}: {}", name, archive_error(lib, writer.get())));
        }
      }
    }
    if (lib.write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail(fmt::format("{}: {}", name, archive_error(lib, writer.get())));
    }
  }
  // Closing applies the folder permissions and times that libarchive holds back until the contents
  // are written, so a failure here counts as well.
  if (lib.write_close(writer.get()) < ARCHIVE_WARN) return fail(archive_error(lib, writer.get()));
  return {};
}

}  // namespace orvane::runtime

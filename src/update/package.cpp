/*
 * Reads a compressed tar held in memory through libarchive and streams its entries to a caller's
 * sink. For each header, read_package builds a record, checks its path and its place among the
 * earlier entries, announces it, and copies a file's bytes in blocks under the size limits. It
 * also keeps the first bytes of each file, which check_package compares with the running program's
 * ELF header. An error can come after earlier entries have reached the sink, so the caller must be
 * ready to drop what it received.
 */
#include "update/package.h"

#include <elf.h>

#include <memory>
#include <set>

#include <fmt/format.h>

#include "runtime/archive_library.h"
#include "util/files.h"

namespace orvane::update {
namespace {

constexpr std::size_t kMaxPath = 1024;
constexpr std::size_t kMaxPart = 255;

using runtime::ArchiveLibrary;
using Reader = std::unique_ptr<archive, decltype(&::archive_read_free)>;

// The path as shown in an error: control characters become '?'.
std::string shown(std::string_view path) {
  // Bounds the message, since a stored name may be far longer than an accepted path.
  std::string text(path.substr(0, kMaxPath));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

std::unexpected<std::string> refuse(std::string_view what) { return fail(fmt::format("update package: {}", what)); }

std::string archive_error(const ArchiveLibrary& lib, archive* handle) {
  const char* text = lib.error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

// Hands the file's bytes to the sink, counting them against the bound.
Status copy_data(const ArchiveLibrary& lib, archive* reader, const PackageEntry& entry, std::uint64_t& unpacked,
                 const PackageLimits& limits, const PackageSink& sink, std::string& head) {
  std::uint64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = lib.read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // libarchive's codes grow more negative with severity, so a warning passes and ARCHIVE_FAILED
    // or ARCHIVE_FATAL stops the read.
    if (status < ARCHIVE_WARN) {
      return refuse(fmt::format("{}: {}", shown(entry.path), archive_error(lib, reader)));
    }
    // Blocks must follow on without a gap: after 4096 bytes the next offset has to be 4096. A
    // sparse file's offset jumps over its holes, which is refused here.
    if (offset < 0 || static_cast<std::uint64_t>(offset) != written) {
      return refuse(fmt::format("entry `{}` is not a regular file or folder", shown(entry.path)));
    }
    written += size;
    unpacked += size;
    // Checked before the block is handed on, so the sink gets no more bytes than the header
    // announced.
    if (written > entry.size || unpacked > limits.unpacked_bytes) {
      return refuse(fmt::format("unpacks to more than {} bytes", limits.unpacked_bytes));
    }
    std::string_view bytes(static_cast<const char*>(block), size);
    // Blocks can be shorter than the head, which then fills over several: 40 bytes from the first,
    // 24 from the next.
    if (head.size() < kHeadBytes) head.append(bytes.substr(0, kHeadBytes - head.size()));
    if (sink.data) TRY_STATUS(sink.data(bytes));
  }
  if (written != entry.size) return refuse(fmt::format("{}: truncated", shown(entry.path)));
  // An empty file gets its end call too.
  return sink.end ? sink.end() : Status{};
}

// The entry's record, refusing every kind but a regular file or a folder.
Result<PackageEntry> entry_of(const ArchiveLibrary& lib, archive_entry* entry) {
  const char* stored = lib.entry_pathname(entry);
  if (stored == nullptr) return refuse("an entry without a name");
  const std::string name = stored;
  const mode_t type = lib.entry_filetype(entry);
  const bool folder = type == AE_IFDIR;
  // A hard link can carry a regular file's type, so the link target is looked up as well.
  if ((type != AE_IFREG && !folder) || lib.entry_hardlink(entry) != nullptr) {
    return refuse(fmt::format("entry `{}` is not a regular file or folder", shown(name)));
  }
  auto path = clean_entry_path(name, folder);
  if (!path) return refuse(path.error());
  PackageEntry record{.path = std::move(*path), .folder = folder};
  if (!folder) {
    if (!lib.entry_size_is_set(entry) || lib.entry_size(entry) < 0) {
      return refuse(fmt::format("entry `{}` has no size", shown(name)));
    }
    record.size = static_cast<std::uint64_t>(lib.entry_size(entry));
    // Only the question of execute bits survives: 0744 becomes 0755 and 0600 becomes 0644, so
    // setuid or group-write bits in the archive have no effect.
    record.mode = (lib.entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
  } else {
    record.mode = 0755;
  }
  return record;
}

// Every path once, and nothing below a file.
class Layout {
 public:
  // Works in either order of entries. After the file "bin", "bin/tool" is refused through files_;
  // after "bin/tool", a file "bin" is refused through folders_. A folder entry "bin" may still
  // follow its contents, because only seen_ counts as a repeat for folders.
  Status add(const PackageEntry& entry) {
    if (!seen_.insert(entry.path).second) {
      return refuse(fmt::format("entry `{}` appears twice", shown(entry.path)));
    }
    for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
      std::string parent = entry.path.substr(0, slash);
      if (files_.contains(parent)) {
        return refuse(fmt::format("entry `{}` lies below the file `{}`", shown(entry.path), shown(parent)));
      }
      folders_.insert(std::move(parent));
    }
    if (entry.folder) {
      folders_.insert(entry.path);
    } else if (folders_.contains(entry.path)) {
      return refuse(fmt::format("entry `{}` appears twice", shown(entry.path)));
    } else {
      files_.insert(entry.path);
    }
    return {};
  }

 private:
  std::set<std::string, std::less<>> seen_;
  std::set<std::string, std::less<>> files_;
  // Holds the folders stored as entries and those only implied by a longer path.
  std::set<std::string, std::less<>> folders_;
};

// Uses the byte order the header itself declares. The unsigned casts keep a byte of 0x80 or more
// from being sign-extended: b7 00 in a little-endian header gives 0x00b7.
std::uint16_t half(std::string_view header, std::size_t at) {
  const auto low = static_cast<unsigned char>(header[at]);
  const auto high = static_cast<unsigned char>(header[at + 1]);
  return header[EI_DATA] == ELFDATA2MSB ? static_cast<std::uint16_t>(low << 8 | high)
                                        : static_cast<std::uint16_t>(high << 8 | low);
}

// An ELF executable (or position-independent one) of the same class, byte
// order and machine as `running`.
bool same_machine(std::string_view head, std::string_view running) {
  constexpr std::size_t kMachineEnd = 20;  // e_type at 16, e_machine at 18 in both classes
  // A short file has a short head, and half reads as far as byte 19, so the lengths are checked
  // first.
  if (head.size() < kMachineEnd || running.size() < kMachineEnd) return false;
  if (head.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) return false;
  if (head[EI_CLASS] != running[EI_CLASS] || head[EI_DATA] != running[EI_DATA]) return false;
  const std::uint16_t type = half(head, 16);
  return (type == ET_EXEC || type == ET_DYN) && half(head, 18) == half(running, 18);
}

}  // namespace

Result<std::string> clean_entry_path(std::string_view stored, bool folder) {
  std::string_view path = stored;
  // A lone "/" keeps its slash and so fails below as an absolute path. Only one slash is dropped:
  // "lib//" becomes "lib/", whose last part is empty and therefore malformed.
  if (folder && path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto malformed = [&] { return fail(fmt::format("entry `{}` has a malformed path", shown(stored))); };
  if (path.empty() || path.size() > kMaxPath) return malformed();
  if (path.front() == '/') return fail(fmt::format("entry `{}` leaves the program's folder", shown(stored)));
  // Held back until the whole path is scanned, so "./../x" is reported as leaving the folder, not
  // as malformed.
  bool odd = false;
  // With `<=` the loop also sees the empty part after a trailing slash: for the file path "a/" the
  // second round starts at 2, the path's size.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return fail(fmt::format("entry `{}` leaves the program's folder", shown(stored)));
    if (part.empty() || part == "." || part.size() > kMaxPart) odd = true;
    start = end + 1;
  }
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) odd = true;
  if (odd) return malformed();
  return std::string(path);
}

Result<PackageIndex> read_package(std::string_view bytes, const PackageLimits& limits, const PackageSink& sink) {
  const Result<ArchiveLibrary>& library = runtime::archive_library();
  if (!library) return refuse(library.error());
  const ArchiveLibrary& lib = *library;
  // The smart pointer frees the reader on every return below.
  Reader reader(lib.read_new(), lib.read_free);
  if (!reader) return refuse("out of memory");
  // Only these filters and the tar formats are enabled, so libarchive does not try its other
  // format parsers on the bytes.
  lib.read_support_filter_zstd(reader.get());
  lib.read_support_filter_gzip(reader.get());
  lib.read_support_format_tar(reader.get());
  lib.read_support_format_gnutar(reader.get());
  if (lib.read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return refuse(archive_error(lib, reader.get()));
  }

  PackageIndex index;
  Layout layout;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* header = nullptr;
    int status = lib.read_next_header(reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return refuse(archive_error(lib, reader.get()));
    // Tested before the entry is added: with a limit of 2, the third header is refused.
    if (index.entries.size() >= limits.entries) return refuse(fmt::format("more than {} entries", limits.entries));
    PackageEntry entry = TRY(entry_of(lib, header));
    TRY_STATUS(layout.add(entry));
    // A subtraction, because adding a huge stored size could wrap around. copy_data keeps
    // `unpacked` within the limit, so the difference cannot go below zero. With a limit of 100 and
    // 70 unpacked, a size of 30 passes and 31 is refused.
    if (entry.size > limits.unpacked_bytes - unpacked) {
      return refuse(fmt::format("unpacks to more than {} bytes", limits.unpacked_bytes));
    }
    if (sink.begin) TRY_STATUS(sink.begin(entry));
    if (!entry.folder) {
      std::string head;
      TRY_STATUS(copy_data(lib, reader.get(), entry, unpacked, limits, sink, head));
      // Empty files get a head as well and folders get none, so a key in `heads` means the entry
      // is a file.
      index.heads.emplace(entry.path, std::move(head));
    }
    index.entries.push_back(std::move(entry));
  }
  return index;
}

Result<std::string> running_program_head() {
  // The kernel's link leads to the file being executed, whatever its name or path.
  auto head = files::read_bytes("/proc/self/exe", kHeadBytes);
  if (!head) return fail("update package: read /proc/self/exe: " + head.error());
  return std::move(*head);
}

Status check_package(const PackageIndex& index, std::string_view running_head) {
  for (std::string_view program : kProgramEntries) {
    // A folder with this name has no head and so counts as missing.
    auto head = index.heads.find(program);
    if (head == index.heads.end()) return refuse(fmt::format("`{}` is missing", program));
    if (!same_machine(head->second, running_head)) {
      return refuse(fmt::format("`{}` is not a program of this machine", program));
    }
  }
  if (!index.heads.contains(kRuntimeManifestEntry)) return refuse(fmt::format("`{}` is missing", kRuntimeManifestEntry));
  return {};
}

}  // namespace orvane::update

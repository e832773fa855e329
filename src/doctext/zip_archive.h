// A ZIP archive opened for reading through libzip: entry names in archive
// order (raw bytes, as stored), an entry's declared size, and whole reads with
// the checksum verified. Owns the libzip handle. Move-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct zip;

namespace orvane {

class ZipArchive {
 public:
  // Opens the archive at `path` (its central directory is read and checked).
  // Error: libzip's message ("Not a zip archive", "No such file").
  static Result<ZipArchive> open(const std::filesystem::path& path);

  const std::vector<std::string>& names() const { return names_; }
  bool contains(std::string_view name) const;
  // The uncompressed size the entry declares, or nothing when it is absent.
  std::optional<std::uint64_t> declared_size(std::string_view name) const;
  // The entry's bytes, decompressed and checked. Errors: "{name}: no such
  // entry", "{name}: too large to read" (declared above `limit`), libzip's
  // message for a damaged entry.
  Result<std::string> read(std::string_view name, std::uint64_t limit) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive);
  std::optional<std::uint64_t> index_of(std::string_view name) const;

  std::unique_ptr<zip, Close> archive_;
  std::vector<std::string> names_;
};

}  // namespace orvane

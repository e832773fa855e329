// OLE compound files (HWP documents, legacy Excel workbooks) over libgsf:
// open a file, open a stream by its path and read it whole. Owns every
// GObject and GError it touches. Move-only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::doctext {

class CompoundFile {
 public:
  // Opens `path` as a compound file (its header and allocation tables are
  // checked). Error: libgsf's message, or the system's for a missing file.
  static Result<CompoundFile> open(const std::filesystem::path& path);

  CompoundFile(CompoundFile&&) noexcept;
  CompoundFile& operator=(CompoundFile&&) noexcept;
  ~CompoundFile();

  // Whether a stream (not a storage) stands at `path` ("/BodyText/Section0").
  bool has_stream(std::string_view path) const;
  // The whole stream at `path`. Errors: "{path}: no such stream",
  // "{path}: can't be read".
  Result<std::string> read(std::string_view path) const;

 private:
  struct Handle;
  explicit CompoundFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace orvane::doctext

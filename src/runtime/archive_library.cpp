#include "runtime/archive_library.h"

#include <string>

#include "util/dynamic_library.h"

namespace orvane::runtime {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libarchive.so.13";

Result<ArchiveLibrary> open_library() {
  const dynamic_library::Library opened = TRY(dynamic_library::open(kLibrary));
  ArchiveLibrary archive;
#define ORVANE_ARCHIVE_FIND(name) TRY_STATUS(opened.find("archive_" #name, archive.name));
  ORVANE_ARCHIVE_FUNCTIONS(ORVANE_ARCHIVE_FIND)
#undef ORVANE_ARCHIVE_FIND
  return archive;
}

}  // namespace

const Result<ArchiveLibrary>& archive_library() {
  return dynamic_library::open_once<open_library>("the archive library could not be loaded");
}

}  // namespace orvane::runtime

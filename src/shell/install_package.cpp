/*
 * An empty package is refused before the disk is touched, since writing it would replace the
 * program with an empty file.
 */
#include "shell/install_package.h"

#include <fmt/format.h>

#include "util/files.h"

namespace orvane::shell {

Status install_package(const std::filesystem::path& target, const UpdateRecord& update, const std::string& bytes) {
  if (bytes.empty()) return fail(fmt::format("update {}: empty package", update.version));
  return files::write_file_atomic(target, bytes, 0755);
}

}  // namespace orvane::shell

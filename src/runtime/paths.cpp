#include "runtime/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "util/utf8.h"

namespace orvane::runtime {

namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path data_dir() {
  if (auto value = environment_text("ORVANE_DATA_DIR")) return *value;
  if (auto xdg = environment_text("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / "com.orvane.build";
  if (auto home = environment_text("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "com.orvane.build";
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / "com.orvane.build";
}

}  // namespace orvane::runtime

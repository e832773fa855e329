#include "gitsync/owners.h"

#include <cstring>
#include <mutex>

namespace orvane::gitsync {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_error_message() {
  const git_error* error = git_error_last();
  if (error == nullptr || error->message == nullptr) return "an unknown git error occurred";
  return error->message;
}

std::string err(std::string_view context) {
  std::string text(context);
  text += ": ";
  text += last_error_message();
  return text;
}

std::string io_err(std::string_view context, int error_number) {
  std::string text(context);
  text += ": ";
  text += std::strerror(error_number);
  return text;
}

}  // namespace orvane::gitsync

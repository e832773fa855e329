/*
 * Turns failures into text: libgit2's from its last error on this thread, the system's from an
 * errno value, and a failed load from git_library's result. Build the text before another libgit2
 * call can replace the message.
 */
#include "gitsync/owners.h"

#include <cstring>

namespace orvane::gitsync {

Status ensure_libgit2() {
  const Result<GitLibrary>& library = git_library();
  if (!library) return fail(library.error());
  return {};
}

std::string last_error_message() {
  const git_error* error = git().error_last();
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

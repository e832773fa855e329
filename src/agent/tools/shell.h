// The student command builder now lives in runtime/student_shell.h; this
// name stays for code written against the old one until it has moved over.
#pragma once

#include "runtime/student_shell.h"

namespace orvane::agent {

inline process::Command shell(const std::string& command_line, const std::filesystem::path& folder,
                              const std::filesystem::path& runtime_root) {
  return runtime::student_shell(command_line, folder, runtime_root);
}

}  // namespace orvane::agent

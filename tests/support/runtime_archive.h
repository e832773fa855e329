// Small runtime archives written with libarchive, so each test makes exactly
// the archive it needs, and the tiny runtime most tests run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/manifest.h"

namespace orvane::test_support {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  Kind kind = Kind::file;
  std::string path;
  std::string content;  // file content
  mode_t mode = 0644;
  std::string link;  // symlink or hardlink target
};

void write_tar_gz(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

// The tiny runtime of the tests: python/bin/python3 is a shell script that
// answers "-m venv DIR" by making the parts of a venv the program looks at
// (FIXTURE_VENV=fail, silent-fail or hang change that), node/bin/node and
// uv/uv are scripts, node/bin/npm is a relative link.
std::vector<ArchiveEntry> fixture_runtime_entries();

runtime::Manifest fixture_manifest(const std::string& id);
std::string manifest_text(const runtime::Manifest& manifest);

// Writes runtimes.tar.gz (of `entries`) and runtimes.json (of `manifest`)
// into `folder`, creating it.
void write_resources(const std::filesystem::path& folder, const std::vector<ArchiveEntry>& entries,
                     const runtime::Manifest& manifest);

// Every entry name of `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;

/*
 * Builds the runtime archive and manifest that tests hand to the program as its resources. A list
 * of entries goes through write_tar_gz into a gzipped tar, and write_resources puts the manifest's
 * JSON next to it. Entries and manifest are passed separately and not compared, so a test can pair
 * an archive with any manifest. The fixture entries hold shell scripts in place of real tools, the
 * python one acting out several outcomes of making a venv. Failed checks in write_tar_gz end that
 * function only; its caller carries on.
 */
#include "support/runtime_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace orvane::test_support {

namespace fs = std::filesystem;

void write_tar_gz(const fs::path& archive_path, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  ASSERT_EQ(archive_write_add_filter_gzip(writer.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_format_pax_restricted(writer.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer.get(), archive_path.c_str()), ARCHIVE_OK);
  for (const ArchiveEntry& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    // A fixed time, so no entry's mtime depends on when the test runs.
    archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
    switch (item.kind) {
      // Only this kind uses item.mode; the other three write a fixed mode whatever the entry says.
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), item.mode);
        // The tar header carries the size, so it has to be set before the header is written. For
        // node/bin/node of the fixture that is 27 bytes.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink(entry.get(), item.link.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // In a tar a hard link is a regular entry that names an earlier path and has no data of
        // its own, so item.content is ignored here.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_hardlink(entry.get(), item.link.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << item.path;
    // An empty file is complete with its header. For the others a short write counts as a failure
    // too, since the count must equal the announced size.
    if (item.kind == ArchiveEntry::Kind::file && !item.content.empty()) {
      ASSERT_EQ(archive_write_data(writer.get(), item.content.data(), item.content.size()),
                static_cast<la_ssize_t>(item.content.size()));
    }
  }
  // Closing writes the end of the archive and flushes the gzip stream. The deleter would close as
  // well, but its result is dropped, so an error at the end would go unnoticed.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

namespace {

// FIXTURE_VENV picks the outcome, "ok" when unset. The environment is saved before that choice, so
// even a failed run leaves it: for DIR /w/.venv in /w/.venv.env. In "hang" a background child
// holds a lock on DIR.lock while the script sleeps, so killing the script alone does not release
// it. The normal path links without -f, so a second run on the same DIR exits 1.
constexpr const char* kFakePython = R"SH(#!/bin/sh
# Stands in for python3: "-m venv DIR" makes what the program checks of a venv.
if [ "$1" != "-m" ] || [ "$2" != "venv" ]; then echo "unexpected arguments: $*" >&2; exit 2; fi
here=$(cd "$(dirname "$0")" && pwd)
env >"$3.env"
case "${FIXTURE_VENV:-ok}" in
  fail) printf "  Error: fixture venv refused\n\n" >&2; exit 1 ;;
  silent-fail) exit 3 ;;
  swap-out)
    # The venv's own code swaps .venv for a link to $FIXTURE_OUTSIDE at its end.
    mkdir -p "$3/bin" && ln -s "$here/python3" "$3/bin/python" && mv "$3" "$3.real" && ln -s "$FIXTURE_OUTSIDE" "$3"
    exit 0 ;;
  hang)
    mkdir -p "$3/bin" && ln -sf "$here/python3" "$3/bin/python"
    printf 'home = %s\n' "$here" >"$3/pyvenv.cfg"
    flock "$3.lock" sleep 60 &
    sleep 60
    exit 0 ;;
esac
mkdir -p "$3/bin" || exit 1
ln -s "$here/python3" "$3/bin/python" || exit 1
printf 'include-system-site-packages = false\nhome = %s\n' "$here" >"$3/pyvenv.cfg"
)SH";

}  // namespace

std::vector<ArchiveEntry> fixture_runtime_entries() {
  using Kind = ArchiveEntry::Kind;
  // node/lib and uv have files but no folder entry, so whoever unpacks this must create missing
  // parents. The npm link is read from node/bin, which makes ../lib/npm-cli.js the file
  // node/lib/npm-cli.js.
  return {
      {Kind::folder, "python", "", 0755, ""},
      {Kind::folder, "python/bin", "", 0755, ""},
      {Kind::file, "python/bin/python3", kFakePython, 0755, ""},
      {Kind::folder, "node/bin", "", 0755, ""},
      {Kind::file, "node/bin/node", "#!/bin/sh\necho v22-fixture\n", 0755, ""},
      {Kind::file, "node/lib/npm-cli.js", "console.log('npm')\n", 0644, ""},
      {Kind::symlink, "node/bin/npm", "", 0777, "../lib/npm-cli.js"},
      {Kind::file, "uv/uv", "#!/bin/sh\necho uv-fixture\n", 0755, ""},
  };
}

runtime::Manifest fixture_manifest(const std::string& id) {
  return runtime::Manifest{.id = id, .target = "x86_64-linux-gnu", .python = "3.11.2", .uv = "forwarder-1", .node = "22.24.0"};
}

std::string manifest_text(const runtime::Manifest& manifest) { return to_json(manifest).dump(2); }

void write_resources(const fs::path& folder, const std::vector<ArchiveEntry>& entries, const runtime::Manifest& manifest) {
  fs::create_directories(folder);
  write_tar_gz(folder / "runtimes.tar.gz", entries);
  // The stream is a temporary, closed at the end of this statement, so the manifest is on disk
  // when the function returns.
  std::ofstream(folder / "runtimes.json") << manifest_text(manifest);
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code a missing or unreadable folder gives an empty list rather than an
  // exception; an error midway ends the list with the names read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::test_support

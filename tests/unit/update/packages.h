// Small update packages for the install tests, written with libarchive: the
// three programs are real ELF executables of this machine (this test
// program's own first bytes and a mark, enough for the machine check), the
// resources short texts; and what a program's folder holds, to compare it
// before and after an install.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/runtime_archive.h"

namespace update_test {

namespace fs = std::filesystem;
using Entry = orvane::test_support::ArchiveEntry;
using Kind = orvane::test_support::ArchiveEntry::Kind;

// An ELF file of this machine: the running test program's header, then `mark`.
inline std::string program_bytes(const std::string& mark) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string head(64, '\0');
  self.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head + "\n" + mark + "\n";
}

// The entries of a whole package whose files all carry `mark`.
inline std::vector<Entry> package_entries(const std::string& mark) {
  return {
      {Kind::file, "orvane", program_bytes("orvane " + mark), 0755, ""},
      {Kind::file, "orvane-read", program_bytes("orvane-read " + mark), 0755, ""},
      {Kind::file, "orvane-confine", program_bytes("orvane-confine " + mark), 0755, ""},
      {Kind::file, "orvane-git", program_bytes("orvane-git " + mark), 0755, ""},
      {Kind::folder, "resources", "", 0755, ""},
      {Kind::file, "resources/runtimes.tar.gz", "runtimes " + mark, 0644, ""},
      {Kind::file, "resources/runtimes.json", R"({"id":")" + mark + R"("})", 0644, ""},
  };
}

// The bytes of a gzip-compressed tar of `entries`, written through `scratch`.
inline std::string package_bytes(const fs::path& scratch, const std::vector<Entry>& entries) {
  fs::create_directories(scratch.parent_path());
  orvane::test_support::write_tar_gz(scratch, entries);
  std::string bytes = orvane::test_support::read_whole(scratch);
  fs::remove(scratch);
  return bytes;
}

// Every file and folder below `folder`: path -> mode and content.
using Tree = std::map<std::string, std::string>;
inline Tree tree_of(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    std::string shown = std::to_string(info.st_mode & 07777) + (S_ISDIR(info.st_mode) ? " folder" : " ");
    if (S_ISREG(info.st_mode)) shown += orvane::test_support::read_whole(item.path());
    if (S_ISLNK(info.st_mode)) shown += "link " + fs::read_symlink(item.path()).string();
    tree[fs::relative(item.path(), folder).string()] = shown;
  }
  return tree;
}

// What a program folder holds after installing package_entries(mark) into it,
// beside `others` (files the package does not name).
inline Tree installed_tree(const std::string& mark, Tree others = {}) {
  for (const Entry& entry : package_entries(mark)) {
    others[entry.path] = entry.kind == Kind::folder ? "493 folder" : std::to_string(entry.mode) + " " + entry.content;
  }
  return others;
}

// An older program folder: stale programs but no orvane-confine, a stale
// runtime manifest, and a file of the user's that no package names.
inline void write_old_folder(const fs::path& folder) {
  fs::create_directories(folder / "resources");
  auto write = [&](const std::string& path, const std::string& text, fs::perms mode) {
    orvane::test_support::write_text(folder / path, text);
    fs::permissions(folder / path, mode);
  };
  const auto program = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  const auto text = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  write("orvane", "#!/bin/sh\necho old orvane\n", program);
  write("orvane-read", "#!/bin/sh\necho old reader\n", program);
  write("resources/runtimes.json", R"({"id":"old"})", text);
  write("resources/runtimes.tar.gz", "old runtimes", text);
  write("notes.txt", "the user's own file", text);
}

}  // namespace update_test

// Whole-file reads and writes of the tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvane::test_support {

// The file's bytes; "" when it cannot be read (missing, a folder, a pipe, a
// /proc record whose process ended), never an exception.
std::string read_whole(const std::filesystem::path& path);

// Writes `text` to `path`, making its parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);

// What a tree holds, by path relative to `top` ("." for `top` itself, by its
// mode): kind, mode, size, modification time and the bytes of files under
// 4 KiB, links not followed. Two equal answers mean nothing in the tree
// changed; a missing `top` gives an empty one.
std::map<std::string, std::string> tree_state(const std::filesystem::path& top);

// The paths whose state differs between two answers of tree_state, one a
// line in order ("" when none), so a failure names what changed.
std::string tree_changes(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after);

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;

// Whole-file reads and writes of the tests.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::test_support {

// The file's bytes; "" when it cannot be read.
std::string read_whole(const std::filesystem::path& path);

// Writes `text` to `path`, making its parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;

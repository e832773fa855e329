// The read-only file tools' shared parts and `read_file`: loading a file as
// text, its lines, numbered windows of them, and suggestions for a name that
// does not exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "activity/paths.h"
#include "util/result.h"

namespace orvane::agent {

inline constexpr std::uintmax_t kLargestRead = 2'000'000;  // bytes
inline constexpr std::size_t kNulScan = 8000;              // bytes examined for a NUL
inline constexpr std::uint64_t kDefaultLines = 400;
inline constexpr std::uint64_t kMostLines = 2000;
inline constexpr std::size_t kLineChars = 2000;

// The text's lines: split at "\n", a "\r" before it dropped, no line after a
// final "\n". The views point into `text`.
std::vector<std::string_view> lines_of(std::string_view text);

// The bytes of `file` (inside the root, as resolve answers it), opened below
// the root, when it is a text file the tools read. Errors: the system's
// description, "is a folder (use list_files)", "too large to read ({}
// bytes)", "binary file", and beneath_error's texts. `missing` is set when
// nothing can be looked up at the name.
Result<std::string> text_bytes_in(const activity::Root& root, const std::filesystem::path& file, bool& missing);

// text_bytes_in's answer for a file it would open, open already as `fd`
// (with O_RDONLY | O_NONBLOCK).
Result<std::string> text_bytes_of(const Fd& fd);

// " — did you mean A, B, C?" with up to three similar names beside the
// missing `file` (inside the root), or the empty text; the folder is listed
// through the root.
std::string did_you_mean(const activity::Root& root, const std::filesystem::path& file);

// The read_file tool: lines `offset`… (1-based; 0 counts as 1) of the file,
// at most `limit` of them (0 counts as 1, more than 2000 as 2000), numbered,
// with a footer when the window is not the whole file (or, when the offset
// lies past the last line, a footer saying so and how many lines there are).
Result<std::string> read_file(const std::filesystem::path& activity, std::string_view path, std::uint64_t offset,
                              std::uint64_t limit);

}  // namespace orvane::agent

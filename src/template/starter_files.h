// The starter project every activity begins with: 50 text files compiled into
// the program (generated from src/template/starter/ in the order of
// starter_list.txt).
#pragma once

#include <span>
#include <string_view>

namespace orvane::template_ {

struct StarterFile {
  std::string_view path;  // relative, forward slashes
  std::string_view text;  // UTF-8, with the title placeholders still in it
};

// The table, in its fixed order.
std::span<const StarterFile> starter_files();

}  // namespace orvane::template_

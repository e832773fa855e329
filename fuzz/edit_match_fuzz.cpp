// edit_file on a scratch activity: the input is the file's bytes, the old
// text and the new text, separated by NUL bytes; a first byte 'A' sets
// replace_all. Covers decoding, exact and line-number-stripped matching, the
// change preview and the splice back into the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/tools/edit.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool replace_all = input.starts_with('A');
  if (replace_all) input.remove_prefix(1);
  auto next = [&input]() {
    const std::size_t split = input.find('\0');
    const std::string_view part = input.substr(0, split);
    input = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    return part;
  };
  const std::string_view file = next();
  const std::string_view old_string = next();
  const std::string_view new_string = input;

  const auto& root = fuzzing::scratch().root();
  fuzzing::put(root / "activity" / "page.js", file);
  (void)orvane::agent::edit_file(root / "activity", "page.js", old_string, new_string, replace_all,
                                 root / "snapshot");
  return 0;
}
